// SPDX-License-Identifier: GPL-3.0-or-later
#include "extractor/extraction_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <system_error>
#include <unordered_map>

#include "extractor/ac3_unwrapper.h"
#include "extractor/incomplete_leftovers.h"
#include "extractor/packet_filter.h"
#include "extractor/packet_reader.h"
#include "extractor/record_parser.h"
#include "extractor/service_pid.h"
#include "extractor/source_origin.h"
#include "platform/file_handle.h"
#include "platform/utf8.h"
#include "platform/working_file_names.h"

namespace halvex {

namespace {

class ForwardingDispatcher final : public EventDispatcher {
  public:
    explicit ForwardingDispatcher(std::function<void(const ExtractionEvent&)> sink)
        : sink_(std::move(sink)) {}
    void emit_event(const ExtractionEvent& event) override { sink_(event); }

  private:
    std::function<void(const ExtractionEvent&)> sink_;
};

using Clock = std::chrono::steady_clock;

std::uint64_t whole_ms(Clock::duration d) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// The packet loop and its counters; one per session, on the worker thread.
class Session {
  public:
    Session(std::vector<std::filesystem::path> sources, std::filesystem::path output_dir,
            std::uint16_t pid, ExtractionOptions options, EventDispatcher& out)
        : sources_(std::move(sources)),
          output_dir_(std::move(output_dir)),
          pid_(pid),
          options_(options),
          out_(out) {}

    // `origins`: the sources as read; live input's PID comes from the stream.
    InputReport run(const CancelSignal& cancel, std::vector<SourceOrigin> origins) {
        InputReport report;
        report.live = any_live(origins);
        std::uint64_t total_bytes = 0;
        if (!report.live) {
            for (const auto& source : sources_) {
                if (const Result<std::uint64_t> size = file_size_of(source)) total_bytes += *size;
            }
        }
        total_bytes_ = total_bytes;
        PacketReader reader(std::move(origins), options_.idle);
        if (report.live) pid_ = choose_pid(reader, cancel);
        out_.emit_event(
            event::Started{total_bytes, static_cast<std::uint32_t>(sources_.size()), pid_});
        // The sources opened while the PID was chosen come before what was read of them.
        emit_all(reader.take_pending_events());
        loop(reader, cancel);
        report.end = reader.input_end();
        report.udp = reader.udp_stats();
        return report;
    }

  private:
    // The most packets held back while the PID is chosen from live input.
    static constexpr std::size_t kLiveScanPackets = 50000;

    // Chooses the PID from the start of a live stream, keeping the packets read meanwhile
    // for the loop. Ends early at the end of the input, a read error or a cancel, which
    // the loop then meets.
    std::uint16_t choose_pid(PacketReader& reader, const CancelSignal& cancel) {
        ServicePidScan scan;
        TsPacket packet;
        while (!cancel.requested() && held_.size() < kLiveScanPackets * TsPacket::kSize) {
            const PacketReader::Status got = reader.next_packet(packet);
            if (got == PacketReader::Status::kWait) {
                if (!reader.wait(cancel)) break;
                continue;
            }
            if (got == PacketReader::Status::kSkipped) continue;
            if (got != PacketReader::Status::kPacket) break;
            held_.insert(held_.end(), packet.data(), packet.data() + TsPacket::kSize);
            scan.add(packet);
            if (scan.candidate_found()) break;
        }
        return scan.choice();
    }

