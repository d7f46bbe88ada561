#pragma once
// What a generator function hands back: the Ops, the poses at both ends of the path and the trace the
// assembly recorded, with the writing of that trace as a trace file.
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/types.hpp"
#include "trace/move_kind.hpp"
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
    // With `events` empty: the trace is the move events of the motion commands of `ops` from this index
    // on, made as they are read (see for_each_move_event) instead of stored, one per motion command.
    std::optional<std::size_t> move_events_from;
};

// The move event of each motion command of `commands` from index `from` on, in order: the end point
// with the previous event's point (the origin first), the heading of the last step longer than 1e-12
// in x or y (0 before any), progress (event index, commands.size(), 0) and TRAVEL for a MoveTo, CUT
// otherwise.  visit(const TraceEventData&) for each.
template <class Visit>
void for_each_move_event(std::span<const OpNode> commands, std::size_t from, Visit&& visit) {
    const auto ops_len = static_cast<std::uint32_t>(commands.size());
    std::uint32_t index = 0;
    Point3 prev{};
    double heading = 0;
    TraceEventData e;
    e.kind = trace::k_event_move;
    for (std::size_t i = from; i < commands.size(); ++i) {
        const OpNode& n = commands[i];
        if (!n.is_moving()) continue;
        const Point3 p = n.end;
        const double dx = p.x - prev.x, dy = p.y - prev.y;
        if (std::abs(dx) > 1e-12 || std::abs(dy) > 1e-12) heading = std::atan2(dy, dx);
        e.tool = trace::ToolSnapshot{p.x, p.y, p.z, heading, prev.x, prev.y, prev.z};
        e.progress = trace::ProgressSnapshot{index++, ops_len, 0};
        e.move_kind = static_cast<std::uint8_t>(n.tag() == OpTag::MoveTo ? trace::MoveKind::Travel : trace::MoveKind::Cut);
        visit(std::as_const(e));
        prev = p;
    }
}

// The number of events of a result's trace, stored or made as read.
std::size_t event_count(const AssemblyResult& result);

// visit(const TraceEventData&) for each event of a result's trace, stored or made as read.
template <class Visit>
void for_each_event(const AssemblyResult& result, Visit&& visit) {
    if (!result.events.empty() || !result.move_events_from) {
        for (const TraceEventData& e : result.events) visit(e);
        return;
    }
    for_each_move_event(result.ops.commands(), *result.move_events_from, visit);
}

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
