// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/test_support.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "extractor/extraction_session.h"

namespace halvex::test {

// Gives the tests their surroundings: temporary folders, files, environment variables, repeatable
// bytes, packed streams and recorded extraction sessions. TempDir and ScopedEnv undo their changes
// when destroyed, so they must outlive whatever relies on them. The packing and session helpers
// run the real code and collect its callbacks in memory. Some failures are thrown, others are
// recorded as test failures while the helper still returns a value.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvex-test-XXXXXX").string();
    // mkdtemp creates the folder and writes the chosen name over the X's in place.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // Errors go into ec because a destructor must not throw.
    std::error_code ec;
    // Make read-only folders of a test removable again.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // A folder is visited before the iterator steps into it, so the added permissions come in
        // time to list its contents.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // One check covers a failed open as well, since writing to an unopened stream leaves it
    // failed.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A file that cannot be opened gives an empty string, not an error.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Port 0 lets the system pick one at bind. Port and address are stored in network byte order.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Lowest byte first whatever the host's order: 0x0102 gives 02 01 and six zero bytes.
std::string le64(std::uint64_t v) {
    std::string out;
    for (int i = 0; i < 8; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

// The same size and seed give the same bytes, so a failure can be repeated. Each byte is the low 8
// bits of one draw.
std::string random_bytes(std::size_t size, std::uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// The packer hands out its output in blocks, which are copied as they arrive. The delivered
// service is read after finish, and only if the caller passed a place for it.
std::string pack_stream(std::string_view payload, const PackOptions& options,
                        DeliveredService* delivered) {
    std::string out;
    TsPacker packer(options, [&](std::span<const std::uint8_t> block) -> Result<void> {
        out.append(reinterpret_cast<const char*>(block.data()), block.size());
        return {};
    });
    EXPECT_TRUE(packer.payload(payload).ok());
    EXPECT_TRUE(packer.finish().ok());
    if (delivered != nullptr) *delivered = packer.delivered();
    return out;
}

std::vector<ExtractionEvent> run_session(const std::vector<std::filesystem::path>& sources,
                                         const std::filesystem::path& output,
                                         ExtractionOptions options) {
    std::vector<ExtractionEvent> events;
    CancelSignal cancel;
    run_extraction(sources, output, cancel,
                   forward_events_to([&](const ExtractionEvent& e) { events.push_back(e); }),
                   options);
    return events;
}

// Returns a reference into the caller's vector, so a temporary must not be passed. When the last
// event is not Finished, a failure is recorded and a static empty one is returned, which stays
// valid.
const event::Finished& finished_of(const std::vector<ExtractionEvent>& events) {
    static const event::Finished kNone{};
    if (events.empty() || !std::holds_alternative<event::Finished>(events.back())) {
        ADD_FAILURE() << "the session did not end with finished: "
                      << (events.empty() ? std::string("no events") : to_json(events.back()));
        return kNone;
    }
    return std::get<event::Finished>(events.back());
}

std::vector<std::string> event_types(const std::vector<ExtractionEvent>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.emplace_back(event_type(e));
    return out;
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
    // Copied before the variable is changed, as the pointer from getenv may not survive that. A
    // variable set to "" counts as set and comes back as "".
    if (const char* old = std::getenv(name_.c_str())) saved_ = old;
    if (value) {
        ::setenv(name_.c_str(), value->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

// Objects for the same name must end in reverse order, since each restores what it found.
ScopedEnv::~ScopedEnv() {
    if (saved_) {
        ::setenv(name_.c_str(), saved_->c_str(), 1);
    } else {
        ::unsetenv(name_.c_str());
    }
}

}  // namespace halvex::test
