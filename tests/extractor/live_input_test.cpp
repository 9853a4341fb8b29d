// SPDX-License-Identifier: GPL-3.0-or-later
// Live sources read through the packet reader: streams that arrive in pieces, a followed
// file and the ways it ends, waits that cancelling breaks, and the datagrams of UDP input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "broadcast/broadcast_record.h"
#include "extractor/datagram_payload.h"
#include "extractor/packet_reader.h"
#include "extractor/store_fakes.h"
#include "platform/file_handle.h"
#include "support/test_support.h"

namespace halvex {
namespace {

using namespace std::chrono_literals;
using test::as_bytes;
using test::pack_stream;
using test::TempDir;
using test::write_file;

using Packets = std::vector<std::string>;

// Takes packets until the reader waits or ends; the status that stopped it.
PacketReader::Status take_packets(PacketReader& reader, Packets& out) {
    TsPacket packet;
    for (;;) {
        const PacketReader::Status got = reader.next_packet(packet);
        if (got != PacketReader::Status::kPacket) return got;
        out.emplace_back(reinterpret_cast<const char*>(packet.data()), TsPacket::kSize);
    }
}

Packets packets_of_file(const std::filesystem::path& path) {
    PacketReader reader({path});
    Packets out;
    EXPECT_EQ(take_packets(reader, out), PacketReader::Status::kEnd);
    return out;
}

void append(const std::filesystem::path& path, std::string_view bytes) {
    FileHandle file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    ASSERT_TRUE(file.is_open());
    ASSERT_TRUE(file.write_all(as_bytes(bytes)));
}

// A stream that arrives in pieces of any size, even a few bytes, gives the packets of the
// same bytes read as a file, for every packet size: the stride is decided only when the
// bytes buffered decide it as the whole stream would, and a piece that ends inside a packet
// makes the reader wait, not end.
TEST(LiveInput, AStreamInPiecesGivesThePacketsOfTheFile) {
    for (const std::size_t size : {188u, 192u, 204u}) {
        SCOPED_TRACE(size);
        TempDir dir;
        PackOptions options;
        options.packet_size = size;
        options.filler = 1;
        options.garbage = 1000;
        const std::string stream = pack_stream(test::random_bytes(40000, size), options);
        write_file(dir / "rec.ts", stream);
        ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

        PacketReader reader({{SourceOrigin::Kind::kStream, dir / "fifo"}}, 0ms);
        Packets got;
        // Nothing written, and no writer yet: the reader waits.
        ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        FileHandle writer(::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(writer.is_open());
        std::size_t at = 0;
        for (const std::size_t piece : {7u, 300u, 1u, 900u, 4096u, 50000u, 65000u}) {
            const std::size_t n = std::min(piece, stream.size() - at);
            ASSERT_TRUE(writer.write_all(as_bytes(std::string_view(stream).substr(at, n))));
            at += n;
            ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        }
        while (at < stream.size()) {
            const std::size_t n = std::min<std::size_t>(60000, stream.size() - at);
            ASSERT_TRUE(writer.write_all(as_bytes(std::string_view(stream).substr(at, n))));
            at += n;
            ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        }
        writer = FileHandle();
        CancelSignal cancel;
        ASSERT_TRUE(reader.wait(cancel).ok());
        EXPECT_EQ(take_packets(reader, got), PacketReader::Status::kEnd);
        EXPECT_EQ(reader.stride(), size);
        EXPECT_EQ(got, packets_of_file(dir / "rec.ts"));
        EXPECT_EQ(reader.consumed(), stream.size());
        EXPECT_EQ(reader.input_end(), InputEnd::kEnd);
    }
}

// A followed file is read as it grows, and ends in one of four ways, each told apart.
TEST(LiveInput, AFollowedFileEndsTheWayItsWriterLeavesIt) {
    struct Case {
        const char* name;
        void (*act)(const std::filesystem::path& dir);
        InputEnd end;
    };
    const Case cases[] = {
        {"truncated", [](const auto& dir) { std::filesystem::resize_file(dir / "rec.ts", 100); },
         InputEnd::kTruncated},
        {"renamed over",
         [](const auto& dir) {
             write_file(dir / "new.ts", "x");
             std::filesystem::rename(dir / "new.ts", dir / "rec.ts");
         },
         InputEnd::kReplaced},
        {"removed", [](const auto& dir) { std::filesystem::remove(dir / "rec.ts"); },
         InputEnd::kReplaced},
        {"left alone", [](const auto&) {}, InputEnd::kIdle},
    };
    const std::string stream = pack_stream(test::random_bytes(100000, 5));
    const std::size_t half = stream.size() / 2 + 5;  // inside a packet
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir / "rec.ts", stream.substr(0, half));
        PacketReader reader({{SourceOrigin::Kind::kFollowedFile, dir / "rec.ts"}}, 400ms);
        CancelSignal cancel;
        Packets got;
        ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        append(dir / "rec.ts", stream.substr(half));
        ASSERT_TRUE(reader.wait(cancel).ok());
        ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        EXPECT_EQ(got.size(), stream.size() / TsPacket::kSize);

        c.act(dir.path());
        PacketReader::Status status = PacketReader::Status::kWait;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (status == PacketReader::Status::kWait &&
               std::chrono::steady_clock::now() < deadline) {
            ASSERT_TRUE(reader.wait(cancel).ok());
            status = take_packets(reader, got);
        }
        EXPECT_EQ(status, PacketReader::Status::kEnd);
        EXPECT_EQ(reader.input_end(), c.end);
        EXPECT_EQ(reader.consumed(), stream.size());
    }
}

// Cancelling wakes a wait that nothing else would end: a FIFO without a writer, and a
// followed file that does not grow, both without an idle limit.
TEST(LiveInput, CancellingWakesAWaitAtOnce) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "rec.ts", pack_stream("abc"));
    for (const SourceOrigin& origin :
         {SourceOrigin{SourceOrigin::Kind::kStream, dir / "fifo"},
          SourceOrigin{SourceOrigin::Kind::kFollowedFile, dir / "rec.ts"}}) {
        SCOPED_TRACE(origin.path.string());
        PacketReader reader({origin}, 0ms);
        Packets got;
        ASSERT_EQ(take_packets(reader, got), PacketReader::Status::kWait);
        CancelSignal cancel;
        auto waited = std::async(std::launch::async, [&] { return reader.wait(cancel).ok(); });
        EXPECT_EQ(waited.wait_for(200ms), std::future_status::timeout);
        cancel.request();
        ASSERT_EQ(waited.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(waited.get());
    }
}

