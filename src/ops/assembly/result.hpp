#pragma once
// What a generator function hands back: the Ops, the poses at both ends of the path and the trace the
// assembly recorded, with the writing of that trace as a trace file.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/types.hpp"
#include "trace/trace_types.hpp"
#include "trace/tracer.hpp"

namespace kelvane::ops::assembly {

using trace::MetaMap;

// One recorded trace event; `kind` is the trace format's event code (12 init, 13 move, 14 resume,
// 15 exit; others pass through), `move_kind` a trace::MoveKind code.
struct TraceEventData {
    std::optional<trace::ToolSnapshot> tool;
    std::optional<MetaMap> meta;
    std::optional<trace::ProgressSnapshot> progress;
    std::uint8_t kind = trace::k_event_move;
    std::optional<std::uint8_t> move_kind;
    bool operator==(const TraceEventData&) const = default;
};

struct AssemblyResult {
    std::optional<MetaMap> meta;
    std::vector<TraceEventData> events;
    Ops ops;
    ToolPose start;
    ToolPose end;
};

// Writes each event into the open span `span`: init events through Tracer::init (zero progress when
// absent), move events through Tracer::move_point (CUT when no move kind), others through Tracer::event.
trace::TraceResult<void> emit_trace_events(trace::Tracer& tracer, std::uint32_t span, std::string_view source,
                                           std::span<const TraceEventData> events);

// The trace file of a result: the header; the root span (source "workplan", label "Standalone"); the
// assembler span with the result's metadata; the events, or an init record at the start pose and an
// exit record at the end pose; both span exits; the record count patched at byte 8.  The first failure
// is returned, the file closed by then.
trace::TraceResult<void> write_trace(const AssemblyResult& result, const std::string& path, std::string_view source,
                                     std::string_view label);

}  // namespace kelvane::ops::assembly
