/*
 * Keeps the latest poll results of each unit and turns them into Prometheus metric families.
 * AddUnit hands out a key, and the Record methods use it to update that unit's record:
 * RecordAnswer for a poll that was answered, RecordFailure for one that was not, RecordParameters
 * for settings and identity. Collect copies the records under the same lock that the updates take
 * and builds the families from the copy. A unit that did not answer its last poll keeps its
 * counters in the output but loses its readings, bits, settings and identity.
 */
#include "cli/FleetMetrics.h"

#include <stdexcept>
#include <utility>

// A row's position is also its index in fields_ and in the readings of a record. The third column
// must be a name that FindDeviceField knows, or the constructor throws.
const std::array<ReadingMetric, READING_METRICS> READING_METRIC_TABLE = {{
    {"calyx_return_air_temperature_celsius", "Return-air temperature.", "returnAirTemp", 1.0},
    {"calyx_hot_side_temperature_celsius", "Temperature of the TEC's hot side.", "hotSideTemp",
     1.0},
    {"calyx_supply_voltage_volts", "Supply voltage.", "supplyVoltage", 1.0},
    {"calyx_tec_current_amperes", "Current through the TEC.", "tecCurrent", 1.0},
    {"calyx_inner_fan_speed_rpm", "Speed of the inner fan.", "innerFanSpeed", 1.0},
    {"calyx_outer_fan_speed_rpm", "Speed of the outer fan.", "outerFanSpeed", 1.0},
    // The record keeps tenths of a per cent, signed by the direction of the drive.
    {"calyx_tec_drive_ratio", "TEC drive from -1 to 1; the sign gives the direction.", "tecPercent",
     0.01},
}};

namespace {

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// Moves the decimal point: a number of 253 with one decimal gives 25.3, and with none it stays
// 253.
double DisplayNumber(const DeviceField& field, const DeviceState& state) {
    double value = static_cast<double>(field.number(state));
    for (int i = 0; i < field.decimals; ++i) {
        value /= 10.0;
    }
    return value;
}

// The type has to be the one the family was made with, since the serializer reads the counter or
// the gauge member according to the family's type.
ClientMetric Sample(const std::string& unit, double value, MetricType type = MetricType::Gauge) {
    ClientMetric metric;
    metric.label.push_back({"unit", unit});
    if (type == MetricType::Counter) {
        metric.counter.value = value;
    } else {
        metric.gauge.value = value;
    }
    return metric;
}

MetricFamily Family(const char* name, const char* help, MetricType type) {
    MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = type;
    return family;
}

// One 0/1 sample per named bit of every unit that has readings.
template <class Record, class Bits>
MetricFamily BitFamily(const char* name, const char* help, const char* label,
                       std::span<const BitName> bitNames, const std::vector<Record>& records,
                       Bits bitsOf) {
    MetricFamily family = Family(name, help, MetricType::Gauge);
    for (const Record& record : records) {
        // A silent unit gets no sample at all, so its last known alarms are not shown as current
        // and a 0 still means the bit was read as clear.
        if (!record.up) {
            continue;
        }
        for (const BitName& bit : bitNames) {
            ClientMetric metric =
                Sample(record.name, (bitsOf(record) & bit.bit) != 0 ? 1 : 0, MetricType::Gauge);
            metric.label.push_back({label, bit.name});
            family.metric.push_back(std::move(metric));
        }
    }
    return family;
}

// Identity texts as label values, decoded from GB18030 as poll and the pages show them: a
// byte sequence that is not GB18030 becomes U+FFFD, so the exposition stays UTF-8.
ClientMetric InfoSample(const std::string& unit, const DeviceState& state) {
    ClientMetric metric = Sample(unit, 1);
    const std::pair<const char*, const char*> labels[] = {
        {"device_name", "deviceName"},
        {"serial_number", "serialNumber"},
        {"software_version", "softwareVersion"},
        {"hardware_version", "hardwareVersion"},
    };
    for (const auto& [label, field] : labels) {
        // The result of FindDeviceField is dereferenced, so the names above must exist among the
        // device fields.
        metric.label.push_back({label, DisplayValue(*FindDeviceField(field), state)});
    }
    return metric;
}

}  // namespace

bool IsSettingField(const DeviceField& field) {
    return field.group == GROUP_PARAMETER && field.show == FieldShow::Scaled;
}

CFleetMetrics::CFleetMetrics() {
    // Looked up once here, so RecordAnswer can use the pointers without a test and a misspelt name
    // shows at construction.
    for (std::size_t i = 0; i < READING_METRICS; ++i) {
        fields_[i] = FindDeviceField(READING_METRIC_TABLE[i].field);
        if (fields_[i] == nullptr) {
            throw std::logic_error(std::string("no record field ") + READING_METRIC_TABLE[i].field);
        }
    }
}

std::size_t CFleetMetrics::AddUnit(std::string name) {
    std::lock_guard<std::mutex> guard(lock_);
    records_.emplace_back();
    records_.back().name = std::move(name);
    // The key is the position in records_, so records must not be erased or reordered while keys
    // are in use.
    return records_.size() - 1;
}

void CFleetMetrics::RemoveUnit(std::size_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    // Only marks the record: erasing key 1 of three would turn key 2 into 1. A name added again
    // gets a new record and does not go on with the old counts.
    records_.at(key).present = false;
}

