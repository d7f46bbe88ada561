#pragma once
// The records of a trace file (spans, events, tool and progress snapshots, metadata values) and their
// one byte form: each record is a single MessagePack map keyed by field name.  Encoding is canonical
// (declaration order, shortest integers, floats always as float 64); decoding is lenient (maps or
// arrays, keys by name, bin name or index) and fails with a message.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane::trace {

struct MetaValue;

// A map from text to MetaValue with unique keys kept in ascending order of their UTF-8 bytes.
class MetaMap {
public:
    using Entry = std::pair<std::string, MetaValue>;
    // Inserts or replaces the value under `key`.
    void insert(std::string key, MetaValue value);
    const MetaValue* find(std::string_view key) const;
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const MetaMap&) const = default;

private:
    std::vector<Entry> entries_;
};

// Variant index order is part of the byte form: F64, I64, U32, Bool, Str, List, Map.
struct MetaValue {
    enum Kind : std::uint8_t { F64 = 0, I64, U32, Bool, Str, List, Map };
    std::variant<double, std::int64_t, std::uint32_t, bool, std::string, std::vector<MetaValue>, MetaMap> value;

    // Defined beside the codec, so that a unit naming these records does not build the variant's
    // alternatives unless it makes one.
    static MetaValue f64(double v);
    static MetaValue i64(std::int64_t v);
    static MetaValue u32(std::uint32_t v);
    static MetaValue boolean(bool v);
    static MetaValue str(std::string v);
    static MetaValue list(std::vector<MetaValue> v);
    static MetaValue map(MetaMap v);

    template <std::size_t I, class V>
    static MetaValue make(V&& v) {
        MetaValue m;
        m.value.template emplace<I>(std::forward<V>(v));
        return m;
    }

    Kind kind() const { return static_cast<Kind>(value.index()); }
    bool operator==(const MetaValue&) const = default;
};

// Record kinds.
inline constexpr std::uint8_t k_span_open = 10;
inline constexpr std::uint8_t k_span_close = 11;
inline constexpr std::uint8_t k_event_init = 12;
inline constexpr std::uint8_t k_event_move = 13;
inline constexpr std::uint8_t k_event_resume = 14;
inline constexpr std::uint8_t k_event_exit = 15;

struct ToolSnapshot {
    double pos_x = 0, pos_y = 0, pos_z = 0;
    double heading = 0;
    double prev_x = 0, prev_y = 0, prev_z = 0;
    bool operator==(const ToolSnapshot&) const = default;
};

struct ProgressSnapshot {
    std::uint32_t step_idx = 0;
    std::uint32_t ops_len = 0;
    std::uint8_t status = 0;
    bool operator==(const ProgressSnapshot&) const = default;
};

struct TraceEvent {
    std::uint8_t kind = k_event_init;
    std::uint32_t seq = 0;
    std::uint32_t span = 0;
    std::string source;
    std::optional<std::uint8_t> move_kind;
    std::optional<ToolSnapshot> tool;
    std::optional<ProgressSnapshot> progress;
    std::optional<MetaMap> meta;
    bool operator==(const TraceEvent&) const = default;
};

struct SpanRecord {
    std::uint8_t kind = k_span_open;
    std::uint32_t id = 0;
    std::uint32_t parent = 0;
    std::string source;
    std::string label;
    std::optional<MetaMap> attrs;
    bool operator==(const SpanRecord&) const = default;
};

// Nesting level (the record's own map is level 1) at which decoding gives up.
inline constexpr int k_decode_depth_limit = 1024;

template <class T>
using EncodeResult = std::expected<T, std::string>;

// Appends the canonical encoding of one record to `out`.  Metadata nested as deep as the decoder's
// limit fails with "depth limit exceeded" (what is appended then is incomplete).
EncodeResult<void> encode_into(std::vector<std::uint8_t>& out, const TraceEvent& e);
EncodeResult<void> encode_into(std::vector<std::uint8_t>& out, const SpanRecord& s);
EncodeResult<std::vector<std::uint8_t>> encode(const TraceEvent& e);
EncodeResult<std::vector<std::uint8_t>> encode(const SpanRecord& s);

// Decodes the one record at the start of `bytes` (anything after it is ignored).
std::expected<TraceEvent, std::string> decode_trace_event(std::span<const std::uint8_t> bytes);
std::expected<SpanRecord, std::string> decode_span_record(std::span<const std::uint8_t> bytes);
// Reads only the `kind` of a record, walking (and checking) the rest.
std::expected<std::uint8_t, std::string> decode_kind(std::span<const std::uint8_t> bytes);

// Whether `bytes` are well-formed UTF-8.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);

}  // namespace kelvane::trace
