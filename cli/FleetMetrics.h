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

// The unit's own set points and limits served as calyx_setting: the parameter block's
// fields that carry a number in a unit (temperatures, voltages, currents, powers, minutes).
bool IsSettingField(const DeviceField& field);

class CFleetMetrics : public prometheus::Collectable {
public:
    CFleetMetrics();

    // A unit joins the exposition under `name`; returns the key its polls are recorded
    // under. Keys are never reused.
    std::size_t AddUnit(std::string name);
    // The unit's series vanish from the exposition; later records for it are dropped.
    void RemoveUnit(std::size_t key);

    // A poll of unit `key` that was answered: its readings replace the last ones.
    void RecordAnswer(std::size_t key, const DeviceState& state, double unixSeconds);
    // A read of its parameter block and identity that was answered.
    void RecordParameters(std::size_t key, const DeviceState& state);
    // A poll that was not answered: the unit is down and its readings go.
    void RecordFailure(std::size_t key);

    std::vector<prometheus::MetricFamily> Collect() const override;

private:
    struct UnitRecord {
        std::string name;
        bool present = true;
        bool up = false;
        bool parametersRead = false;
        std::uint64_t polls = 0;
        std::uint64_t failures = 0;
        double lastSuccess = 0;  // Unix time; 0 before the first answer
        std::array<double, READING_METRICS> readings{};
        std::uint16_t statusBits = 0;
        std::uint16_t alarmBits = 0;
        DeviceState parameters{};  // parameter block and identity of the last read of them
    };

    std::array<const DeviceField*, READING_METRICS> fields_{};
    mutable std::mutex lock_;  // guards records_
    std::vector<UnitRecord> records_;
};
