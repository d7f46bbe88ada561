/*
 * Collects an assembly's commands and keeps two independent positions in them: how far the
 * progress callback has been fed, and how far events have been drained. Counted writes end in
 * maybe_flush, which copies the unsent tail to the callback once per interval. Cutting back to a
 * mark shortens the commands and pulls both positions back with them.
 */
#include "ops/assembly/tracelet.hpp"

#include <algorithm>

namespace kelvane::ops::assembly {

Tracelet Tracelet::with_callback(ProgressConsumer callback, std::uint64_t interval) {
    Tracelet t;
    t.callback_ = std::move(callback);
    t.interval_ = interval;
    return t;
}

Tracelet Tracelet::untraced() {
    Tracelet t;
    t.traced_ = false;
    return t;
}

void Tracelet::push_raw(OpNode node) {
    // Read before the move below, which may leave `node` without its values.
    if (node.is_moving()) last_position_ = node.end;
    ops_.push_command(std::move(node));
    maybe_flush();
}

void Tracelet::maybe_flush() {
    if (!callback_) return;
    // With interval 3, two writes return here and the third sends; an interval of 0 or 1 sends on
    // every write.
    if (++pushes_since_flush_ < interval_) return;
    const auto commands = ops_.commands();
    OpsChunk chunk{commands.size(), {}};
    const std::size_t from = std::min(flushed_len_, commands.size());
    chunk.ops.assign(commands.begin() + static_cast<std::ptrdiff_t>(from), commands.end());
    callback_(ProgressEvent(std::move(chunk)));
    flushed_len_ = ops_.size();
    pushes_since_flush_ = 0;
}

void Tracelet::extend(const Ops& other) {
    ops_.extend(other);
    // An empty Ops has no last command to read and must not replace the current move target; it
    // still counts as a write.
    if (!other.empty()) {
        ops_.set_last_move_to(other.last_move_to());
        const OpNode& last = other.commands().back();
        if (last.is_moving()) last_position_ = last.end;
    }
    maybe_flush();
}

void Tracelet::write_polyline(std::span<const Point3> points, bool move_first, const State* state) {
    if (state) ops_.apply_state(*state);
    if (points.empty()) return;
    if (!callback_) {
        // Nothing is counted without a callback: the commands go in as one run.
        ops_.append_polyline(points, move_first);
        last_position_ = points.back();
        return;
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point3& p = points[i];
        if (i == 0 && move_first) ops_.move_to(p.x, p.y, p.z);
        else ops_.line_to(p.x, p.y, p.z);
        last_position_ = p;
        maybe_flush();
    }
}

std::vector<TraceEventData> Tracelet::drain() {
    if (!events.empty()) {
        std::vector<TraceEventData> out = std::move(events);
        events.clear();
        // Skips the commands already in place, so a later drain does not synthesise moves for them
        // as well.
        drain_cursor_ = ops_.size();
        return out;
    }
    const auto commands = ops_.commands();
    // The commands since the cursor bound the count: the few that do not move only leave capacity
    // unused, and the commands are read once.
    std::vector<TraceEventData> out;
    out.reserve(commands.size() - std::min(drain_cursor_, commands.size()));
    for_each_move_event(commands, drain_cursor_, [&](const TraceEventData& e) { out.push_back(e); });
    drain_cursor_ = commands.size();
    return out;
}

void Tracelet::drain_into(AssemblyResult& result) {
    if (!events.empty()) {
        result.events = drain();
        result.move_events_from.reset();
        return;
    }
    result.events.clear();
    // Taken before the cursor advances: with the cursor at 4 and 10 commands, the result reads
    // from 4 and the next drain starts at 10.
    result.move_events_from = std::min(drain_cursor_, ops_.size());
    drain_cursor_ = ops_.size();
}

Ops Tracelet::into_ops() && {
    callback_ = nullptr;
    return std::move(ops_);
}

TraceletMark Tracelet::mark() const {
    return {ops_.size(), ops_.last_move_to(), events.size(), drain_cursor_, flushed_len_,
            last_position_, step_counter, meta};
}

void Tracelet::cut_back(const TraceletMark& m) {
    ops_.truncate(m.ops_len);
    ops_.set_last_move_to(m.last_move_to);
    if (events.size() > m.events_len) events.erase(events.begin() + static_cast<std::ptrdiff_t>(m.events_len), events.end());
    drain_cursor_ = std::min(m.drain_cursor, ops_.size());
    // New commands reuse the indices of those cut: with 15 sent and a mark at 10, the next chunk
    // starts at 10.
    flushed_len_ = std::min(flushed_len_, m.ops_len);
    last_position_ = m.last_position;
    step_counter = m.step_counter;
    meta = m.meta;
}

}  // namespace kelvane::ops::assembly
