#include "extractor/record_parser.h"

namespace halvex {

RecordParser::RecordParser(std::filesystem::path output_dir) : output_dir_(std::move(output_dir)) {}

void RecordParser::feed(std::span<const std::uint8_t> bytes, EventList&) {
    magics_found_ += scanner_.count(bytes);
}

FinishSummary RecordParser::finish() {
    FinishSummary summary;
    summary.magics_found = magics_found_;
    summary.end_state = "clean";
    return summary;
}

}  // namespace halvex
