// SPDX-License-Identifier: GPL-3.0-or-later
// Micro-benchmarks of the engine's inner loops, on data in memory (the packet reader's
// recordings are files in the temporary folder, read from the page cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include "extractor/extraction_event.h"
#include "extractor/packet_filter.h"
#include "extractor/packet_reader.h"
#include "extractor/record_magic.h"
#include "extractor/service_pid.h"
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
    halvex::ServiceState service;
    halvex::SessionCounters counters;
    std::uint8_t cc = 0;
    for (auto _ : state) {
        bytes[3] = static_cast<std::uint8_t>(0x10 | cc);
        auto out = halvex::filter_packet(packet, 0x1982, service, counters);
        benchmark::DoNotOptimize(out);
        service.continuity.record(packet);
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

// A folder of recordings for the packet reader, removed when the benchmarks end.
class Recordings {
  public:
    Recordings()
        : dir_(std::filesystem::temp_directory_path() /
               ("halvex-engine-bench-" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(dir_);
    }
    ~Recordings() {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }

    // A recording of `packets` 188-byte packets of random payload, made once.
    const std::filesystem::path& of(std::size_t packets) {
        auto [it, made] = files_.try_emplace(packets, dir_ / (std::to_string(packets) + ".ts"));
        if (made) {
            std::string data = random_data(packets * halvex::TsPacket::kSize);
            for (std::size_t i = 0; i < data.size(); i += halvex::TsPacket::kSize) data[i] = 0x47;
            std::ofstream(it->second, std::ios::binary) << data;
        }
        return it->second;
    }

  private:
    std::filesystem::path dir_;
    std::map<std::size_t, std::filesystem::path> files_;
};

Recordings& recordings() {
    static Recordings r;
    return r;
}

std::uint64_t read_every_packet(const std::vector<std::filesystem::path>& sources) {
    halvex::PacketReader reader(sources);
    halvex::TsPacket packet;
    std::uint64_t packets = 0;
    while (reader.next_packet(packet) == halvex::PacketReader::Status::kPacket) ++packets;
    return packets;
}

// A whole recording through a new reader: a large one (the reader's sustained rate) and
// small ones (what setting up a reader costs, as a short recording or a fuzz input pays it).
void BM_PacketReader(benchmark::State& state) {
    const std::size_t packets = static_cast<std::size_t>(state.range(0));
    const std::vector<std::filesystem::path> sources{recordings().of(packets)};
    for (auto _ : state) benchmark::DoNotOptimize(read_every_packet(sources));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(packets * halvex::TsPacket::kSize));
}
BENCHMARK(BM_PacketReader)->Arg(20)->Arg(2000)->Arg(400000);

// The PID scan at the start of a session, over the whole budget of 400,000 packets of random
// payload on every PID: no magic ends it early. The short recording is its set-up cost.
void BM_ServicePidScan(benchmark::State& state) {
    const std::size_t packets = static_cast<std::size_t>(state.range(0));
    const std::vector<std::filesystem::path> sources{recordings().of(packets)};
    for (auto _ : state) benchmark::DoNotOptimize(halvex::detect_service_pid(sources));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(packets * halvex::TsPacket::kSize));
}
BENCHMARK(BM_ServicePidScan)->Arg(20)->Arg(400000);

}  // namespace

BENCHMARK_MAIN();
