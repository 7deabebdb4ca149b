#pragma once
// calyx-cli export: polls each unit in the background, one link engine per port, and
// serves the readings as Prometheus metrics over HTTP until interrupted.

#include <atomic>
#include <ostream>

struct CliOptions;
struct CliHooks;

// Runs until `interrupted` is set; returns the exit status.
int RunExport(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks, const std::atomic<int>& interrupted);
