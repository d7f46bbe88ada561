#pragma once
// Reading a trace file: the whole file into memory, the header and the length-prefixed records checked
// against the bytes actually present, then each record decoded (kind first) and the spans linked into a
// tree by their parent ids.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_types.hpp"

namespace kelvane::trace {

struct TraceReadError {
    enum class Kind : std::uint8_t {
        Os,      // the file could not be read, is cut short or is no trace file (OSError)
        Decode,  // a record does not decode (ValueError)
    };
    Kind kind;
    std::string message;
    bool operator==(const TraceReadError&) const = default;
};

// The file's bytes with the position of each counted record.
struct TraceFileData {
    std::uint16_t version = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> bytes;
    struct Slice {
        std::size_t offset;
        std::uint32_t length;
    };
    std::vector<Slice> records;

    std::span<const std::uint8_t> record(std::size_t i) const {
        return {bytes.data() + records[i].offset, records[i].length};
    }
};

// A decoded trace: the opened spans and the events in file order, each span's child spans and events
// as positions in those lists.
struct Trace {
    std::uint16_t version = 0;
    std::vector<SpanRecord> spans;
    std::vector<TraceEvent> events;
    std::vector<std::vector<std::uint32_t>> span_children;
    std::vector<std::vector<std::uint32_t>> span_events;
};

// Splits file bytes into records; errors are all of kind Os.
std::expected<TraceFileData, TraceReadError> parse_trace_bytes(std::vector<std::uint8_t> bytes);
std::expected<TraceFileData, TraceReadError> read_trace_file(const std::string& path);
// Decodes the records and links spans, children and events.
std::expected<Trace, TraceReadError> decode_trace(const TraceFileData& data);
std::expected<Trace, TraceReadError> read_trace(const std::string& path);

// One point of the toolpath: a Move event's tool position and its move kind (none for travel).
struct ToolpathPoint {
    double x = 0.0, y = 0.0;
    std::optional<std::uint8_t> move_kind;
    bool operator==(const ToolpathPoint&) const = default;
};
// The tool positions of the Move events that carry a tool snapshot, in file order; only those of span
// id `span` when given.
std::vector<ToolpathPoint> toolpath(const Trace& t, std::optional<std::uint32_t> span);
// Position of the root span: the first span whose parent is 0.
std::optional<std::size_t> root_span(const Trace& t);
// The distinct source names of all spans, then all events, in the order first seen.
std::vector<std::string_view> sources(const Trace& t);

}  // namespace kelvane::trace
