/*
 * Builds the lines of a monitoring log from a timestamp, a run's result and the decoded device
 * state. Header and row are put together from the same parts in the same order, measurements
 * first, then switches, then alarms, so columns and names line up. A run without readings gets its
 * separators counted from the header instead.
 */
#include "link/MonitorRow.h"

#include <time.h>

#include <cstdio>
#include <ctime>

#include "link/DeviceFields.h"
#include "link/LinkEngine.h"

namespace {

std::string BitHeader(char separator) {
    std::string out;
    for (const BitName& entry : SwitchNames()) out += separator + std::string(entry.name);
    for (const BitName& entry : AlarmNames()) out += separator + std::string(entry.name);
    return out;
}

std::string BitValues(const DeviceState& state, char separator) {
    std::string out;
    for (const BitName& entry : SwitchNames()) {
        out += separator;
        out += (state.statusBits & entry.bit) != 0 ? '1' : '0';
    }
    for (const BitName& entry : AlarmNames()) {
        out += separator;
        out += (state.alarmBits & entry.bit) != 0 ? '1' : '0';
    }
    return out;
}

// Counting the separators in the header keeps a row without readings as wide as a full one, also
// after columns are added. This holds as long as no column name contains the separator.
std::string EmptyColumns(char separator) {
    std::string header = MeasurementHeader(separator) + BitHeader(separator);
    std::string out;
    for (const char c : header)
        if (c == separator) out += separator;
    return out;
}

}  // namespace

const char* RunResultName(std::uintptr_t outcome) {
    static constexpr const char* RESULTS[] = {"no port", "cannot open", "aborted", "done",
                                              "no answer"};
    return outcome < std::size(RESULTS) ? RESULTS[outcome] : "no answer";
}

std::string MonitorHeader(char separator) {
    return std::string("time") + separator + "result" + MeasurementHeader(separator) +
           BitHeader(separator);
}

std::string MonitorRow(const std::string& time, const char* result, const DeviceState* state,
                       char separator) {
    std::string row = time + separator + result;
    row += state != nullptr ? MeasurementValues(*state, separator) + BitValues(*state, separator)
                            : EmptyColumns(separator);
    return row;
}

std::string IsoLocalTime(std::int64_t msSinceEpoch) {
    // Rounds down for times before 1970 too, so that the milliseconds stay within 0 to 999: -1
    // gives second -1 and 999 ms, where plain division would give second 0 and -1 ms.
    const std::int64_t seconds =
        msSinceEpoch >= 0 ? msSinceEpoch / 1000 : (msSinceEpoch - 999) / 1000;
    const auto ms = static_cast<long>(msSinceEpoch - seconds * 1000);
    const auto whole = static_cast<time_t>(seconds);
    std::tm local{};
    localtime_r(&whole, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // The sign is printed separately, so the minutes are taken from the absolute offset: -12600 s
    // becomes 210 minutes and prints as -03:30.
    const long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[128];
    std::snprintf(text, sizeof text, "%s.%03ld%c%02ld:%02ld", date, ms, offset < 0 ? '-' : '+',
                  minutes / 60, minutes % 60);
    return text;
}

std::string IsoLocalTimeNow() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return IsoLocalTime(static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000L);
}
