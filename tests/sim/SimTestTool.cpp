/*
 * Plays the tool's end of the line for the simulator tests. Requests are built and answers judged
 * by the link's own codec through the global linkState, so the tests share that state and start
 * with ResetToolSide. RawRequest and WithChecksum put frames together by hand for cases the
 * request builder does not cover, and LineClient carries the bytes over a terminal.
 */
#include "tests/sim/SimTestTool.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"
#include "link/ResponseDecoder.h"

void ResetToolSide() {
    ResetDeviceState();
    ResetLinkState();
}

std::string BuildToolRequest(std::uint8_t cid2, std::uint8_t argument) {
    // Static because activeCursor still points at it after the return. The lock is held until the
    // frame has been copied out of linkState.
    static std::uint8_t arguments[1];
    arguments[0] = argument;
    std::lock_guard<std::mutex> guard(stateLock);
    linkState.activeCursor = arguments;
    BuildRequest(0x60, cid2);
    FinaliseFrame();
    return std::string(linkState.txFrame, linkState.txLength);
}

// Returns 0 for an accepted answer, -1 if no complete frame was received, and otherwise the number
// of the first failed check. The receive state is cleared first so that leftovers of an earlier
// answer cannot count. Only an accepted answer is decoded.
int AcceptAnswer(std::string_view answer) {
    linkState.rxState = 0;
    linkState.rxCount = 0;
    linkState.rxResult = 0;
    ReceiveChars(answer.data(), static_cast<std::uint32_t>(answer.size()));
    if (linkState.rxState != 2) {
        return -1;
    }
    if ((linkState.rxResult & 1) == 0) {
        return FirstFailedCheck();
    }
    std::lock_guard<std::mutex> guard(stateLock);
    DecodeResponse();
    return 0;
}

// The frame must begin at '~', because this and the two readers below use fixed offsets and check
// no length.
std::uint8_t FrameRtn(std::string_view frame) {
    return HexByte(frame.data() + 7);
}

std::uint16_t FrameLenid(std::string_view frame) {
    // The low 12 bits hold the length and the top digit is masked off, so an info part of 38
    // characters reads as 0x026.
    return HexWord(frame.data() + 9) & 0x0FFF;
}

std::uint8_t FrameAddress(std::string_view frame) {
    return HexByte(frame.data() + 3);
}

std::string RawRequest(std::uint8_t address, std::uint8_t cid1, std::uint8_t cid2,
                       std::string_view info) {
    // Thirteen characters: '~', four bytes of two hex digits each, and a length field of four
    // digits.
    std::string frame(13, '0');
    frame[0] = '~';
    PutHexByte(0x21, frame.data() + 1);
    PutHexByte(address, frame.data() + 3);
    PutHexByte(cid1, frame.data() + 5);
    PutHexByte(cid2, frame.data() + 7);
    PutHexWord(LengthField(static_cast<std::uint16_t>(info.size())), frame.data() + 9);
    frame.append(info);
    char sum[4];
    // The sum covers everything after '~' up to the end of the info, hence size - 1 from offset 1.
    // With no info that is 12 characters.
    PutHexWord(static_cast<std::uint16_t>(
                   FrameChecksum(static_cast<std::uint16_t>(frame.size() - 1), frame.data() + 1)),
               sum);
    frame.append(sum, 4);
    frame.push_back('\r');
    return frame;
}

// The body must start with '~', which is left out of the sum, and must not carry a checksum or
// '\r' yet.
std::string WithChecksum(std::string body) {
    char sum[4];
    PutHexWord(static_cast<std::uint16_t>(
                   FrameChecksum(static_cast<std::uint16_t>(body.size() - 1), body.data() + 1)),
               sum);
    body.append(sum, 4);
    body.push_back('\r');
    return body;
}

LineClient::LineClient(const std::string& path) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. With O_NONBLOCK a read
    // or write returns at once, so waiting is left to poll.
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ >= 0) {
        // Raw mode stops the terminal from echoing, from turning '\r' into a newline and from
        // holding input back until a line is complete.
        termios tio{};
        ::tcgetattr(fd_, &tio);
        ::cfmakeraw(&tio);
        ::tcsetattr(fd_, TCSANOW, &tio);
    }
}

LineClient::~LineClient() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool LineClient::Send(const std::string& bytes) const {
    return ::write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

// The time limit is for silence, not for the whole answer: it starts again after each read. On
// silence or hang-up whatever has arrived is returned, possibly nothing.
std::string LineClient::ReadAnswer(int quietMs) {
    std::string got;
    reads = 0;
    for (;;) {
        pollfd in{fd_, POLLIN, 0};
        if (::poll(&in, 1, quietMs) <= 0 || (in.revents & POLLIN) == 0) {
            return got;
        }
        char chunk[512];
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n <= 0) {
            return got;
        }
        ++reads;
        got.append(chunk, static_cast<std::size_t>(n));
        // Only a '\r' after the first '~' ends the answer, so one in the garbage before it does
        // not. That garbage stays in the result.
        const std::size_t soi = got.find('~');
        if (soi != std::string::npos && got.find('\r', soi) != std::string::npos) {
            return got;
        }
    }
}

std::string LineClient::ReadSome(int timeoutMs) const {
    pollfd in{fd_, POLLIN, 0};
    char chunk[512];
    if (::poll(&in, 1, timeoutMs) <= 0) {
        return {};
    }
    const ssize_t n = ::read(fd_, chunk, sizeof chunk);
    return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : std::string();
}

// poll reports POLLHUP and POLLERR without being asked for them. Waiting input also ends the poll,
// and then the result is false unless the line has hung up too.
bool LineClient::WaitHangUp(int timeoutMs) const {
    pollfd in{fd_, POLLIN, 0};
    return ::poll(&in, 1, timeoutMs) > 0 && (in.revents & (POLLHUP | POLLERR)) != 0;
}
