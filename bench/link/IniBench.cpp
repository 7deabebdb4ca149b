// Settings loads against one plain read of the same file: a loader asks for several
// keys, and a file of many lines (a 15 MB Config.ini of blank lines was seen) must cost
// about one read, not one read per key. Reported as x_one_read: the load's time over
// the time of reading the file once.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "link/IniFile.h"
#include "link/SafeFile.h"

namespace {

constexpr const char* PORT_KEYS[] = {"PORT", "BAUDRATE", "PARITEBIT", "DATABIT", "STOPBIT"};

class ScratchFile {
public:
    explicit ScratchFile(const std::string& content) {
        char name[] = "/tmp/calyx-inibench-XXXXXX";
        const int fd = ::mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            const bool written =
                ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
            ok_ = ::close(fd) == 0 && written;
        }
    }
    ~ScratchFile() { ::unlink(path_.c_str()); }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::string& Path() const { return path_; }
    bool Ok() const { return ok_; }

private:
    std::string path_;
    bool ok_ = false;
};

std::string ConfigWithBlankLines(std::size_t megabytes) {
    std::string content(megabytes * 1024 * 1024, '\n');
    content +=
        "[Configure]\nPORT=COM3\nBAUDRATE=9600\nPARITEBIT=NONE\nDATABIT=8\nSTOPBIT=1\n"
        "[Ports]\nCOM3=/dev/ttyUSB0\n";
    return content;
}

double SecondsOfOneRead(const std::string& path) {
    std::string content;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 5; ++i) {
        ReadRegularFile(path.c_str(), 64 * 1024 * 1024, content);
        benchmark::DoNotOptimize(content.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 5;
}

// The port settings load as the program does it: five keys and the [Ports] section.
void BM_PortSettingsLoad(benchmark::State& state) {
    const ScratchFile file(ConfigWithBlankLines(static_cast<std::size_t>(state.range(0))));
    if (!file.Ok()) {
        state.SkipWithError("cannot write the scratch file");
        return;
    }
    const double oneRead = SecondsOfOneRead(file.Path());
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const IniDocument config = IniDocument::Load(file.Path());
        for (const char* key : PORT_KEYS) {
            benchmark::DoNotOptimize(config.Read("Configure", key));
        }
        benchmark::DoNotOptimize(config.Section("Ports"));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["x_one_read"] = seconds / static_cast<double>(state.iterations()) / oneRead;
}
BENCHMARK(BM_PortSettingsLoad)->Arg(1)->Arg(15)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