    void loop(PacketReader& reader, const CancelSignal& cancel) {
        std::error_code ignored;
        std::filesystem::create_directories(output_dir_, ignored);
        RecordParser parser(output_dir_, open_part_file, options_);
        start_ = last_progress_ = Clock::now();

        TsPacket packet;
        ServiceState service;
        // The packets held back while the PID was chosen come first.
        for (std::size_t at = 0; at < held_.size(); at += TsPacket::kSize) {
            if (cancel.requested()) break;
            if (!take_packet(TsPacket(held_.data() + at), parser, reader, service)) return;
        }
        std::vector<std::uint8_t>().swap(held_);
        next_join_ = reader.source_begin(join_source_);
        for (;;) {
            if (cancel.requested()) {
                if (flush_unwrapper(parser)) end(parser, reader, /*cancelled=*/true);
                return;
            }
            const PacketReader::Status got = reader.next_packet(packet);
            if (reader.has_pending_events()) {
                if (!feed_staged(parser)) return;
                emit_all(reader.take_pending_events());
                next_join_ = reader.source_begin(join_source_);
            }
            if (got == PacketReader::Status::kPacket) {
                if (!take_packet(packet, parser, reader, service)) return;
                continue;
            }
            if (got == PacketReader::Status::kWait || got == PacketReader::Status::kSkipped) {
                // Everything held goes on before a wait, so that a record whose end has
                // come is completed now.
                if (!feed_staged(parser) || !progress_if_due(parser, reader.consumed())) return;
                if (got == PacketReader::Status::kSkipped || reader.wait(cancel)) continue;
                out_.emit_event(failed_event(reader.error()));
                return;
            }
            if (got == PacketReader::Status::kError) {
                if (feed_staged(parser)) out_.emit_event(failed_event(reader.error()));
                return;
            }
            if (flush_unwrapper(parser)) end(parser, reader, /*cancelled=*/false);
            return;
        }
    }

    // One packet through the filter into the stage. Returns false when an output error
    // ended the run ("failed" is then sent). The per-packet path: kept inline in the loop.
    [[gnu::always_inline]] bool take_packet(const TsPacket& packet, RecordParser& parser,
                                            const PacketReader& reader, ServiceState& service) {
        ++counters_.total_packets;
        // A packet of the next source. A recording cut into parts goes on across it; where
        // two recordings join, the counter jumps.
        if (reader.consumed() > next_join_) [[unlikely]] {
            next_join_ = reader.source_begin(++join_source_);
            crossed_ = true;
        }
        const std::optional<FilteredPayload> kept = filter_packet(packet, pid_, service, counters_);
        if (!kept) return true;
        if (kept->continuity_error && !take_gap(packet, parser, service)) return false;
        crossed_ = false;

        if (!kept->carried.empty() || kept->data_start || unwrapper_.holding()) [[unlikely]] {
            if (!unwrap(kept->carried, false, parser) ||
                !unwrap(kept->payload, kept->data_start, parser)) {
                return false;
            }
        } else {
            if (staged_ + kept->payload.size() > kStageSize && !feed_staged(parser)) return false;
            std::memcpy(stage_.get() + staged_, kept->payload.data(), kept->payload.size());
            staged_ += kept->payload.size();
        }
        // Reading the clock costs more than handling a packet, so it is read once every
        // few packets; progress then comes at most a few packets later.
        if (++since_clock_read_ == kPacketsPerClockRead) {
            since_clock_read_ = 0;
            if (!progress_if_due(parser, reader.consumed())) return false;
        }
        service.continuity.record(packet);
        return true;
    }

  private:
    // The service lost packets before `packet`, or another recording began: the parser must
    // see the gap exactly between the bytes around it. A join is no damage, but what was
    // being received is cut there all the same (the next recording may have been made at
    // any other time), and the new recording may wrap its data otherwise. Returns false when
    // an output error ended the run.
    bool take_gap(const TsPacket& packet, RecordParser& parser, const ServiceState& service) {
        if (!flush_unwrapper(parser)) return false;
        const ContinuityState& continuity = service.continuity;
        unsigned lost = (packet.continuity_counter() - continuity.last - 1) & 0x0F;
        // The counter came round: sixteen packets or more were flagged.
        if (lost == 0) lost = 16;
        if (crossed_) {
            --counters_.cc_discontinuities;
            ++counters_.source_joins;
            unwrapper_.restart();
            lost = 16;
        }
        parser.note_gap({lost}, events_);
        return true;
    }

    // Bytes through the AC-3 unwrapper into the stage; false when an output error ended the
    // run.
    bool unwrap(std::span<const std::uint8_t> bytes, bool data_start, RecordParser& parser) {
        if (bytes.empty() && !data_start) return true;
        StageSink sink(*this, parser);
        unwrapper_.take(bytes, data_start, sink);
        return sink.ok;
    }

