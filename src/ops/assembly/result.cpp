/*
 * Writes the events of an assembly result to a tracer, and can write a whole trace file for one
 * result. write_trace opens the file, enters a root span and a span inside it, emits the events
 * through emit_trace_events, then leaves both spans and finishes. The events come from the stored
 * list, else from for_each_event, else a bare start and end are written. The first tracer error
 * ends the work and is returned.
 */
#include "ops/assembly/result.hpp"

#include "trace/move_kind.hpp"

namespace kelvane::ops::assembly {

// Init and move events get default snapshots where theirs are absent, and a move without a kind
// counts as Cut; other kinds pass their optionals on unchanged. Events emitted before a failure
// are not undone.
trace::TraceResult<void> emit_trace_events(trace::Tracer& tracer, std::uint32_t span, std::string_view source,
                                           std::span<const TraceEventData> events) {
    for (const TraceEventData& e : events) {
        trace::TraceResult<void> r;
        if (e.kind == trace::k_event_init) {
            r = tracer.init(span, source, e.tool.value_or(trace::ToolSnapshot{}),
                            e.progress.value_or(trace::ProgressSnapshot{}), e.meta);
        } else if (e.kind == trace::k_event_move) {
            r = tracer.move_point(span, source, e.move_kind.value_or(static_cast<std::uint8_t>(trace::MoveKind::Cut)),
                                  e.tool.value_or(trace::ToolSnapshot{}), e.progress, e.meta);
        } else {
            r = tracer.event(span, source, e.kind, e.tool, e.progress, e.meta);
        }
        if (!r) return r;
    }
    return {};
}

// Stored events take precedence. Otherwise moving commands are counted from index
// *move_events_from on: with 10 commands, a start of 4 and one non-moving command after it, the
// count is 5. A start past the end gives 0.
std::size_t event_count(const AssemblyResult& result) {
    if (!result.events.empty() || !result.move_events_from) return result.events.size();
    const auto commands = result.ops.commands();
    std::size_t n = 0;
    for (std::size_t i = *result.move_events_from; i < commands.size(); ++i) n += commands[i].is_moving();
    return n;
}

namespace {

trace::ToolSnapshot pose_snapshot(const ToolPose& p) {
    return {p.pos.x, p.pos.y, p.pos.z, p.heading, p.pos.x, p.pos.y, p.pos.z};
}

}  // namespace

trace::TraceResult<void> write_trace(const AssemblyResult& result, const std::string& path, std::string_view source,
                                     std::string_view label) {
    auto opened = trace::Tracer::open(path);
    if (!opened) return std::unexpected(opened.error());
    trace::Tracer tracer = std::move(*opened);
    auto root = tracer.enter(0, "workplan", "Standalone");
    if (!root) return std::unexpected(root.error());
    auto span = tracer.enter(*root, source, label, result.meta);
    if (!span) return std::unexpected(span.error());
    if (!result.events.empty()) {
        if (auto r = emit_trace_events(tracer, *span, source, result.events); !r) return r;
    } else if (event_count(result) > 0) {
        // Starts as success, which lets the first event through.
        trace::TraceResult<void> r;
        for_each_event(result, [&](const TraceEventData& e) {
            // The callback cannot stop the iteration, so after a failure the remaining events are
            // skipped and the first error is kept.
            if (r) r = emit_trace_events(tracer, *span, source, std::span(&e, 1));
        });
        if (!r) return r;
    } else {
        // A result without events still gets an init at its start pose and an exit event at its
        // end pose.
        if (auto r = tracer.init(*span, source, pose_snapshot(result.start), trace::ProgressSnapshot{}); !r) return r;
        if (auto r = tracer.event(*span, source, trace::k_event_exit, pose_snapshot(result.end)); !r) return r;
    }
    // The inner span is left before the root that contains it.
    if (auto r = tracer.exit(*span, source); !r) return r;
    if (auto r = tracer.exit(*root, "workplan"); !r) return r;
    return tracer.finish();
}

}  // namespace kelvane::ops::assembly