void CFleetMetrics::RecordAnswer(std::size_t key, const DeviceState& state, double unixSeconds) {
    std::array<double, READING_METRICS> readings{};
    for (std::size_t i = 0; i < READING_METRICS; ++i) {
        readings[i] = DisplayNumber(*fields_[i], state) * READING_METRIC_TABLE[i].factor;
    }
    std::lock_guard<std::mutex> guard(lock_);
    UnitRecord& record = records_.at(key);
    record.up = true;
    ++record.polls;
    record.lastSuccess = unixSeconds;
    record.readings = readings;
    record.statusBits = state.statusBits;
    record.alarmBits = state.alarmBits;
}

void CFleetMetrics::RecordParameters(std::size_t key, const DeviceState& state) {
    std::lock_guard<std::mutex> guard(lock_);
    UnitRecord& record = records_.at(key);
    // The whole state is kept because Collect later reads both the identity texts and the settings
    // from it. Neither up nor the counters change here.
    record.parameters = state;
    record.parametersRead = true;
}

void CFleetMetrics::RecordFailure(std::size_t key) {
    std::lock_guard<std::mutex> guard(lock_);
    UnitRecord& record = records_.at(key);
    // The old readings and parameters stay in the record and are hidden by up alone. Polls count
    // failures too: 5 polls with 2 failures means 3 answers.
    record.up = false;
    ++record.polls;
    ++record.failures;
}

std::vector<MetricFamily> CFleetMetrics::Collect() const {
    std::vector<UnitRecord> records;
    {
        // The lock covers just the copy, so pollers are not held up while the families are built.
        std::lock_guard<std::mutex> guard(lock_);
        for (const UnitRecord& record : records_) {
            if (record.present) {
                records.push_back(record);
            }
        }
    }
    std::vector<MetricFamily> families;
    MetricFamily up =
        Family("calyx_up", "1 when the last poll of the unit was answered.", MetricType::Gauge);
    for (const UnitRecord& record : records) {
        up.metric.push_back(Sample(record.name, record.up ? 1 : 0));
    }
    families.push_back(std::move(up));
    for (std::size_t r = 0; r < READING_METRICS; ++r) {
        MetricFamily family =
            Family(READING_METRIC_TABLE[r].name, READING_METRIC_TABLE[r].help, MetricType::Gauge);
        for (const UnitRecord& record : records) {
            if (record.up) {
                family.metric.push_back(Sample(record.name, record.readings[r]));
            }
        }
        families.push_back(std::move(family));
    }
    families.push_back(BitFamily("calyx_alarm", "1 while the alarm is raised.", "alarm",
                                 AlarmNames(), records,
                                 [](const UnitRecord& record) { return record.alarmBits; }));
    families.push_back(BitFamily("calyx_state", "1 while the switch state is on.", "state",
                                 SwitchNames(), records,
                                 [](const UnitRecord& record) { return record.statusBits; }));
    MetricFamily settings =
        Family("calyx_setting", "The unit's own set point or limit, in the unit of its reading.",
               MetricType::Gauge);
    MetricFamily info =
        Family("calyx_unit_info", "The unit's identity as it last gave it.", MetricType::Gauge);
    for (const UnitRecord& record : records) {
        // The parameters come by a call of their own, so a unit can be up before it has any;
        // without this test it would show values that were never read.
        if (!record.parametersRead || !record.up) {
            continue;
        }
        info.metric.push_back(InfoSample(record.name, record.parameters));
        for (const DeviceField& field : DeviceFields()) {
            if (IsSettingField(field)) {
                ClientMetric metric = Sample(record.name, DisplayNumber(field, record.parameters));
                metric.label.push_back({"setting", field.name});
                settings.metric.push_back(std::move(metric));
            }
        }
    }
    families.push_back(std::move(settings));
    families.push_back(std::move(info));
    MetricFamily polls =
        Family("calyx_polls_total", "Polls of the unit finished.", MetricType::Counter);
    MetricFamily failures =
        Family("calyx_poll_failures_total", "Polls of the unit that got no valid answer.",
               MetricType::Counter);
    MetricFamily lastSuccess =
        Family("calyx_last_success_timestamp_seconds",
               "Unix time of the last answered poll; 0 before the first.", MetricType::Gauge);
    // No test of up here, so failures can be seen to rise while a unit is silent.
    for (const UnitRecord& record : records) {
        polls.metric.push_back(
            Sample(record.name, static_cast<double>(record.polls), MetricType::Counter));
        failures.metric.push_back(
            Sample(record.name, static_cast<double>(record.failures), MetricType::Counter));
        lastSuccess.metric.push_back(Sample(record.name, record.lastSuccess));
    }
    families.push_back(std::move(polls));
    families.push_back(std::move(failures));
    families.push_back(std::move(lastSuccess));
    MetricFamily build = Family("calyx_exporter_build_info", "The exporter's version, as a label.",
                                MetricType::Gauge);
    ClientMetric version;
    version.label.push_back({"version", CALYX_VERSION});
    version.gauge.value = 1;
    build.metric.push_back(std::move(version));
    families.push_back(std::move(build));
    // With every unit silent the reading, bit, setting and info families are empty and go; the
    // build info has its sample and stays.
    std::erase_if(families, [](const MetricFamily& family) { return family.metric.empty(); });
    return families;
}
