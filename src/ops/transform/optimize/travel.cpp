// The workpiece level of travel optimisation and the entry point of both levels.
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ops/transform/optimize/detail.hpp"
#include "ops/transform/optimize/optimize.hpp"

namespace kelvane::ops::transform {
namespace {

using namespace optimize_detail;

std::string text_of(const OpNode& marker) { return std::string(std::get<Marker>(marker.category).text.view()); }

bool is_marker(const OpNode& c, MarkerKind kind) {
    return c.tag() == OpTag::Marker && std::get<Marker>(c.category).kind == kind;
}

// A workpiece as the split gathers it: its moving commands with its markers, DWELL and CUSTOM commands
// in their places, and the source range it came from.
struct Piece {
    std::string uid;
    Ops ops;
    std::size_t first = 0, last = 0;  // source positions of its start marker and last command
    bool has_moving = false;
    bool has_kept = false;  // a marker, DWELL or CUSTOM command: the workpiece is never reversed
};

struct WorkpieceMeta {
    std::string uid;
    Ops ops;
    Point3 entry, exit;
    bool can_flip = false;
    bool finite = true;

    void flip() {
        ops = ops.flip_ops();
        std::swap(entry, exit);
    }
};

WorkpieceMeta meta_of(Piece&& p, bool allow_flip) {
    WorkpieceMeta m;
    m.uid = std::move(p.uid);
    std::optional<Point3> first_move, first_moving;
    bool cutting = false;
    for (std::size_t i = 0; i < p.ops.size(); ++i) {
        const OpNode& c = p.ops[i];
        if (!c.is_moving()) continue;
        if (!first_moving) first_moving = c.end;
        if (!first_move && c.tag() == OpTag::MoveTo) first_move = c.end;
        cutting = cutting || p.ops.is_cutting(i);
        m.exit = c.end;
    }
    m.entry = first_move ? *first_move : *first_moving;
    m.can_flip = allow_flip && cutting && !p.has_kept;
    m.finite = finite_xy(m.entry) && finite_xy(m.exit);
    m.ops = std::move(p.ops);
    return m;
}

// Rebuilds ops: the outside commands of slot k before the k-th workpiece of `list`, the last slot after
// the last; each workpiece between its markers, state re-created from the snapshots.
void reassemble_workpieces(Ops& ops, const Ops& source, const std::vector<std::vector<std::size_t>>& slots,
                           const std::vector<WorkpieceMeta>& list) {
    ops.clear();
    State emitted;
    const auto write = [&](const Ops& from, std::size_t i) {
        const OpNode& c = from[i];
        if (c.is_moving() && c.state) emitted = sync_state_commands(ops, *c.state, std::move(emitted));
        (void)ops.copy_command_from(from, i);
        if (c.tag() == OpTag::State) Ops::apply_state_at(emitted, c);
    };
    for (std::size_t k = 0; k <= list.size(); ++k) {
        if (k < slots.size())
            for (std::size_t i : slots[k]) write(source, i);
        if (k == list.size()) break;
        const WorkpieceMeta& w = list[k];
        ops.workpiece_start(w.uid);
        for (std::size_t i = 0; i < w.ops.size(); ++i) write(w.ops, i);
        ops.workpiece_end(w.uid);
    }
}

// The workpiece level, or the segment level with fewer than two workpieces.
void optimize_workpieces(Ops& ops, const OptimizeSpec& spec, const callbacks::Callbacks& callbacks) {
    const bool allow_flip = spec.allow_flip, preserve_first = spec.preserve_first;
    const bool best_start_point = spec.best_start_point, prefer_corners = spec.prefer_corners;
    const std::vector<std::string>& preserve_order = spec.preserve_order;
    ops.preload_state();
    // Each workpiece listed below opens at a WORKPIECE_START: with fewer than two of them the segment
    // level runs, and nothing of the split is needed.
    {
        std::size_t starts = 0;
        for (const OpNode& c : ops.commands())
            if (is_marker(c, MarkerKind::WorkpieceStart) && ++starts == 2) break;
        if (starts < 2) {
            optimize_segments(ops, allow_flip, best_start_point, prefer_corners, callbacks);
            return;
        }
    }
    const Ops source = ops;

    // Split into workpieces; what lies outside every workpiece (an empty workpiece included) is kept in
    // the slot after the workpieces seen so far.
    std::vector<Piece> pieces;
    std::size_t listed = 0;  // workpieces closed, empty ones included
    std::vector<std::vector<std::size_t>> slots(1);
    std::optional<Piece> open;
    const auto close = [&](std::size_t last) {
        Piece p = std::move(*open);
        open.reset();
        p.last = last;
        if (p.has_moving) {
            pieces.push_back(std::move(p));
            slots.emplace_back();
        } else {
            for (std::size_t i = p.first; i <= p.last; ++i) slots.back().push_back(i);
        }
    };
    for (std::size_t i = 0; i < source.size(); ++i) {
        const OpNode& c = source[i];
        if (is_marker(c, MarkerKind::WorkpieceStart)) {
            if (open) {
                close(i - 1);
                ++listed;
            }
            open = Piece{text_of(c), Ops(), i, i, false, false};
        } else if (is_marker(c, MarkerKind::WorkpieceEnd)) {
            if (open) {
                close(i);
                ++listed;
            } else {
                slots.back().push_back(i);
            }
        } else if (!open) {
            slots.back().push_back(i);
        } else if (c.is_moving()) {
            (void)open->ops.copy_command_from(source, i);
            open->has_moving = true;
        } else if (c.tag() == OpTag::Marker || is_kept_state(c)) {
            (void)open->ops.copy_command_from(source, i);
            open->has_kept = true;
        }
    }
    if (open) {
        if (open->has_moving) ++listed;
        close(source.size() - 1);
    }

    if (listed < 2) {
        optimize_segments(ops, allow_flip, best_start_point, prefer_corners, callbacks);
        return;
    }
    callbacks.report_progress(0.0, "Analyzing workpieces...");
    if (pieces.size() < 2) return;
    std::vector<WorkpieceMeta> metas;
    metas.reserve(pieces.size());
    for (Piece& p : pieces) metas.push_back(meta_of(std::move(p), allow_flip));

    const std::unordered_set<std::string> preserved(preserve_order.begin(), preserve_order.end());
    std::vector<bool> fixed(metas.size(), false);
    std::vector<WorkpieceMeta> free;
    bool any_fixed = false;
    for (std::size_t p = 0; p < metas.size(); ++p) {
        // A workpiece whose entry or exit is not finite never enters the index: it keeps its place.
        fixed[p] = (p == 0 && preserve_first) || preserved.contains(metas[p].uid) || !metas[p].finite;
        any_fixed = any_fixed || fixed[p];
        if (!fixed[p]) free.push_back(metas[p]);
    }
    if (free.empty()) return;

    callbacks.report_progress(0.1, "Optimizing workpiece order...");
    std::vector<WorkpieceMeta> order;
    if (free.size() == 1) {
        order = std::move(free);
    } else {
        std::vector<SegmentPoint> pts;
        pts.reserve(2 * free.size());
        for (std::size_t k = 0; k < free.size(); ++k) {
            pts.push_back(make_point(free[k].entry, k, false));
            pts.push_back(make_point(free[k].exit, k, true));
        }
        PointIndex index(pts, true);
        order.reserve(free.size());
        order.push_back(free[0]);
        index.remove(0);
        index.remove(1);
        std::size_t standing = 1;  // the point at the last workpiece's exit
        while (order.size() < free.size()) {
            const auto id = index.nearest(xy(order.back().exit), standing);
            if (!id) break;
            const SegmentPoint& hit = pts[*id];
            WorkpieceMeta w = std::move(free[hit.index]);
            index.remove(2 * hit.index);
            index.remove(2 * hit.index + 1);
            const bool flipped = hit.is_exit && w.can_flip;
            if (flipped) w.flip();
            standing = 2 * hit.index + (flipped ? 0 : 1);
            order.push_back(std::move(w));
        }
        two_opt(
            order.size(), [&](std::size_t i) { return order[i].entry; }, [&](std::size_t i) { return order[i].exit; },
            [&](std::size_t i, std::size_t j) {
                std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                for (std::size_t k = i; k <= j; ++k)
                    if (order[k].can_flip) order[k].flip();
            },
            callbacks);
    }

    callbacks.report_progress(0.9, "Reassembling optimized workpieces...");
    std::vector<WorkpieceMeta> final_list;
    if (!any_fixed) {
        final_list = std::move(order);
    } else {
        std::size_t next = 0;
        for (std::size_t p = 0; p < metas.size(); ++p) {
            if (fixed[p])
                final_list.push_back(metas[p]);
            else if (next < order.size())
                final_list.push_back(std::move(order[next++]));
        }
    }
    reassemble_workpieces(ops, source, slots, final_list);
    callbacks.report_progress(1.0, "Workpiece optimization complete");
}

}  // namespace

bool optimize_travel(Ops& ops, const OptimizeSpec& spec, const callbacks::Callbacks& callbacks) {
    const bool cancelled = spec.merge_scanlines && merge_scanlines(ops, *spec.merge_scanlines, callbacks);
    optimize_workpieces(ops, spec, callbacks);
    return cancelled;
}

void OptimizeSpec::apply(TransformContext& context) const {
    if (optimize_travel(context.ops, *this, context.callbacks)) context.cancelled = true;
}

}  // namespace kelvane::ops::transform
