#pragma once
// calyx-cli export: polls each unit in the background, one link engine per port, and
// serves the readings as Prometheus metrics over HTTP until interrupted. The units come
// from --unit or the settings file's [Unit NAME] sections; the file is read again when
// `reload` is set (SIGHUP).

#include <atomic>
#include <ostream>

struct CliOptions;
struct CliHooks;

// Runs until `interrupted` is set; returns the exit status. Clears `reload` when it has
// acted on it.
int RunExport(const CliOptions& options, std::ostream& out, std::ostream& err,
              const CliHooks& hooks, const std::atomic<int>& interrupted, std::atomic<int>& reload);
