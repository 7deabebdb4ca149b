/*
 * Runs simulated units behind a pseudo-terminal, so a client can open it like a serial port. One
 * worker thread polls the master side, gathers bytes into requests, asks the units for an answer
 * and sends it with the configured faults, delay and line speed. It alone touches the master
 * descriptor while it runs; units, faults, counters and frames are shared with callers under
 * mutex_. Stop and HangUp set flags and write to a pipe, which cuts the worker's waits short.
 */
#include "sim/PtyHost.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int IDLE_POLL_MS = 50;
constexpr std::uint32_t HANGUP_RETRY_MS = 20;  // nobody has the slave open
constexpr std::uint32_t MAX_CHUNK_PAUSE_MS = 20;
// The model moves in steps of at least 20 ms, however often the loop wakes.
constexpr std::int64_t MIN_TICK_NS = 20'000'000;

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string ErrnoText(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Nothing may echo or be translated before a client sets its own line settings.
void MakeSlaveRaw(const char* path, std::uint32_t baudRate) {
    const int slave = ::open(path, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        return;
    }
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
        ::cfmakeraw(&tio);
        // A pseudo-terminal does not slow down to its line speed; the pacing is done in Send.
        if (baudRate == 9600) {
            ::cfsetspeed(&tio, B9600);
        }
        ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
}

}  // namespace

CPtyHost::CPtyHost(SimHostOptions options)
    : options_(std::move(options)),
      unit_(options_.resetCode),
      faults_(options_.faults),
      frames_(options_.recordedFrames) {
    // The first address goes to unit_ and each further one creates a bus unit: {3, 7} gives unit_
    // address 3 and one bus unit address 7. An empty list leaves unit_ with its initial address.
    for (std::size_t i = 0; i < options_.busAddresses.size(); ++i) {
        if (i == 0) {
            unit_.SetBusAddress(options_.busAddresses[0]);
            continue;
        }
        busUnits_.emplace_back(options_.resetCode);
        busUnits_.back().SetBusAddress(options_.busAddresses[i]);
    }
}

CPtyHost::~CPtyHost() {
    Stop();
}

bool CPtyHost::Start() {
    if (Running()) {
        return true;
    }
    int pipeFds[2];
    // Non-blocking on both ends: the drain loops stop once the pipe is empty, and a wake-up never
    // hangs on a full one.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        error_ = ErrnoText("pipe");
        return false;
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    stopping_ = false;
    hangUpRequested_ = false;
    hungUp_ = false;
    if (!OpenPty()) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
        return false;
    }
    // Set before the thread starts, so the first tick measures from here.
    lastTickNs_ = NowNs();
    thread_ = std::thread(&CPtyHost::Run, this);
    return true;
}

void CPtyHost::Stop() {
    if (thread_.joinable()) {
        // The flag goes up before the wake-up byte, so the woken worker is sure to see it. The
        // write result does not matter: a full pipe already holds a wake-up.
        stopping_ = true;
        const char wake = 1;
        [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
        thread_.join();
    }
    // Only after the join, because the worker uses master_ without a lock.
    ClosePty();
    if (wakeRead_ >= 0) {
        ::close(wakeRead_);
        ::close(wakeWrite_);
        wakeRead_ = wakeWrite_ = -1;
    }
}

std::string CPtyHost::Error() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return error_;
}

std::string CPtyHost::SlavePath() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return slavePath_;
}

std::string CPtyHost::PortPath() const {
    // A configured link keeps its name across hang-ups, while the slave path can change with each
    // new terminal.
    return options_.linkPath.empty() ? SlavePath() : options_.linkPath;
}

std::vector<std::string> CPtyHost::ReceivedFrames() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.Frames();
}

std::size_t CPtyHost::ReceivedCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_.Count();
}

void CPtyHost::ClearReceivedFrames() {
    std::lock_guard<std::mutex> guard(mutex_);
    frames_.Clear();
}

bool CPtyHost::WaitForFrames(std::size_t count, std::uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once when the count is already reached, and false on timeout. Frames the record
    // has since overwritten still count.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return frames_.Count() >= count; });
}

std::uint32_t CPtyHost::AnswersSent() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return answersSent_;
}

std::uint32_t CPtyHost::RequestsHandled() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requestsHandled_;
}

bool CPtyHost::WaitForHandled(std::uint32_t count, std::uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Requests that got no answer count too, so a caller can wait for a silent or dropped one.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requestsHandled_ >= count; });
}

void CPtyHost::SetFaults(const SimFaultSettings& faults) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.SetSettings(faults);
}

void CPtyHost::ForceFault(SimFault fault, std::uint32_t count) {
    std::lock_guard<std::mutex> guard(mutex_);
    faults_.Force(fault, count);
}

void CPtyHost::HangUp(std::uint32_t milliseconds) {
    // The duration is stored before the request flag, because the worker reads it as soon as it
    // has taken the flag.
    hangUpMs_ = milliseconds;
    hungUp_ = true;  // from now until the new terminal is there
    hangUpRequested_ = true;
    const char wake = 1;
    [[maybe_unused]] const auto written = ::write(wakeWrite_, &wake, 1);
}

