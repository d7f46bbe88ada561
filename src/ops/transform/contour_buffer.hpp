#pragma once
// The walk shared by the contour rewrites: it finds every contour of the sections of one type and hands
// it to a per-contour rewrite, copying everything else through.
//
// The walk reads the Ops with the running state attached to every moving command and builds a new
// sequence, which replaces the Ops's commands (and its last_move_to) only at the end.  The snapshots are
// attached in place (a list shared with another Ops is copied first) and put back when a rewrite
// throws: the Ops is then as it was.
#include <cstddef>
#include <span>
#include <variant>
#include <vector>

#include "geo/geometry.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::transform {

// What a per-contour rewrite writes to: the snapshotted source, the sequence being built, and whether the
// last thing written left the power at 0 (a lead-out, an arc-out, a run-out).
struct ContourSink {
    const Ops& src;
    Ops& out;
    bool power_left_zero = false;
    // The source's snapshots are shared by runs of commands: the copies take them through a batch.
    BoxBatch<State> states{};

    void copy(std::size_t i) {
        const OpNode& n = src[i];
        if (!n.state) {
            (void)out.copy_command_from(src, i);
            return;
        }
        out.push_command(OpNode{n.category, n.end, states.share(n.state), n.extra_axes});
    }
    // Command i with another end point and extra-axis values, its snapshot shared.
    void copy_moved(std::size_t i, Point3 end, ExtraAxes extra) {
        const OpNode& n = src[i];
        out.push_command(OpNode{n.category, end, n.state ? states.share(n.state) : Box<State>{}, std::move(extra)});
    }
    // The last command written gets the snapshot `state`, shared.
    void share_state(const Box<State>& state) { (void)out.share_state_at(out.size() - 1, states.share(state)); }
    // The contour as it is; preceded by its own power when the rewrite before left the power at 0 and
    // the contour would otherwise cut at power 0.
    void append_unchanged(std::span<const std::size_t> contour);
};

// The commands of `src` at `contour` as path commands, one per MoveTo, LineTo, ArcTo and BezierTo
// (Ops::to_geometry of those commands), in a geometry reused by the next call on this thread.
const geo::Geometry& contour_geometry(const Ops& src, std::span<const std::size_t> contour);

inline bool is_section_marker(const OpNode& n, MarkerKind kind, SectionType type) {
    const auto* m = std::get_if<Marker>(&n.category);
    return m && m->kind == kind && m->section_type == type;
}

// The walk of rewrite_contours over an Ops whose moving commands carry the running state.
template <class Rewrite>
void rewrite_preloaded_contours(Ops& ops, SectionType type, Rewrite& rewrite) {
    const Ops& src = ops;
    Ops out;
    out.reserve(src.size());
    ContourSink sink{src, out};
    std::vector<std::size_t> buffer;
    bool in_section = false;
    auto flush = [&] {
        if (buffer.empty()) return;
        rewrite(sink, std::span<const std::size_t>(buffer));
        buffer.clear();
    };
    const auto cmds = src.commands();
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        const OpNode& n = cmds[i];
        if (n.tag() == OpTag::MoveTo && in_section) {
            flush();
            buffer.push_back(i);
            continue;
        }
        const bool start = is_section_marker(n, MarkerKind::OpsSectionStart, type);
        if (start || is_section_marker(n, MarkerKind::OpsSectionEnd, type)) {
            flush();
            sink.copy(i);
            in_section = start;
            continue;
        }
        if (in_section && !buffer.empty()) {
            buffer.push_back(i);
            continue;
        }
        sink.copy(i);
        if (const auto* s = std::get_if<StateCommand>(&n.category); s && s->kind == StateKind::SetPower)
            sink.power_left_zero = false;
    }
    flush();
    if constexpr (requires { rewrite.finish(sink); }) rewrite.finish(sink);
    ops.replace_with(out);
}

// `rewrite(sink, contour)` for each contour of a `type` section; the caller checks for an empty Ops.
template <class Rewrite>
void rewrite_contours(Ops& ops, SectionType type, Rewrite&& rewrite) {
    std::vector<Box<State>> saved = ops.preload_state_saving();
    try {
        rewrite_preloaded_contours(ops, type, rewrite);
    } catch (...) {
        ops.restore_moving_states(std::move(saved));
        throw;
    }
}

}  // namespace kelvane::ops::transform
