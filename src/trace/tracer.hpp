#pragma once
// The trace writer: a 12-byte header ("KLVN", version 3, reserved 0, record count) followed by
// length-prefixed records, written through a 1 MiB buffer.  The count is patched in when the
// file is finished, or when the tracer is released unfinished.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "trace/trace_types.hpp"

namespace kelvane::trace {

inline constexpr std::uint16_t k_trace_version = 3;
inline constexpr std::size_t k_trace_header_size = 12;
inline constexpr std::size_t k_trace_buffer_size = std::size_t{1} << 20;

// Why a trace file could not be created, written or finished; the text names the system's error as
// "<description> (os error <n>)".  At the Python boundary it becomes an OSError with this text.
struct TraceError {
    std::string message;
    bool operator==(const TraceError&) const = default;
};

template <class T>
using TraceResult = std::expected<T, TraceError>;

class Tracer {
public:
    // A disabled tracer: every operation does nothing and `enter` returns 0.
    Tracer();
    // Creates (or truncates) the file and writes the header into the buffer.
    static TraceResult<Tracer> open(const std::string& path);

    Tracer(Tracer&&) noexcept;
    Tracer& operator=(Tracer&&) noexcept;
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;
    // Releasing an unfinished tracer patches the count of the records completely written, then closes.
    ~Tracer();

    bool enabled() const { return inner_ != nullptr; }

    // Opens a span and returns its id (1, 2, 3, ... in call order).
    TraceResult<std::uint32_t> enter(std::uint32_t parent, std::string_view source, std::string_view label,
                                     std::optional<MetaMap> attrs = std::nullopt);
    TraceResult<void> exit(std::uint32_t span, std::string_view source);
    TraceResult<void> init(std::uint32_t span, std::string_view source, const ToolSnapshot& tool,
                           const ProgressSnapshot& progress, std::optional<MetaMap> meta = std::nullopt);
    TraceResult<void> move_point(std::uint32_t span, std::string_view source, std::uint8_t move_kind,
                                 const ToolSnapshot& tool, std::optional<ProgressSnapshot> progress = std::nullopt,
                                 std::optional<MetaMap> meta = std::nullopt);
    TraceResult<void> event(std::uint32_t span, std::string_view source, std::uint8_t kind,
                            std::optional<ToolSnapshot> tool = std::nullopt,
                            std::optional<ProgressSnapshot> progress = std::nullopt,
                            std::optional<MetaMap> meta = std::nullopt);
    // Flushes, writes the record count at byte 8 and flushes again.  A second call does nothing;
    // operations after a successful finish do nothing either.
    TraceResult<void> finish();

    // Records completely written so far (0 when disabled).
    std::uint32_t record_count() const;

    struct Inner;

private:
    std::unique_ptr<Inner> inner_;
};

}  // namespace kelvane::trace
