// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/packet_reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/test_support.h"

namespace halvex {
namespace {

using test::pack_stream;
using test::TempDir;
using test::write_file;

struct ReadAll {
    std::vector<std::array<std::uint8_t, TsPacket::kSize>> packets;
    std::uint64_t consumed = 0;
    std::optional<Error> error;
    EventList events;
    std::vector<std::size_t> without_stream;
    std::vector<std::size_t> empty;
    int skips = 0;  // kSkipped statuses on the way
};

ReadAll read_all(std::vector<std::filesystem::path> sources) {
    ReadAll out;
    PacketReader reader(std::move(sources));
    TsPacket packet;
    for (;;) {
        const PacketReader::Status got = reader.next_packet(packet);
        for (auto& e : reader.take_pending_events()) out.events.push_back(std::move(e));
        if (got == PacketReader::Status::kError) {
            out.error = reader.error();
            break;
        }
        if (got == PacketReader::Status::kEnd) break;
        if (got == PacketReader::Status::kSkipped) {
            ++out.skips;
            continue;
        }
        std::array<std::uint8_t, TsPacket::kSize> copy;
        std::copy(packet.data(), packet.data() + TsPacket::kSize, copy.begin());
        out.packets.push_back(copy);
    }
    out.consumed = reader.consumed();
    out.without_stream = reader.sources_without_stream();
    out.empty = reader.empty_sources();
    return out;
}

TEST(PacketReader, ReadsEveryPacketSizeWhole) {
    const std::string payload = test::random_bytes(50000, 1);
    for (std::size_t size : {188u, 192u, 204u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        PackOptions options;
        options.packet_size = size;
        options.filler = 1;
        const std::string stream = pack_stream(payload, options);
        write_file(dir / "rec.ts", stream);

        PacketReader reader({dir / "rec.ts"});
        TsPacket packet;
        std::uint64_t packets = 0;
        while (reader.next_packet(packet) == PacketReader::Status::kPacket) {
            EXPECT_EQ(packet[0], 0x47);
            ++packets;
        }
        EXPECT_EQ(reader.stride(), size);
        EXPECT_EQ(packets, stream.size() / size);
        EXPECT_EQ(reader.consumed(), stream.size());
    }
}

TEST(PacketReader, SkipsLeadingGarbageAndCountsTheTail) {
    TempDir dir;
    PackOptions options;
    const std::string clean = pack_stream(test::random_bytes(20000, 2), options);
    std::string garbage(1000, '\x11');
    garbage[500] = 0x47;  // a false sync byte without a successor
    write_file(dir / "rec.ts", garbage + clean + std::string(100, '\x22'));

    const ReadAll r = read_all({dir / "rec.ts"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.packets.size(), clean.size() / 188);
    EXPECT_EQ(r.consumed, garbage.size() + clean.size() + 100);
}

TEST(PacketReader, RegainsSyncAfterACorruptedSyncByte) {
    TempDir dir;
    std::string stream = pack_stream(test::random_bytes(30000, 3));
    const std::size_t packets = stream.size() / 188;
    stream[188 * 50] = 0x00;
    write_file(dir / "rec.ts", stream);

    const ReadAll r = read_all({dir / "rec.ts"});
    EXPECT_EQ(r.packets.size(), packets - 1);
    EXPECT_EQ(r.consumed, stream.size());
}

// Cut inside a packet of a short stream, and where the second source begins with little
// room left in the 512 KiB window, so that it is read through the small-read buffer.
TEST(PacketReader, SourcesAreOneStreamEvenInsideAPacket) {
    struct Case {
        std::size_t payload;
        std::size_t cut;
    };
    for (const Case c : {Case{40000, 188 * 30 + 77}, Case{1200000, 500000}}) {
        SCOPED_TRACE(c.cut);
        TempDir dir;
        const std::string stream = pack_stream(test::random_bytes(c.payload, 4));
        write_file(dir / "a.ts", stream.substr(0, c.cut));
        write_file(dir / "b.ts", stream.substr(c.cut));

        const ReadAll r = read_all({dir / "a.ts", dir / "b.ts"});
        ASSERT_EQ(r.packets.size(), stream.size() / 188);
        for (std::size_t i = 0; i < r.packets.size(); ++i) {
            ASSERT_EQ(std::memcmp(r.packets[i].data(), stream.data() + 188 * i, 188), 0) << i;
        }
        EXPECT_EQ(r.consumed, stream.size());
        ASSERT_EQ(r.events.size(), 2u);
        const auto& second = std::get<event::SourceOpened>(r.events[1]);
        EXPECT_EQ(second.index, 1u);
        EXPECT_EQ(second.total, 2u);
        EXPECT_EQ(second.size, stream.size() - c.cut);
    }
}

// Sources are announced by the refill whose 512 KiB window reaches them: here the window
// is refilled when fewer than two packets remain in it, after packet 2787 (523,956 bytes),
// and the new window reaches into the second source.
TEST(PacketReader, AnnouncesASourceWhenTheWindowReachesIt) {
    TempDir dir;
    const std::string stream = pack_stream(test::random_bytes(1200000, 7));
    const std::size_t first = 188 * 3191;
    write_file(dir / "a.ts", stream.substr(0, first));
    write_file(dir / "b.ts", stream.substr(first));

    PacketReader reader({dir / "a.ts", dir / "b.ts"});
    TsPacket packet;
    std::vector<std::uint64_t> announced_after;  // packets delivered before each announcement
    std::uint64_t packets = 0;
    while (reader.next_packet(packet) == PacketReader::Status::kPacket) {
        for (std::size_t i = 0, n = reader.take_pending_events().size(); i < n; ++i) {
            announced_after.push_back(packets);
        }
        ++packets;
    }
    EXPECT_EQ(announced_after, (std::vector<std::uint64_t>{0, 2787}));
}

// Consumed whole; a long stretch without sync hands control back after every working
// buffer's worth, so that a caller can see a cancel while an endless one goes by.
TEST(PacketReader, InputWithoutPacketsIsConsumedWhole) {
    TempDir dir;
    write_file(dir / "empty.ts", "");
    write_file(dir / "nosync.ts", std::string(100000, '\x00'));
    write_file(dir / "garbage.ts", test::random_bytes(300000, 5));
    write_file(dir / "zeros.ts", std::string(5 * PacketReader::kWorkingBufferSize + 7, '\x00'));
    const std::pair<const char*, int> cases[] = {
        {"empty.ts", 0}, {"nosync.ts", 0}, {"garbage.ts", 0}, {"zeros.ts", 5}};
    for (const auto& [name, skips] : cases) {
        SCOPED_TRACE(name);
        const ReadAll r = read_all({dir / name});
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.consumed, std::filesystem::file_size(dir / name));
        EXPECT_EQ(r.events.size(), 1u);
        EXPECT_EQ(r.skips, skips);
    }
}

TEST(PacketReader, OpenAndReadErrorsCarryTheSystemText) {
    TempDir dir;
    write_file(dir / "good.ts", pack_stream("abc"));
    std::filesystem::create_directory(dir / "folder.ts");
    struct Case {
        std::vector<std::filesystem::path> sources;
        std::string error;
        int code;
        std::filesystem::path path;  // the source the error concerns
        std::size_t announced;
    };
    const Case cases[] = {
        {{dir / "missing.ts", dir / "good.ts"},
         "No such file or directory (os error 2)",
         ENOENT,
         dir / "missing.ts",
         1},
        {{dir / "good.ts", dir / "missing.ts", dir / "good.ts"},
         "No such file or directory (os error 2)",
         ENOENT,
         dir / "missing.ts",
         2},
        {{dir / "good.ts", dir / "folder.ts"},
         "\"" + (dir / "folder.ts").string() +
             "\" is a folder, not a recording: choose the recordings in it",
         EISDIR,
         dir / "folder.ts",
         2},
    };
    for (const Case& c : cases) {
        const ReadAll r = read_all(c.sources);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->message, c.error);
        EXPECT_EQ(r.error->code, c.code);
        EXPECT_EQ(r.error->path, c.path);
        EXPECT_EQ(r.events.size(), c.announced);
    }
}

// A source holds a transport stream when a run of packets in sync covers some of its
// bytes, also a run that began in the source before it; empty files, text and random bytes
// (which fall into sync for a packet or two now and then) hold none.
TEST(PacketReader, TellsTheSourcesThatHoldNoTransportStream) {
    TempDir dir;
    const std::string stream = pack_stream(test::random_bytes(40000, 8));
    write_file(dir / "rec.ts", stream);
    write_file(dir / "head.ts", stream.substr(0, stream.size() - 100));
    write_file(dir / "tail.ts", stream.substr(stream.size() - 100));  // less than a packet
    write_file(dir / "empty.ts", "");
    std::string notes;
    while (notes.size() < 200000) notes += "Got the GPS log. Go to G-7, then 'GGG' again.\n";
    write_file(dir / "notes.ts", notes);
    // Sync bytes a stride apart in pairs, as random data has them: one false packet each.
    std::string pairs = test::random_bytes(400000, 9);
    for (char& c : pairs) c = c == 0x47 ? '\x46' : c;
    for (std::size_t at = 1000; at + 188 < pairs.size(); at += 5000)
        pairs[at] = pairs[at + 188] = 0x47;
    write_file(dir / "pairs.ts", pairs);
    write_file(dir / "random.ts", test::random_bytes(2'000'000, 10));
    // Four packets in a row are not yet a stream.
    write_file(dir / "short.ts", pack_stream("x").substr(0, 4 * 188));

    // An empty source is told apart: it holds nothing at all.
    struct Case {
        std::vector<std::string> sources;
        std::vector<std::size_t> without_stream;
        std::vector<std::size_t> empty = {};
    };
    const Case cases[] = {
        {{"rec.ts"}, {}},
        {{"head.ts", "tail.ts"}, {}},
        {{"empty.ts"}, {}, {0}},
        {{"notes.ts"}, {0}},
        {{"pairs.ts"}, {0}},
        {{"random.ts"}, {0}},
        {{"short.ts"}, {0}},
        {{"empty.ts", "rec.ts", "notes.ts"}, {2}, {0}},
        {{"random.ts", "rec.ts", "empty.ts", "rec.ts"}, {0}, {2}},
    };
    for (const Case& c : cases) {
        std::vector<std::filesystem::path> sources;
        for (const std::string& name : c.sources) sources.push_back(dir / name);
        SCOPED_TRACE(testing::PrintToString(c.sources));
        const ReadAll r = read_all(sources);
        EXPECT_FALSE(r.error);
        EXPECT_EQ(r.without_stream, c.without_stream);
        EXPECT_EQ(r.empty, c.empty);
    }

    // A source whose bytes the reader has not all taken is not judged yet.
    PacketReader reader({dir / "random.ts", dir / "empty.ts"});
    TsPacket packet;
    ASSERT_EQ(reader.next_packet(packet), PacketReader::Status::kPacket);
    EXPECT_LT(reader.consumed(), 2'000'000u);
    EXPECT_EQ(reader.sources_without_stream(), std::vector<std::size_t>{});
}

}  // namespace
}  // namespace halvex
