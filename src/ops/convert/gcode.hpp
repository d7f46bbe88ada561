#pragma once
// The G-code encoder: one pass over an Ops under a dialect and an encoding context, giving the text and
// the maps between commands and output lines.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/convert/encode_context.hpp"
#include "ops/convert/gcode_dialect.hpp"

namespace kelvane::ops::convert {

// The lines one command produced: the first line's index and their number (a command that wrote
// nothing: the line count at that moment and 0).
struct OpLineRange {
    std::int32_t start = 0;
    std::int32_t count = 0;
    bool operator==(const OpLineRange&) const = default;
};

// A line is a physical line of `text`: a line feed, a carriage return or the pair CR LF ends it, so an
// item holding line breaks counts one line per break.  Every line ends with a line feed, except that a
// final empty line loses its line feed (it still counts in both maps).
struct EncodeResult {
    std::string text;
    std::vector<OpLineRange> op_to_machine_code;  // one per command
    std::vector<std::int64_t> machine_code_to_op;  // one per line; -1: no command
    bool operator==(const EncodeResult&) const = default;
};

// Buffers of the caller's that the output is written into (so it need not be copied out of the result).
// The text goes to [data, data + size) when `data` is set: when the whole text ends up there, `used` is
// its length and the result's `text` is empty; a text that outgrows the room moves to the result's
// `text` and `used` stays empty.  The bytes past `used` are left as they were or hold scrap.
// When `ranges` is set (one entry per command), the commands' line ranges are written there instead
// of the result's op_to_machine_code, the line owners are not made (machine_code_to_op stays empty:
// they follow from the ranges, see pack_owners_of_ranges) and `lines` is the line count.  `ascii` says
// the text left in the room is all ASCII, as an encoding in stretches finds while each is fresh in
// cache (false: not known).
struct TextRoom {
    char* data = nullptr;
    std::size_t size = 0;
    std::optional<std::size_t> used;
    OpLineRange* ranges = nullptr;
    std::uint64_t lines = 0;
    bool ascii = false;
};

// The room the encoder starts with for `commands` commands, and the one a TextRoom needs for a split
// encoding to write into it.
std::size_t gcode_text_room(std::size_t commands);

// Encodes every command in order; polls `callbacks.is_cancelled()` at commands 0, 1000, 2000, … and
// then returns "cancelled".  Out of memory throws std::bad_alloc.  Long jobs are encoded in stretches
// on the worker pool when it has four threads or more (encode_gcode_in_stretches), with the same result.
// With a `room` the text is written into it where it fits (see TextRoom).
Result<EncodeResult> encode_gcode(const Ops& ops, const GcodeDialectSpec& dialect,
                                  const EncodeContext& context,
                                  const callbacks::Callbacks& callbacks, TextRoom* room = nullptr);

// The same result encoded in stretches of `stretch` commands over the worker pool (0: one pass): the
// state before each stretch comes from a walk that writes nothing and polls `callbacks` on this
// thread, each stretch is written from its state, and the pieces are joined in order.  A `room` of at
// least gcode_text_room(commands) bytes is written in shares, one per stretch.
Result<EncodeResult> encode_gcode_in_stretches(const Ops& ops, const GcodeDialectSpec& dialect,
                                               const EncodeContext& context,
                                               const callbacks::Callbacks& callbacks, std::size_t stretch,
                                               TextRoom* room = nullptr);

// The encoder spec: the context arrives as JSON and is read at every encode.
struct GcodeSpec {
    GcodeDialectSpec dialect;
    std::string context_json;

    // Progress "gcode: parse context" (0.0), "gcode: encode" (0.5), "gcode: done" (1.0); a context that
    // does not read gives "failed to deserialise encode context: " and the reader's message.
    Result<EncodeResult> encode(const Ops& ops, const callbacks::Callbacks& callbacks) const;
    bool operator==(const GcodeSpec&) const = default;
};

// Whether both line maps fit signed 32-bit entries: every first line is at most the line count and every
// owner is below the command count, so both counts must stay below 2^31.
constexpr bool line_maps_fit_int32(std::uint64_t line_count, std::uint64_t command_count) {
    constexpr std::uint64_t limit = std::uint64_t{1} << 31;
    return line_count < limit && command_count < limit;
}

// Little-endian signed 32-bit packing of the maps: 8 bytes per command (start, count) and 4 per line
// (the owner, -1 for none).  `out` holds at least 8 × ranges and 4 × owners bytes.  Callers check
// line_maps_fit_int32 first.
void pack_op_to_machine_code(const std::vector<OpLineRange>& ranges, std::uint8_t* out);
void pack_machine_code_to_op(const std::vector<std::int64_t>& owners, std::uint8_t* out);
// The same for entries [from, to), written at their own place in `out` (so pieces can be packed apart).
void pack_op_to_machine_code(std::span<const OpLineRange> ranges, std::size_t from, std::size_t to,
                             std::uint8_t* out);
void pack_machine_code_to_op(std::span<const std::int64_t> owners, std::size_t from, std::size_t to,
                             std::uint8_t* out);
// The owners of the lines of commands [from, to) packed as pack_machine_code_to_op packs them, from the
// commands' line ranges (each command owns the lines of its range; the ranges of an encoding follow
// one another from line 0), written at the lines' own place in `out` (4 × `lines` bytes; no line past
// them is written).
void pack_owners_of_ranges(std::span<const OpLineRange> ranges, std::size_t from, std::size_t to,
                           std::size_t lines, std::uint8_t* out);

// Whether the n bytes at p are all ASCII.
bool is_ascii(const char* p, std::size_t n);

}  // namespace kelvane::ops::convert