CSimulatedUnit CPtyHost::Snapshot() const {
    std::lock_guard<std::mutex> guard(mutex_);
    // A copy of the first unit only; the further bus units are not included.
    return unit_;
}

bool CPtyHost::OpenPty() {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    char name[128] = {};
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
        ::ptsname_r(master, name, sizeof name) != 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        // The message is built before the close below, which could change errno.
        error_ = ErrnoText("pseudo-terminal");
        if (master >= 0) {
            ::close(master);
        }
        return false;
    }
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // Done before the path and the link are published, so a client finding the terminal through
    // them gets it already raw.
    MakeSlaveRaw(name, options_.baudRate);
    master_ = master;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        slavePath_ = name;
    }
    UpdateLink(name);
    // A request half received before a hang-up must not join up with bytes from the new terminal.
    inFrame_ = false;
    requestLength_ = 0;
    return true;
}

void CPtyHost::ClosePty() {
    if (master_ >= 0) {
        ::close(master_);
        master_ = -1;
    }
    if (!options_.linkPath.empty()) {
        ::unlink(options_.linkPath.c_str());
    }
    std::lock_guard<std::mutex> guard(mutex_);
    slavePath_.clear();
}

void CPtyHost::UpdateLink(const std::string& target) {
    if (options_.linkPath.empty()) {
        return;
    }
    // Replace the link in one step so a client never finds it missing or half made.
    const std::string temporary = options_.linkPath + ".new" + std::to_string(::getpid());
    ::unlink(temporary.c_str());
    if (::symlink(target.c_str(), temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), options_.linkPath.c_str()) != 0) {
        std::lock_guard<std::mutex> guard(mutex_);
        error_ = ErrnoText(options_.linkPath.c_str());
        ::unlink(temporary.c_str());
    }
}

// Waits on the worker thread and returns false as soon as a stop or hang-up is requested, so
// callers give up the answer they were sending.
bool CPtyHost::Pause(std::uint32_t milliseconds) {
    const std::int64_t deadline = NowNs() + std::int64_t{milliseconds} * 1'000'000;
    for (;;) {
        if (stopping_ || hangUpRequested_) {
            return false;
        }
        const std::int64_t left = deadline - NowNs();
        if (left <= 0) {
            return true;
        }
        pollfd wake{wakeRead_, POLLIN, 0};
        // Rounded up to whole milliseconds: 1.2 ms left waits 2, where rounding down would end in
        // a busy loop of zero waits.
        if (::poll(&wake, 1, static_cast<int>((left + 999'999) / 1'000'000)) > 0) {
            char drain[16];
            // The bytes carry no meaning, since the request itself is in the flags; left unread,
            // they would make each later poll return at once.
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
    }
}

void CPtyHost::AdvanceModel() {
    const std::int64_t now = NowNs();
    const std::int64_t elapsed = now - lastTickNs_;
    if (elapsed < MIN_TICK_NS) {
        // lastTickNs_ stays as it was, so short intervals add up: calls 15 and 30 ms after the
        // last tick give one tick of 30 ms.
        return;
    }
    lastTickNs_ = now;
    if (options_.timeScale > 0.0) {
        std::lock_guard<std::mutex> guard(mutex_);
        // 50 ms of real time at a scale of 10 is 0.5 s for the model. A scale of zero or less
        // freezes it.
        const double seconds = static_cast<double>(elapsed) / 1e9 * options_.timeScale;
        unit_.Tick(seconds);
        for (CSimulatedUnit& unit : busUnits_) {
            unit.Tick(seconds);
        }
    }
}

void CPtyHost::Run() {
    while (!stopping_) {
        // Taking the flag also clears it; otherwise the Pause below would end at once. A further
        // HangUp during that pause cuts it short and starts another round.
        if (hangUpRequested_.exchange(false)) {
            ClosePty();
            Pause(hangUpMs_);
            if (stopping_) {
                break;
            }
            OpenPty();
            hungUp_ = false;
            continue;
        }
        pollfd fds[2] = {{master_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = ::poll(fds, 2, IDLE_POLL_MS);
        if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
            char drain[16];
            while (::read(wakeRead_, drain, sizeof drain) > 0) {
            }
        }
        AdvanceModel();
        // Input is tested before hang-up, so bytes a client wrote just before closing are still
        // read.
        if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
            ReadLine();
        } else if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR)) != 0) {
            // With no client the hang-up state persists and poll returns immediately, so this
            // pause keeps the loop from spinning.
            Pause(HANGUP_RETRY_MS);
        }
    }
}

void CPtyHost::ReadLine() {
    char chunk[512];
    const ssize_t n = ::read(master_, chunk, sizeof chunk);
    if (n > 0) {
        Collect(chunk, static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Pause(HANGUP_RETRY_MS);
    }
}

void CPtyHost::Collect(const char* chunk, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const char c = chunk[i];
        // A "~" always starts over, so the unit resynchronises after line noise.
        if (c == '~') {
            // "12~3~45\r" yields only "~45\r".
            inFrame_ = true;
            requestLength_ = 0;
        }
        if (!inFrame_) {
            continue;
        }
        // A request that fills the buffer without its carriage return is dropped, and the rest is
        // ignored until the next "~". One whose carriage return takes the last place is still
        // accepted.
        if (requestLength_ == sizeof request_) {
            inFrame_ = false;
            continue;
        }
        request_[requestLength_++] = c;
        if (c == '\r') {
            inFrame_ = false;
            std::string request(request_, requestLength_);
            {
                std::lock_guard<std::mutex> guard(mutex_);
                frames_.Add(request);
            }
            // Sent before the answer, so WaitForFrames can return while the request is still being
            // handled.
            changed_.notify_all();
            Answer(request);
        }
    }
}

void CPtyHost::Answer(const std::string& request) {
    // Counted only after this returns, delays included, so once WaitForHandled succeeds the answer
    // has been written, withheld or abandoned.
    SendAnswer(request);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ++requestsHandled_;
    }
    changed_.notify_all();
}

