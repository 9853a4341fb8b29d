// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary bytes through the whole engine: packet layer, record parser and output store,
// writing into a temporary folder. A run must end with "finished" (broadcast data never
// stops it), leave nothing outside the output folder, and leave no part file: every regular
// file in the output folder is one the run lists as finished, at the listed size. In repair
// mode a file listed with missing ranges holds zero bytes in each of them, and a file left
// incomplete may have its kept state beside it, which must load.
//
// Input: one mode byte, then data.
//   bit 0    0: the data is a recording as it is; 1: the data is the service payload,
//            packed into a recording first (so that mutations reach the parser)
//   bits 1-2 packet size of the packed recording: 188, 192, 204, 188
//   bit 3-4  PES form, AC-3 form
//   bit 5    lost and repeated packets in the packed recording
//   bit 6    cancel the run at the first "fileStarted"
//   bit 7    repair mode

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "broadcast/ts_packer.h"
#include "extractor/extraction_session.h"
#include "extractor/repair_state.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;
using namespace halvex;
using fuzz::fail;
using fuzz::write_all;

const char* const halvex::fuzz::kTargetName = "record_pipeline_fuzz";

namespace {

// The folder of this fuzzing process, removed at exit. Set TMPDIR to a tmpfs for speed:
// every finished file is fsynced.
struct Sandbox {
    fs::path root = fs::temp_directory_path() / ("halvex-fuzz-" + std::to_string(::getpid()));
    Sandbox() {
        fs::remove_all(root);
        fs::create_directories(root / "outside");
        write_all(root / "outside" / "keep", "keep");
    }
    ~Sandbox() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
};

const fs::path& sandbox() {
    static const Sandbox s;
    return s.root;
}

// Every entry under `dir`, not following links: relative path → "dir", "link" or the size.
// The folder `skip` (a path under `dir`) is listed but not entered.
std::map<std::string, std::string> entries(const fs::path& dir, const fs::path& skip = {}) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == skip) it.disable_recursion_pending();
        const std::string rel = it->path().lexically_relative(dir).generic_string();
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0) fail("cannot stat " + rel);
        out[rel] = S_ISDIR(st.st_mode)   ? "dir"
                   : S_ISLNK(st.st_mode) ? "link"
                   : S_ISREG(st.st_mode) ? std::to_string(st.st_size)
                                         : "other";
    }
    return out;
}

std::string recording_of(std::uint8_t mode, std::string_view data) {
    if ((mode & 1) == 0) return std::string(data);
    static constexpr std::size_t kSizes[] = {188, 192, 204, 188};
    PackOptions options;
    options.packet_size = kSizes[(mode >> 1) & 3];
    options.pes = (mode & 8) != 0;
    options.ac3 = (mode & 16) != 0;
    if (mode & 32) {
        options.seed = mode;
        options.lose = 0.02;
        options.duplicate = 0.02;
    }
    std::string out;
    TsPacker packer(options, [&](std::span<const std::uint8_t> block) -> Result<void> {
        out.append(reinterpret_cast<const char*>(block.data()), block.size());
        return {};
    });
    if (!packer.payload(data) || !packer.finish()) fail("packing failed");
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const fs::path& root = sandbox();
    const fs::path out = root / "out";

    // A fresh output folder with things in the way: a link to a folder outside it, and an
    // old file.
    fs::remove_all(out);
    fs::create_directories(out);
    fs::create_directory_symlink(root / "outside", out / "link");
    write_all(out / "x", "old");
    write_all(root / "rec.ts",
              recording_of(mode, {reinterpret_cast<const char*>(data + 1), size - 1}));

    CancelSignal cancel;
    const int cancel_at = (mode & 64) ? 1 : 0;
    const ExtractionOptions options{.repair = (mode & 128) != 0};
    int started = 0;
    std::vector<ExtractionEvent> events;
    run_extraction(
        {root / "rec.ts"}, out, cancel, forward_events_to([&](const ExtractionEvent& e) {
            events.push_back(e);
            if (std::holds_alternative<event::FileStarted>(e) && ++started == cancel_at) {
                cancel.request();
            }
        }),
        options);

    if (events.empty()) fail("no events");
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
        if (std::holds_alternative<event::Finished>(events[i]) ||
            std::holds_alternative<event::Failed>(events[i])) {
            fail("a final event before the end: " + to_json(events[i]));
        }
    }
    const auto* finished = std::get_if<event::Finished>(&events.back());
    if (finished == nullptr) fail("the run did not finish: " + to_json(events.back()));

    std::map<std::string, std::uint64_t> listed;
    std::set<std::string> incomplete;
    for (const ExtractedFile& f : finished->files) {
        if (!listed.emplace(f.name, f.size).second) fail("listed twice: " + f.name);
        if (f.truncated) incomplete.insert(f.name);
        if (f.missing.empty()) continue;
        if (!options.repair || !f.truncated) fail("missing ranges out of repair mode: " + f.name);
        // A hostile header declares up to 4 GiB: the ends of each hole are read, not all.
        std::uint64_t at = 0;
        for (const ByteRange& hole : f.missing) {
            if (hole.begin < at || hole.end <= hole.begin || hole.end > f.size)
                fail("missing ranges out of order or out of the file: " + f.name);
            const std::uint64_t edge = std::min<std::uint64_t>(hole.size(), 65536);
            for (const std::uint64_t from : {hole.begin, hole.end - edge}) {
                const std::string bytes = fuzz::read_range(out / f.name, from, edge);
                if (bytes.size() != edge || bytes.find_first_not_of('\0') != std::string::npos)
                    fail("a missing range holds data: " + f.name);
            }
            at = hole.end;
        }
    }
    for (const auto& [rel, kind] : entries(out)) {
        if (kind == "dir") continue;
        if (kind == "link") {
            if (rel != "link") fail("a link was made: " + rel);
            continue;
        }
        const auto it = listed.find(rel);
        if (it == listed.end() && rel.ends_with(kRepairStateSuffix)) {
            // What a later run needs to go on with a file left incomplete: kept only beside
            // such a file (complete ones have none), and readable for the file it describes.
            const std::string file = rel.substr(0, rel.size() - kRepairStateSuffix.size());
            if (!options.repair || !incomplete.contains(file))
                fail("a kept state beside a file that is not incomplete: " + rel);
            if (!load_repair_state(out / file, listed.at(file)))
                fail("a kept state that does not load: " + rel);
            continue;
        }
        if (it == listed.end()) {
            if (rel == "x" && kind == "3") continue;  // the old file, untouched
            fail("a file that was not finished: " + rel);
        }
        if (kind != std::to_string(it->second))
            fail("size of " + rel + " is " + kind + ", listed " + std::to_string(it->second));
        listed.erase(it);
    }
    if (!listed.empty()) fail("listed but not in the folder: " + listed.begin()->first);

    const std::map<std::string, std::string> expected_root = {
        {"out", "dir"},
        {"outside", "dir"},
        {"outside/keep", "4"},
        {"rec.ts", std::to_string(fs::file_size(root / "rec.ts"))}};
    if (entries(root, out) != expected_root)
        fail("something was written outside the output folder");
    return 0;
}