    // Everything the unwrapper holds into the stage, then to the parser.
    bool flush_unwrapper(RecordParser& parser) {
        StageSink sink(*this, parser);
        unwrapper_.flush(sink);
        return sink.ok && feed_staged(parser);
    }

    // Stages bytes of any length, giving the parser a full stage whenever it fills.
    bool stage(std::span<const std::uint8_t> bytes, RecordParser& parser) {
        while (!bytes.empty()) {
            if (staged_ == kStageSize && !feed_staged(parser)) return false;
            const std::size_t take = std::min(bytes.size(), kStageSize - staged_);
            std::memcpy(stage_.get() + staged_, bytes.data(), take);
            staged_ += take;
            bytes = bytes.subspan(take);
        }
        return true;
    }

    class StageSink final : public ByteSink {
      public:
        StageSink(Session& session, RecordParser& parser) : session_(session), parser_(parser) {}
        void put(std::span<const std::uint8_t> bytes) override {
            if (ok) ok = session_.stage(bytes, parser_);
        }
        bool ok = true;

      private:
        Session& session_;
        RecordParser& parser_;
    };

    // Sends progress when the last was at least 250 ms ago and bytes have been taken since,
    // after giving the parser what is staged. Returns false when an output error ended the
    // run ("failed" is then sent).
    bool progress_if_due(RecordParser& parser, std::uint64_t consumed) {
        const Clock::time_point now = Clock::now();
        if (whole_ms(now - last_progress_) <= 249 || consumed <= last_progress_bytes_) return true;
        if (!feed_staged(parser)) return false;
        emit_progress(now, consumed);
        return true;
    }

    // Ends the run with an output error. A file that could not be written for lack of space
    // leaves no part file on the full drive (it holds nothing a later run could use), and
    // the event tells how large that file is, as its record declared it.
    void fail_output(const Error& error) {
        event::Failed failed = failed_event(error);
        if ((failed.code == "ENOSPC" || failed.code == "EDQUOT") && !error.path.empty()) {
            std::filesystem::path part = error.path;
            part += kPartSuffix;
            std::error_code ignored;
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(part, ignored))) {
                std::filesystem::remove(part, ignored);
            }
            if (const auto size = declared_sizes_.find(error.path.native());
                size != declared_sizes_.end()) {
                failed.needed_bytes = size->second;
            }
        }
        out_.emit_event(failed);
    }

    void emit_all(const EventList& events) {
        for (const ExtractionEvent& e : events) {
            // The size each file declared, for an output error to say what it needed.
            if (const auto* started = std::get_if<event::FileStarted>(&e)) {
                declared_sizes_.insert_or_assign((output_dir_ / started->name).native(),
                                                 started->expected_size);
            }
            out_.emit_event(e);
        }
    }

    // Gives the parser the staged payload and sends the events it produced. Returns false
    // when an output error ended the run ("failed" is then sent).
    bool feed_staged(RecordParser& parser) {
        if (staged_ > 0) {
            parser.feed({stage_.get(), staged_}, events_);
            staged_ = 0;
        }
        if (!events_.empty()) {
            emit_all(events_);
            events_.clear();
        }
        if (parser.has_fatal_error()) {
            fail_output(*parser.take_fatal_error());
            return false;
        }
        return true;
    }

    void emit_progress(Clock::time_point now, std::uint64_t bytes_read) {
        const Clock::duration since = now - last_progress_;
        const double secs = seconds(since);
        event::Progress p;
        p.bytes_read = bytes_read;
        p.total_bytes = total_bytes_;
        p.mbps = secs > 0 ? static_cast<double>(bytes_read - last_progress_bytes_) / 1e6 / secs : 0;
        p.percent = total_bytes_ == 0
                        ? 0
                        : static_cast<double>(bytes_read) / static_cast<double>(total_bytes_) * 100;
        out_.emit_event(p);
        last_progress_ = now;
        last_progress_bytes_ = bytes_read;
    }

