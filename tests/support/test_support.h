// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "broadcast/broadcast_record.h"
#include "broadcast/ts_packer.h"
#include "extractor/extraction_event.h"
#include "extractor/extraction_session.h"
#include "extractor/record_magic.h"

namespace halvex::test {

// A fresh folder under the system's temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string read_file(const std::filesystem::path& path);

// 127.0.0.1 at `port` (0: one the system picks).
sockaddr_in loopback(std::uint16_t port);

// The record magic as a byte string.
inline const std::string kMagic(kRecordMagic.begin(), kRecordMagic.end());
// `v` as eight little-endian bytes, as record headers carry their numbers.
std::string le64(std::uint64_t v);

// Deterministic pseudo-random bytes.
std::string random_bytes(std::size_t size, std::uint64_t seed);

// Packs a service payload byte stream into a transport stream, in memory; `delivered`, when
// given, receives what a receiver finds of the service.
std::string pack_stream(std::string_view payload, const PackOptions& options = {},
                        DeliveredService* delivered = nullptr);

// Runs a session synchronously over `sources` into `output` and returns its events.
std::vector<ExtractionEvent> run_session(const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& output,
                                         ExtractionOptions options = {});

// The session's final "finished" event; fails the test when the last event is not one.
const event::Finished& finished_of(const std::vector<ExtractionEvent>& events);

// The events of type T, in order.
template <class T>
std::vector<T> events_of(const std::vector<ExtractionEvent>& events) {
    std::vector<T> out;
    for (const auto& e : events) {
        if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
    }
    return out;
}

// The types of the events, e.g. {"started", "sourceOpened", "finished"}.
std::vector<std::string> event_types(const std::vector<ExtractionEvent>& events);

// Sets (or, with nullopt, unsets) an environment variable for the life of the object and
// restores the earlier value afterwards.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> saved_;
};

}  // namespace halvex::test