void CPtyHost::SendAnswer(const std::string& request) {
    std::string bytes;
    bool chunked = false;
    std::uint32_t latency = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // A silent unit never sees the request, so its state does not change; with Drop the unit
        // has already acted on it and only the answer is lost.
        if (faults_.Settings().silent) {
            return;
        }
        std::string_view answer = unit_.HandleRequest(request);
        // The units are asked in turn until one answers; those after it do not see the request.
        for (std::size_t i = 0; answer.empty() && i < busUnits_.size(); ++i) {
            answer = busUnits_[i].HandleRequest(request);
        }
        if (answer.empty()) {
            return;
        }
        const SimFaultPlan plan = faults_.Next();
        if (plan.Has(SimFault::Drop)) {
            return;
        }
        // bytes owns its text, so it stays usable after the lock is released, while answer is only
        // a view. The delay and the writing then run unlocked and do not hold up callers.
        bytes = faults_.Apply(plan, answer);
        chunked = plan.Has(SimFault::Chunking);
        latency = faults_.Settings().latencyMs;
        if (plan.Has(SimFault::Late)) {
            latency += faults_.LateDelayMs();
        }
    }
    if (latency > 0 && !Pause(latency)) {
        return;
    }
    if (Send(bytes, chunked)) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++answersSent_;
    }
}

bool CPtyHost::Send(const std::string& bytes, bool chunked) {
    std::vector<std::size_t> pieces;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        pieces =
            chunked ? faults_.ChunkSizes(bytes.size()) : std::vector<std::size_t>{bytes.size()};
    }
    // At 10 bits per character and 9600 baud this is 1,041,666 ns. A rate of 0 means no pacing and
    // also avoids the division by zero.
    const std::int64_t charNs = options_.baudRate == 0 ? 0
                                                       : std::int64_t{options_.bitsPerChar} *
                                                             1'000'000'000 / options_.baudRate;
    std::size_t offset = 0;
    for (std::size_t index = 0; index < pieces.size(); ++index) {
        if (index > 0) {
            std::uint32_t pause = 0;
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The added 1 keeps a gap between the pieces even when the draw is 0.
                pause = 1 + faults_.Random(MAX_CHUNK_PAUSE_MS);
            }
            if (!Pause(pause)) {
                return false;
            }
        }
        const std::size_t piece = pieces[index];
        if (charNs == 0) {
            if (!WriteAll(bytes.data() + offset, piece)) {
                return false;
            }
        } else {
            // One character at a time on a fixed schedule, as a UART would shift them out.
            const auto start = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < piece; ++i) {
                // Each deadline counts from the start of the piece, so late wake-ups do not add
                // up: at 1,041,666 ns per character the third is due 3,124,998 ns after the start.
                std::this_thread::sleep_until(
                    start + std::chrono::nanoseconds(charNs * static_cast<std::int64_t>(i + 1)));
                if (stopping_ || hangUpRequested_ || !WriteAll(bytes.data() + offset + i, 1)) {
                    return false;
                }
            }
        }
        offset += piece;
    }
    return true;
}

bool CPtyHost::WriteAll(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t written = ::write(master_, data, n);
        if (written > 0) {
            // A write may take only part of the data, so the loop goes on from where it stopped.
            data += written;
            n -= static_cast<std::size_t>(written);
        } else if (written < 0 && (errno == EAGAIN || errno == EINTR)) {
            // The terminal's buffer is full, as when the client does not read. The wait is limited
            // to 50 ms so that a stop or hang-up is noticed.
            pollfd out{master_, POLLOUT, 0};
            ::poll(&out, 1, IDLE_POLL_MS);
            if (stopping_ || hangUpRequested_) {
                return false;
            }
        } else {
            // Any other error abandons the answer, and SendAnswer then leaves it out of
            // answersSent_.
            return false;
        }
    }
    return true;
}