// A session over live input: no total (total_bytes and percent 0), the PID chosen from the
// stream as it comes (here the second candidate), and the source announced before anything
// read from it.
TEST(LiveInput, ASessionOverAStreamHasNoTotalAndChoosesItsPidFromTheStream) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    PackOptions options;
    options.pid = 0x0102;
    options.filler = 3;
    const std::string body = test::random_bytes(3'000'000, 4);
    const std::string stream = pack_stream(record_bytes("a.bin", body), options);
    std::thread writer([&] {
        FileHandle fifo(::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC));
        for (std::size_t at = 0; at < stream.size(); at += 65536) {
            if (!fifo.write_all(as_bytes(std::string_view(stream).substr(at, 65536)))) break;
            std::this_thread::sleep_for(1ms);
        }
    });
    const auto events = test::run_session({dir / "fifo"}, dir / "out");
    writer.join();
    const auto types = test::event_types(events);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(types[0], "started");
    EXPECT_EQ(types[1], "sourceOpened");
    EXPECT_EQ(types[2], "fileStarted");
    const auto& started = std::get<event::Started>(events[0]);
    EXPECT_EQ(started.total_bytes, 0u);
    EXPECT_EQ(started.pid, 0x0102);
    for (const event::Progress& p : test::events_of<event::Progress>(events)) {
        EXPECT_EQ(p.total_bytes, 0u);
        EXPECT_EQ(p.percent, 0);
    }
    const event::Finished& f = test::finished_of(events);
    EXPECT_EQ(f.total_bytes_read, stream.size());
    ASSERT_EQ(f.files.size(), 1u);
    EXPECT_FALSE(f.files[0].truncated);
    EXPECT_TRUE(test::read_file(dir / "out/a.bin") == body);
}

std::vector<std::uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<std::uint8_t> out;
    for (int b : list) out.push_back(static_cast<std::uint8_t>(b));
    return out;
}

TEST(DatagramPayload, FindsTheTransportStreamInEitherForm) {
    std::vector<std::uint8_t> ts(188 * 7, 0xAB);
    for (std::size_t i = 0; i < ts.size(); i += 188) ts[i] = 0x47;
    // RTP: version 2, sequence 0x1234, payload type 33.
    const std::vector<std::uint8_t> rtp = bytes({0x80, 33, 0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 2});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> trailer;
        std::optional<std::uint16_t> sequence;
    };
    std::vector<std::uint8_t> csrc_and_extension = rtp;
    csrc_and_extension[0] = 0x80 | 0x10 | 2;  // an extension and two CSRCs
    for (int i = 0; i < 8; ++i) csrc_and_extension.push_back(9);
    for (int b : {0xBE, 0xDE, 0, 1, 7, 7, 7, 7})
        csrc_and_extension.push_back(static_cast<std::uint8_t>(b));
    std::vector<std::uint8_t> padded = rtp;
    padded[0] = 0x80 | 0x20;
    const Case cases[] = {
        {"plain", {}, {}, std::nullopt},
        {"RTP", rtp, {}, 0x1234},
        {"RTP with CSRCs and an extension", csrc_and_extension, {}, 0x1234},
        {"RTP with padding", padded, bytes({0, 0, 3}), 0x1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::uint8_t> datagram = c.header;
        datagram.insert(datagram.end(), ts.begin(), ts.end());
        datagram.insert(datagram.end(), c.trailer.begin(), c.trailer.end());
        const std::optional<DatagramPayload> payload = DatagramPayload::of(datagram);
        ASSERT_TRUE(payload);
        EXPECT_TRUE(std::equal(payload->ts.begin(), payload->ts.end(), ts.begin(), ts.end()));
        EXPECT_EQ(payload->rtp_sequence, c.sequence);
    }
    // Neither form, or an RTP header longer than the datagram.
    for (const auto& foreign : {bytes({}), bytes({0x12, 0x47}), bytes({0x80, 33, 0, 1}),
                                bytes({0x8F, 33, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x47})}) {
        EXPECT_FALSE(DatagramPayload::of(foreign));
    }
}

}  // namespace
}  // namespace halvex
