// Micro-benchmarks of the engine's inner loops, on data in memory.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "extractor/extraction_event.h"
#include "extractor/packet_filter.h"
#include "extractor/record_magic.h"
#include "platform/utf8.h"

namespace {

std::string random_data(std::size_t size) {
    std::mt19937_64 rng(42);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Random data holds 0xCA every 256 bytes on average: the magic scan must not slow down.
void BM_MagicScan(benchmark::State& state) {
    const std::string data = random_data(1 << 20);
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()),
                                              data.size());
    for (auto _ : state) {
        halvex::MagicScanner scanner;
        benchmark::DoNotOptimize(scanner.count(bytes));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(data.size()));
}
BENCHMARK(BM_MagicScan);

// Filters `bytes` as one service packet after another, the continuity counter running on.
void filter_repeatedly(benchmark::State& state,
                       std::array<std::uint8_t, halvex::TsPacket::kSize>& bytes) {
    const halvex::TsPacket packet(bytes);
    halvex::ContinuityState continuity;
    halvex::SessionCounters counters;
    std::uint8_t cc = 0;
    for (auto _ : state) {
        bytes[3] = static_cast<std::uint8_t>(0x10 | cc);
        auto out = halvex::filter_packet(packet, 0x1982, continuity, counters);
        benchmark::DoNotOptimize(out);
        continuity.record(packet);
        cc = (cc + 1) & 0x0F;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 188);
}

void BM_PacketFilter(benchmark::State& state) {
    std::array<std::uint8_t, halvex::TsPacket::kSize> bytes;
    bytes.fill(0x55);
    bytes[0] = 0x47;
    bytes[1] = 0x19;
    bytes[2] = 0x82;
    filter_repeatedly(state, bytes);
}
BENCHMARK(BM_PacketFilter);

// Every packet starts a PES packet of the given stream id whose header the filter removes.
void BM_PacketFilterPesStart(benchmark::State& state) {
    std::array<std::uint8_t, halvex::TsPacket::kSize> bytes;
    bytes.fill(0x55);
    const std::uint8_t header[] = {
        0x47, 0x59, 0x82, 0x10, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(state.range(0)),
        0x00, 0xB2, 0x84, 0x80, 0x05, 0x21, 0x00, 0x01,
        0x00, 0x01};
    std::copy(std::begin(header), std::end(header), bytes.begin());
    filter_repeatedly(state, bytes);
}
BENCHMARK(BM_PacketFilterPesStart)->Arg(0xBD)->Arg(0xFC);

void BM_Utf8Validate(benchmark::State& state) {
    std::string text;
    while (text.size() < 4096) text += "docs/\xD9\x81\xD8\xA7\xDB\x8C\xD9\x84-report.pdf ";
    for (auto _ : state) benchmark::DoNotOptimize(halvex::is_valid_utf8(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Utf8Validate);

void BM_ProgressEventJson(benchmark::State& state) {
    const halvex::ExtractionEvent e = halvex::event::Progress{123456789, 987654321, 245.125, 12.5};
    std::string out;
    for (auto _ : state) {
        out.clear();
        halvex::append_json(out, e);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ProgressEventJson);

}  // namespace

BENCHMARK_MAIN();
