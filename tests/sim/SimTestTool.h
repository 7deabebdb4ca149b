#pragma once
// The tool side for simulator tests: requests built and answers validated and decoded by
// the link layer's own codec, so the simulator is checked against what the tool expects.

#include <cstdint>
#include <string>
#include <string_view>

// Resets DeviceState and the link state.
void ResetToolSide();
// Builds the request for code (CID2 of CID1 0x60) with one argument byte where the
// command takes one; the frame as it would go on the line.
std::string BuildToolRequest(std::uint8_t cid2, std::uint8_t argument = 0);
// Feeds an answer to the codec for the request built last. Returns 0 when it validates
// (and has then been decoded into DeviceState), else the number of the failing check,
// or -1 when the answer never closed.
int AcceptAnswer(std::string_view answer);
// RTN and LENID of a frame.
std::uint8_t FrameRtn(std::string_view frame);
std::uint16_t FrameLenid(std::string_view frame);
std::uint8_t FrameAddress(std::string_view frame);
// A request frame with the given ADR, CID1, CID2 and INFO, checksums correct.
std::string RawRequest(std::uint8_t address, std::uint8_t cid1, std::uint8_t cid2,
                       std::string_view info);
// Appends CHKSUM and EOI to a frame body ("~" to the last INFO character).
std::string WithChecksum(std::string body);

// The program side of the line, as a serial port user would open it: raw, non-blocking.
class LineClient {
public:
    explicit LineClient(const std::string& path);
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool IsOpen() const { return fd_ >= 0; }
    bool Send(const std::string& bytes) const;
    // Reads until a carriage return after a "~", or until nothing came for quietMs.
    std::string ReadAnswer(int quietMs = 2000);
    // Whatever the first read brings.
    std::string ReadSome(int timeoutMs) const;
    // True once the line reports a hang-up.
    bool WaitHangUp(int timeoutMs) const;

    int reads = 0;

private:
    int fd_ = -1;
};
