#pragma once
// The curve page's recording: one line per poll run appended to a CSV file, in the very
// form of calyx-cli monitor --csv, until it is stopped or a write fails.

#include <cstdint>
#include <memory>
#include <string>

class CCsvLog;

class CCurveRecording {
public:
    CCurveRecording();
    ~CCurveRecording();
    CCurveRecording(const CCurveRecording&) = delete;
    CCurveRecording& operator=(const CCurveRecording&) = delete;

    // Rows go to the end of `path`; the header first into an empty file.
    void Start(const std::string& path);
    bool Active() const { return log_ != nullptr; }
    const std::string& Path() const { return path_; }
    // One row for a run's outcome: the readings of DeviceState (taken under stateLock)
    // when the run was answered, empty columns otherwise. False with the reason when the
    // row is not in the file; recording has then stopped.
    bool Record(std::uintptr_t outcome, std::string& failure);
    // Ends the recording; false with the reason when the file could not be closed.
    bool Stop(std::string& failure);

private:
    std::unique_ptr<CCsvLog> log_;
    std::string path_;
};