    // End of input or cancellation: finish the parser and report.
    void end(RecordParser& parser, const PacketReader& reader, bool cancelled) {
        FinishSummary summary = parser.finish();
        if (summary.fatal_error) {
            fail_output(*summary.fatal_error);
            return;
        }
        event::Finished f;
        f.files = std::move(summary.finished_files);
        f.end_state = cancelled ? EndState::kCancelled : summary.end_state;
        for (const std::size_t index : reader.sources_without_stream()) {
            f.not_recordings.push_back(path_text(sources_[index]));
        }
        for (const std::size_t index : reader.empty_sources()) {
            f.empty_sources.push_back(path_text(sources_[index]));
        }
        const auto incomplete = static_cast<std::size_t>(std::count_if(
            f.files.begin(), f.files.end(), [](const ExtractedFile& e) { return e.truncated; }));
        f.outcome = decide_run_outcome(cancelled, !f.not_recordings.empty(),
                                       !f.empty_sources.empty(), f.files.size(), incomplete);
        if (!cancelled && reader.input_end() == InputEnd::kIdle) {
            f.idle_stop_ms = static_cast<std::uint64_t>(options_.idle.count());
        }
        f.total_bytes_read = reader.consumed();
        f.elapsed_ms = whole_ms(Clock::now() - start_);
        f.earlier_incomplete = incomplete_leftovers(output_dir_, f.files);
        SessionCounters& totals = f;
        totals = counters_;
        totals += summary.counters;
        out_.emit_event(std::move(f));
    }

    std::vector<std::filesystem::path> sources_;
    std::filesystem::path output_dir_;
    std::uint16_t pid_;
    ExtractionOptions options_;
    // Packets read while the PID was chosen from live input, for the loop to take first.
    std::vector<std::uint8_t> held_;
    EventDispatcher& out_;
    std::uint64_t total_bytes_ = 0;
    Clock::time_point start_;
    Clock::time_point last_progress_;
    std::uint64_t last_progress_bytes_ = 0;
    SessionCounters counters_;  // the packets read, and the packet filter's counts
    // The declared size of every file begun, by its output path.
    std::unordered_map<std::string, std::uint64_t> declared_sizes_;
    static constexpr unsigned kPacketsPerClockRead = 64;
    unsigned since_clock_read_ = 0;
    // Service payload waiting for the parser: it is fed in large blocks, and before anything
    // that must come after it in order (a gap, progress, reader events, the end).
    static constexpr std::size_t kStageSize = 64 * 1024;
    std::unique_ptr<std::uint8_t[]> stage_ =
        std::make_unique_for_overwrite<std::uint8_t[]>(kStageSize);
    std::size_t staged_ = 0;
    Ac3Unwrapper unwrapper_;
    // The next source to begin, and where in the stream it does (see take_packet).
    std::size_t join_source_ = 1;
    std::uint64_t next_join_ = UINT64_MAX;
    bool crossed_ = false;  // a source began after the last service packet taken
    EventList events_;
};

}  // namespace

DispatcherFactory forward_events_to(std::function<void(const ExtractionEvent&)> sink) {
    return [sink = std::move(sink)](const SessionStart&) -> std::unique_ptr<EventDispatcher> {
        return std::make_unique<ForwardingDispatcher>(sink);
    };
}

std::uint64_t unix_time_ms() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    if (since_epoch.count() < 0) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

InputReport run_extraction(std::vector<std::filesystem::path> sources,
                           std::filesystem::path output_dir, const CancelSignal& cancel,
                           const DispatcherFactory& dispatcher, ExtractionOptions options) {
    std::vector<SourceOrigin> origins = SourceOrigin::of(sources, options.follow);
    // Live input is read once, as it comes: its PID is chosen from the stream.
    const std::uint16_t pid = any_live(origins) ? kPrimaryServicePid : detect_service_pid(sources);
    SessionStart start;
    start.started_unix_ms = unix_time_ms();
    start.session_id = "session-" + std::to_string(start.started_unix_ms);
    start.output_dir = output_dir;
    std::unique_ptr<EventDispatcher> out = dispatcher(start);
    if (sources.empty()) {
        out->emit_event(failed_event(Error{"No source files provided", 0, {}, {}, "NO_SOURCES"}));
        return {};
    }
    return Session(std::move(sources), std::move(output_dir), pid, options, *out)
        .run(cancel, std::move(origins));
}

}  // namespace halvex
