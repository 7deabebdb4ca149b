#pragma once
// The exported units' readings as Prometheus metric families, each sample labelled with
// its unit. The pollers record each finished poll; a scrape takes what the last
// complete poll of every unit left and never waits for a line.

#include <prometheus/collectable.h>
#include <prometheus/metric_family.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "link/DeviceFields.h"
#include "link/DeviceState.h"

// A reading exported as a gauge: the record's field in its display unit, times `factor`.
struct ReadingMetric {
    const char* name;
    const char* help;
    const char* field;  // record name in DeviceFields()
    double factor;
};

inline constexpr std::size_t READING_METRICS = 7;
extern const std::array<ReadingMetric, READING_METRICS> READING_METRIC_TABLE;

class CFleetMetrics : public prometheus::Collectable {
public:
    explicit CFleetMetrics(std::vector<std::string> unitNames);

    // A poll of unit `index` that was answered: its readings replace the last ones.
    void RecordAnswer(std::size_t index, const DeviceState& state, double unixSeconds);
    // A poll that was not answered: the unit is down and its readings go.
    void RecordFailure(std::size_t index);

    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    struct UnitRecord {
        bool up = false;
        std::uint64_t polls = 0;
        std::uint64_t failures = 0;
        double lastSuccess = 0;  // Unix time; 0 before the first answer
        std::array<double, READING_METRICS> readings{};
        std::uint16_t statusBits = 0;
        std::uint16_t alarmBits = 0;
    };

    std::vector<std::string> names_;  // fixed at construction
    std::array<const DeviceField*, READING_METRICS> fields_{};
    mutable std::mutex lock_;  // guards records_
    std::vector<UnitRecord> records_;
};
