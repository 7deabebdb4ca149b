// Codec costs against the line: how many times faster than a 9600-baud wire (960
// characters per second, 8N1) the receive path and the request path run.

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "link/DeviceState.h"
#include "link/FrameCodec.h"
#include "link/LinkState.h"
#include "link/RequestBuilder.h"
#include "link/ResponseDecoder.h"

namespace {

constexpr double WIRE_CHARS_PER_SECOND = 960.0;

// The fifth byte stays zero and ends the four hex digits as a C string.
std::string Hex4(unsigned w) {
    char text[5] = {};
    PutHexWord(static_cast<std::uint16_t>(w), text);
    return text;
}

// A valid answer with 116 INFO characters, the longest the poll lists bring.
std::string ParameterAnswer() {
    // The fixed 28 characters and 22 words of four give the 116: 28 + 88.
    std::string info = "0507000000000000000000010000";
    for (unsigned k = 0; k < 22; ++k) {
        info += Hex4(0x0400 + k);
    }
    // The length field is computed from the finished INFO text, so INFO must be complete before
    // the header is put together.
    std::string frame =
        "~21016000" + Hex4(LengthField(static_cast<std::uint16_t>(info.size()))) + info;
    // The checksum leaves out the leading '~', hence size - 1 and data + 1: 9 + 4 + 116 = 129
    // characters so far, 128 of them summed. With four checksum digits and the carriage return the
    // answer is 134 characters.
    frame += Hex4(static_cast<unsigned>(
        FrameChecksum(static_cast<std::uint16_t>(frame.size() - 1), frame.data() + 1)));
    return frame + '\r';
}

// Puts device and link state in a known start position with a 0x60/0x47 request built, the one the
// test answer belongs to. The resets come first because building writes into the link state.
void Prepare() {
    ResetDeviceState();
    ResetLinkState();
    BuildRequest(0x60, 0x47);
    FinaliseFrame();
}

// Takes the total over all iterations, since kIsRate divides by the measured time. Characters /
// 960 is the time the wire would need, so 9600 characters handled in 0.01 s are 10 wire seconds
// and a ratio of 1000.
void ReportWireRatio(benchmark::State& state, double characters) {
    state.counters["chars_per_s"] = benchmark::Counter(characters, benchmark::Counter::kIsRate);
    state.counters["x_wire_9600"] =
        benchmark::Counter(characters / WIRE_CHARS_PER_SECOND, benchmark::Counter::kIsRate);
}

// Whole answer per iteration, arriving in chunks of range(0) characters, validated.
void BM_ReceiveChars(benchmark::State& state) {
    Prepare();
    const std::string answer = ParameterAnswer();
    const auto chunk = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // Each iteration starts the receiver afresh; clearing rxResult also keeps the previous
        // iteration's success from passing the check below.
        linkState.rxState = 0;
        linkState.rxCount = 0;
        linkState.rxResult = 0;
        for (std::size_t offset = 0; offset < answer.size(); offset += chunk) {
            // The last chunk may be short: 134 characters in chunks of 16 are eight full calls and
            // one of 6, while a chunk of 1000 delivers everything in one call.
            const std::size_t n = std::min(chunk, answer.size() - offset);
            ReceiveChars(answer.data() + offset, static_cast<std::uint32_t>(n));
        }
        // A rejected answer would make the timing meaningless, so the run is reported as an error;
        // the loop must be left after SkipWithError.
        if (linkState.rxResult != 1) {
            state.SkipWithError("answer did not validate");
            break;
        }
        benchmark::DoNotOptimize(linkState.rxResult);
    }
    const double characters =
        static_cast<double>(state.iterations()) * static_cast<double>(answer.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(characters));
    ReportWireRatio(state, characters);
}
BENCHMARK(BM_ReceiveChars)->Arg(1)->Arg(16)->Arg(1000);

// Noise before the answer: characters dropped while hunting for SOI cost too.
void BM_ReceiveCharsAfterNoise(benchmark::State& state) {
    Prepare();
    // The 120 noise characters contain no '~', and they count in the ratio because they occupy the
    // wire too: 254 characters per iteration.
    const std::string stream = std::string(120, '\x55') + ParameterAnswer();
    for (auto _ : state) {
        linkState.rxState = 0;
        linkState.rxCount = 0;
        linkState.rxResult = 0;
        ReceiveChars(stream.data(), static_cast<std::uint32_t>(stream.size()));
        benchmark::DoNotOptimize(linkState.rxResult);
    }
    ReportWireRatio(state,
                    static_cast<double>(state.iterations()) * static_cast<double>(stream.size()));
}
BENCHMARK(BM_ReceiveCharsAfterNoise);

// BuildRequest + FinaliseFrame for one code; the ratio compares with sending the frame.
void BM_BuildAndFinalise(benchmark::State& state) {
    ResetDeviceState();
    ResetLinkState();
    const auto cid2 = static_cast<std::uint8_t>(state.range(0));
    const std::uint8_t argument = 0x9D;
    for (auto _ : state) {
        // The cursor is pointed back at the argument byte before each build, so every iteration
        // starts from the same input.
        linkState.activeCursor = &argument;
        BuildRequest(0x60, cid2);
        FinaliseFrame();
        benchmark::DoNotOptimize(linkState.txFrame);
    }
    state.SetItemsProcessed(state.iterations());
    // Each iteration builds the same request, so the length left by the last one stands for all of
    // them.
    ReportWireRatio(state, static_cast<double>(state.iterations()) * linkState.txLength);
}
BENCHMARK(BM_BuildAndFinalise)->Arg(0x42)->Arg(0x49)->Arg(0x83);

void BM_DecodeParameters(benchmark::State& state) {
    Prepare();
    const std::string answer = ParameterAnswer();
    // The answer is received once, outside the timed loop; the loop then decodes that same
    // received frame again and again.
    ReceiveChars(answer.data(), static_cast<std::uint32_t>(answer.size()));
    for (auto _ : state) {
        DecodeResponse();
        benchmark::DoNotOptimize(deviceState);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DecodeParameters);

}  // namespace

BENCHMARK_MAIN();
