// Feeds arbitrary bytes, cut into chunks, through ReceiveChars as the answer to every
// request of the catalogue, and decodes whatever results.
//
// Input: byte 0 chooses the chunk size (0: one chunk), the rest is the line traffic.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"
#include "link/ResponseDecoder.h"

namespace {

constexpr std::uint8_t REQUESTS[] = {0x42, 0x43, 0x44, 0x45, 0x47, 0x49, 0x4F,
                                     0x50, 0x51, 0x81, 0x82, 0x83, 0x99};
constexpr std::uint8_t ARGUMENTS[] = {0x10, 0x8E};

// rxFrame shares its record with other fields, where ASan sees no overflow.
void Require(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckLinkFields(const char* sentFrame) {
    Require(linkState.rxCount <= FRAME_MAX);
    Require(linkState.rxState <= 2);
    Require(linkState.rxResult <= 3);
    Require(linkState.deviceAddress == 1);
    Require(std::memcmp(linkState.txFrame, sentFrame, FRAME_MAX) == 0);
}

void Exchange(std::uint8_t cid2, const char* traffic, std::size_t size, std::size_t chunk) {
    const std::uint8_t* cursor = cid2 == 0x45 ? ARGUMENTS : ARGUMENTS + 1;
    linkState.activeCursor = cursor;
    BuildRequest(0x60, cid2);
    FinaliseFrame();
    char sent[FRAME_MAX];
    std::memcpy(sent, linkState.txFrame, FRAME_MAX);

    for (std::size_t offset = 0; offset < size && linkState.rxState != 2; offset += chunk) {
        const std::size_t n = size - offset < chunk ? size - offset : chunk;
        ReceiveChars(traffic + offset, static_cast<std::uint32_t>(n));
        CheckLinkFields(sent);
    }
    if ((linkState.rxResult & 1) != 0) {
        DecodeResponse();
    }
    // The decoder must stay inside the received frame whatever state it finds.
    DecodeResponse();
    CheckLinkFields(sent);
    Require((deviceState.statusBits & 0xFF80) == 0);
    Require((deviceState.alarmBits & 0xF000) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    ResetDeviceState();
    ResetLinkState();
    const std::size_t chunk = data[0] == 0 ? size : data[0];
    const auto* traffic = reinterpret_cast<const char*>(data + 1);
    for (const std::uint8_t cid2 : REQUESTS) {
        Exchange(cid2, traffic, size - 1, chunk);
    }
    return 0;
}
