#pragma once
// The writing commands on the units named with --unit: a link engine and a thread per
// port, so that units on different ports are written at the same time and units sharing
// a line one after another; one result per unit.

#include <atomic>
#include <functional>
#include <ostream>

#include "cli/UnitActions.h"

struct CliOptions;
struct CliHooks;
class IUnitLink;

// What is done to each unit, on its line's thread; the unit as the change record names it.
using UnitAction = std::function<UnitResult(IUnitLink&, const RecordedUnit&)>;

// Runs `action` on every unit of options.units; prints a block per unit and a result
// line per unit (with --json one object per unit). Returns the worst exit status over
// the units: 77, 64, 3, 2, 1, 4, 0 from worst to best.
int RunFleet(const CliOptions& options, const UnitAction& action, std::ostream& out,
             std::ostream& err, const CliHooks& hooks, const std::atomic<int>& interrupted);
// The worse of two exit statuses in that order.
int WorseStatus(int a, int b);
