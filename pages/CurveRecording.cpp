/*
 * Appends a CSV row per poll run while log_ exists; a null log_ is the idle state, in which Record
 * and Stop succeed without doing anything.
 */
#include "pages/CurveRecording.h"

#include <mutex>

#include "link/CsvLog.h"
#include "link/DeviceState.h"
#include "link/LinkEngine.h"
#include "link/MonitorRow.h"

CCurveRecording::CCurveRecording() = default;

CCurveRecording::~CCurveRecording() {
    std::string ignored;
    Stop(ignored);
}

void CCurveRecording::Start(const std::string& path) {
    path_ = path;
    log_ = std::make_unique<CCsvLog>(path, true, MonitorHeader(',') + "\n");
}

bool CCurveRecording::Record(std::uintptr_t outcome, std::string& failure) {
    if (!log_) return true;
    const bool answered = outcome == OUTCOME_DONE;
    DeviceState state{};
    // The readings are copied under the lock, and the file is written after it is released.
    if (answered) {
        std::lock_guard<std::mutex> lock(stateLock);
        state = deviceState;
    }
    const std::string row =
        MonitorRow(IsoLocalTimeNow(), RunResultName(outcome), answered ? &state : nullptr, ',') +
        "\n";
    if (log_->Write(row, failure)) return true;
    // The close error gets its own string so that the caller still sees why the write failed.
    std::string closeFailure;
    log_->Close(closeFailure);
    log_.reset();
    return false;
}

bool CCurveRecording::Stop(std::string& failure) {
    if (!log_) return true;
    const bool closed = log_->Close(failure);
    log_.reset();
    return closed;
}
