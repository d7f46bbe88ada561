// The segment level of travel optimisation, and the state re-synchronisation both levels write with.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "lib/numbers.hpp"
#include "ops/container/auxiliary_runs.hpp"
#include "ops/transform/optimize/detail.hpp"
#include "ops/transform/optimize/optimize.hpp"

namespace kelvane::ops::transform {

namespace {

using namespace optimize_detail;

constexpr std::size_t k_max_full_segments = 1000;
constexpr std::size_t k_full_command_budget = 10000;
constexpr std::size_t k_max_two_opt_runs = 1000;

template <class T, class Emit>
void sync_value(std::optional<T>& emitted, const std::optional<T>& target, Emit emit) {
    if (!target) return;
    if (emitted && !(*emitted != *target)) return;  // a NaN pulse width always differs
    emit(*target);
    emitted = target;
}

template <class Mode, class Emit>
void sync_mode(std::optional<Mode>& emitted, const std::optional<Mode>& target, Emit emit) {
    if (target && emitted != target) emit(*target);
    emitted = target;
}

bool powered(const OpNode& scan) {
    const auto bytes = std::get<ScanTo>(scan.category).power_values.span();
    return std::any_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b != 0; });
}

// The DWELL and CUSTOM commands kept aside in front of each command of the stripped sequence (source
// positions): those of command i are list[from[i] .. from[i + 1]).  Without any, `from` stays empty.
struct Kept {
    std::vector<std::size_t> from;
    std::vector<std::size_t> list;
    std::span<const std::size_t> before(std::size_t i) const {
        if (from.empty()) return {};
        return {list.data() + from[i], from[i + 1] - from[i]};
    }
    bool any_before(std::size_t i) const { return !from.empty() && from[i + 1] != from[i]; }
};

// The sequence without its state commands, as the source positions of the others.
struct Stripped {
    const Ops* source = nullptr;
    std::vector<std::size_t> at;
    const OpNode& operator[](std::size_t i) const { return (*source)[at[i]]; }
    std::size_t size() const { return at.size(); }
};

// A run of the stripped sequence that shares one auxiliary state (or a marker alone): positions
// [offset, offset + size).
struct Group {
    const Stripped* seq = nullptr;
    std::size_t offset = 0, size = 0;
    const OpNode& operator[](std::size_t local) const { return (*seq)[offset + local]; }
    std::size_t source_index(std::size_t local) const { return seq->at[offset + local]; }
    bool empty() const { return size == 0; }
};

// One segment of a group: group positions [first, end), and whether it may be reversed or re-entered
// (not when a kept DWELL/CUSTOM sits in front of a later command).
struct Segment {
    std::size_t first = 0, end = 0;
    bool fixed = false;
};

// How the ordering takes a segment: as it is, reversed (flip_ops), or entered at the end point of its
// command `vertex` (rotate_closed_segment).
enum class Entry : std::uint8_t { AsIs, Reversed, AtVertex };
struct Visit {
    std::size_t segment = 0;
    Entry entry = Entry::AsIs;
    std::size_t vertex = 0;
};

// A visited segment as a sequence of its own, for the 2-opt refinement.
struct Placed {
    Ops ops;
    std::size_t first = 0;
    bool fixed = false;
    bool transformed = false;  // flipped or rotated: only the first command's kept commands still apply
};

struct ScanRun {
    std::size_t move_index = 0, scan_index = 0;
    bool flipped = false;
    bool fixed = false;
};

enum class ResultKind { PassThrough, Segments, ScanRuns };

struct GroupResult {
    ResultKind kind = ResultKind::PassThrough;
    std::vector<Segment> segments;
    std::vector<Visit> order;    // the visiting order, when no 2-opt refined it
    std::vector<Placed> placed;  // the refined order
    std::vector<ScanRun> runs;
    std::vector<std::size_t> uncut;    // group positions written in front of the first segment
    std::vector<std::size_t> dropped;  // group positions not written whose kept commands go at the end
};

enum class JobKind { PassThrough, OrderingOnly, Full };
struct Job {
    std::size_t group = 0;
    JobKind kind = JobKind::PassThrough;
    std::size_t weight = 1;
};

// The candidate vertices of a closed segment that are corners (turn strictly above 25°).
std::vector<std::size_t> closed_segment_vertex_indices(const Group& g, const Segment& s,
                                                       const std::vector<std::size_t>& candidates) {
    const std::size_t n = candidates.size();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3 prev = g[s.first + candidates[(n + i - 1) % n]].end, cur = g[s.first + candidates[i]].end,
                     next = g[s.first + candidates[(i + 1) % n]].end;
        const double gx = cur.x - prev.x, gy = cur.y - prev.y, ex = next.x - cur.x, ey = next.y - cur.y;
        const double lg = std::hypot(gx, gy), le = std::hypot(ex, ey);
        if (lg < 1e-12 || le < 1e-12) continue;
        const double c = std::clamp((gx * ex + gy * ey) / (lg * le), -1.0, 1.0);
        if (std::acos(c) * (180 / k_pi) > 25.0) out.push_back(candidates[i]);
    }
    return out;
}

// The same loop entered at the end point of command v.
Ops rotate_closed_segment(const Ops& segment, std::size_t v) {
    std::vector<std::size_t> idx;
    for (std::size_t i = 0; i < segment.size(); ++i)
        if (segment[i].is_moving()) idx.push_back(i);
    if (idx.size() < 2 || v == idx[0]) return segment.copy();
    Ops out;
    for (std::size_t i = 0; i < idx[0]; ++i) (void)out.copy_command_from(segment, i);
    const Point3 at = segment[v].end;
    out.move_to(at.x, at.y, at.z);
    out.set_last_move_to({});
    const std::size_t m = idx.size() - 1;
    const std::size_t p = static_cast<std::size_t>(std::find(idx.begin() + 1, idx.end(), v) - idx.begin() - 1);
    for (std::size_t k = 1; k <= m; ++k) (void)out.copy_command_from(segment, idx[1 + ((p + k) % m)]);
    for (std::size_t i = idx.back() + 1; i < segment.size(); ++i) (void)out.copy_command_from(segment, i);
    return out;
}

// The segment's commands as the visit takes them (every command of a segment is a moving one).
Ops visited_ops(const Group& g, const Segment& s, const Visit& v) {
    Ops o;
    o.reserve(s.end - s.first);
    for (std::size_t k = s.first; k < s.end; ++k) o.push_command(g[k]);
    if (v.entry == Entry::Reversed) return o.flip_ops();
    if (v.entry == Entry::AtVertex) return rotate_closed_segment(o, v.vertex);
    return o;
}

// Where the head stands after the visit: the last end of visited_ops.  A reversed segment ends where it
// started; a loop entered at its first command is taken as it is.
Point3 exit_of(const Group& g, const Segment& s, const Visit& v) {
    if (v.entry == Entry::Reversed) return g[s.first].end;
    if (v.entry == Entry::AtVertex && v.vertex != 0) return g[s.first + v.vertex].end;
    return g[s.end - 1].end;
}

Point3 first_end(const Ops& o) { return o[0].end; }
Point3 last_end(const Ops& o) { return o[o.size() - 1].end; }

// Nearest-neighbour order of a job's segments (segment 0 first, as it is).
std::vector<Visit> kdtree_order_segments(const Group& g, const std::vector<Segment>& segs, bool allow_flip,
                                         bool best_start_point, bool prefer_corners) {
    constexpr std::size_t entry_point = std::numeric_limits<std::size_t>::max(), exit_point = entry_point - 1;
    const std::size_t n = segs.size();
    // The points of segment s are at[first_point[s] .. first_point[s + 1]), each an entry, an exit or a
    // vertex (vertex[p]).  Without vertices segment s has its entry at 2s and its exit at 2s + 1, and
    // neither first_point nor vertex is filled.
    std::vector<geo::Point2> at;
    std::vector<std::size_t> first_point, vertex, owner;
    at.reserve(2 * n);
    std::vector<std::size_t> candidates;
    bool two_each = true;
    for (std::size_t s = 0; s < n; ++s) {
        const Segment& seg = segs[s];
        const std::size_t size = seg.end - seg.first, before = at.size();
        if (best_start_point && !seg.fixed && size > 1) {
            // Every command of a segment moves: each is a candidate, the last one's end closes the loop.
            const Point3 start = g[seg.first].end, last_moving = g[seg.end - 1].end;
            if (xy_distance(start, last_moving) < 1e-6 && size >= 3) {
                candidates.resize(size);
                std::iota(candidates.begin(), candidates.end(), 0);
                if (prefer_corners) {
                    auto corners = closed_segment_vertex_indices(g, seg, candidates);
                    if (!corners.empty()) candidates = std::move(corners);
                }
                if (two_each) {
                    // The first segment with vertices: those before it listed their two ends.
                    two_each = false;
                    first_point.reserve(n + 1);
                    vertex.reserve(at.capacity());
                    owner.reserve(at.capacity());
                    for (std::size_t k = 0; k < s; ++k) {
                        first_point.push_back(2 * k);
                        vertex.insert(vertex.end(), {entry_point, exit_point});
                        owner.insert(owner.end(), {k, k});
                    }
                }
                for (std::size_t v : candidates) {
                    at.push_back(xy(g[seg.first + v].end));
                    vertex.push_back(v);
                    owner.push_back(s);
                }
            }
        }
        if (at.size() == before) {
            at.push_back(xy(g[seg.first].end));
            at.push_back(xy(g[seg.end - 1].end));
            if (!two_each) {
                vertex.insert(vertex.end(), {entry_point, exit_point});
                owner.insert(owner.end(), {s, s});
            }
        }
        if (!two_each) first_point.push_back(before);
    }
    if (!two_each) first_point.push_back(at.size());
    PointIndex index(at, two_each);
    std::vector<Visit> order;
    order.reserve(n);
    if (two_each) {
        // Which segments may be reversed, as bits the walk reads without touching the segments.
        std::vector<bool> reversible;
        if (allow_flip) {
            reversible.resize(n);
            for (std::size_t s = 0; s < n; ++s) reversible[s] = !segs[s].fixed;
        }
        // The walk goes on from the other end of the segment reached.
        index.remove(0);
        index.remove(1);
        order.push_back({0, Entry::AsIs, 0});
        std::size_t current = 1;  // the point the head stands on
        while (order.size() < n) {
            const auto id = index.nearest(index.where(current).value_or(at[current]), current);
            if (!id) break;
            const std::size_t s = *id / 2;
            const bool reversed = allow_flip && (*id & 1) && reversible[s];
            index.remove(2 * s);
            index.remove(2 * s + 1);
            current = 2 * s + (reversed ? 0 : 1);
            order.push_back({s, reversed ? Entry::Reversed : Entry::AsIs, 0});
        }
        return order;
    }
    const auto remove_points_of = [&](std::size_t s) {
        for (std::size_t p = first_point[s]; p < first_point[s + 1]; ++p) index.remove(p);
    };
    order.push_back({0, Entry::AsIs, 0});
    remove_points_of(0);
    Point3 current = exit_of(g, segs[0], order.back());
    while (order.size() < n) {
        const auto id = index.nearest(xy(current));
        if (!id) break;
        const std::size_t s = owner[*id];
        Visit v{s, Entry::AsIs, 0};
        if (vertex[*id] < exit_point) {
            v.entry = Entry::AtVertex;
            v.vertex = vertex[*id];
        } else if (allow_flip && vertex[*id] == exit_point && !segs[s].fixed) {
            v.entry = Entry::Reversed;
        }
        remove_points_of(s);
        current = exit_of(g, segs[s], v);
        order.push_back(v);
    }
    return order;
}

// The visits as sequences of their own, refined by 2-opt.
std::vector<Placed> two_opt_segments(const Group& g, const std::vector<Segment>& segs, const std::vector<Visit>& visits,
                                     bool allow_flip, const callbacks::Callbacks& callbacks) {
    std::vector<Placed> order;
    order.reserve(visits.size());
    for (const Visit& v : visits) {
        const Segment& s = segs[v.segment];
        order.push_back({visited_ops(g, s, v), s.first, s.fixed, v.entry != Entry::AsIs});
    }
    two_opt(
        order.size(), [&](std::size_t i) { return first_end(order[i].ops); },
        [&](std::size_t i) { return last_end(order[i].ops); },
        [&](std::size_t i, std::size_t j) {
            std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j) + 1);
            if (!allow_flip) return;
            for (std::size_t k = i; k <= j; ++k)
                if (!order[k].fixed) {
                    order[k].ops = order[k].ops.flip_ops();
                    order[k].transformed = true;
                }
        },
        callbacks);
    return order;
}

// What a group holds, in one pass over it: a moving command whose end is not finite; a scan line.
struct Holds {
    bool non_finite = false, scan = false;
};
Holds holdings(const Group& g) {
    Holds h;
    for (std::size_t i = 0; i < g.size && !(h.non_finite && h.scan); ++i) {
        const OpNode& c = g[i];
        h.non_finite = h.non_finite || (c.is_moving() && !finite_xy(c.end));
        h.scan = h.scan || c.tag() == OpTag::ScanTo;
    }
    return h;
}

bool is_scan_run_group(const Group& g) {
    if (g.size < 3 || g.size % 2 == 0) return false;
    for (std::size_t i = 0; i < g.size; ++i)
        if (g[i].tag() != (i % 2 == 0 ? OpTag::MoveTo : OpTag::ScanTo)) return false;
    return true;
}

// The scan-run path; false when the group stays as it is.
bool order_scan_runs(const Group& g, const Kept& kept, bool allow_flip, const callbacks::Callbacks& callbacks,
                     GroupResult& result) {
    std::vector<ScanRun> runs;
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i + 1 < g.size; i += 2) {
        if (powered(g[i + 1]))
            runs.push_back({i, i + 1, false, kept.any_before(g.offset + i + 1)});
        else
            dropped.insert(dropped.end(), {i, i + 1});
    }
    dropped.push_back(g.size - 1);
    if (runs.size() < 2) return false;
    const auto entry = [&](const ScanRun& r) { return r.flipped ? g[r.scan_index].end : g[r.move_index].end; };
    const auto exit = [&](const ScanRun& r) { return r.flipped ? g[r.move_index].end : g[r.scan_index].end; };
    std::vector<SegmentPoint> pts;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        pts.push_back(make_point(g[runs[k].move_index].end, k, false));
        pts.push_back(make_point(g[runs[k].scan_index].end, k, true));
    }
    PointIndex index(pts, true);
    std::vector<ScanRun> order{runs[0]};
    index.remove(0);
    index.remove(1);
    Point3 current = exit(order[0]);
    std::size_t standing = 1;  // the point at `current`
    while (order.size() < runs.size()) {
        const auto id = index.nearest(xy(current), standing);
        if (!id) break;
        const SegmentPoint& hit = pts[*id];
        ScanRun r = runs[hit.index];
        r.flipped = allow_flip && hit.is_exit && !r.fixed;
        index.remove(2 * hit.index);
        index.remove(2 * hit.index + 1);
        current = exit(r);
        standing = 2 * hit.index + (r.flipped ? 0 : 1);
        order.push_back(r);
    }
    if (order.size() >= 3 && order.size() <= k_max_two_opt_runs) {
        two_opt(
            order.size(), [&](std::size_t i) { return entry(order[i]); }, [&](std::size_t i) { return exit(order[i]); },
            [&](std::size_t i, std::size_t j) {
                std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j) + 1);
                if (!allow_flip) return;
                for (std::size_t k = i; k <= j; ++k)
                    if (!order[k].fixed) order[k].flipped = !order[k].flipped;
            },
            callbacks);
    }
    result.kind = ResultKind::ScanRuns;
    result.runs = std::move(order);
    result.dropped = std::move(dropped);
    return true;
}

// Cuts a group into segments (has_scan: whether it holds a scan line); the uncut and the dropped
// positions go into `result`.
std::vector<Segment> cut_segments(const Group& g, const Kept& kept, bool has_scan, GroupResult& result) {
    const std::size_t n = g.size;
    std::vector<Segment> segs;
    const auto take = [&](std::size_t from, std::size_t to) {
        Segment s{from, to, false};
        for (std::size_t k = from + 1; k < to; ++k)
            if (kept.any_before(g.offset + k)) s.fixed = true;
        segs.push_back(s);
    };
    std::size_t i = 0;
    while (i < n) {
        if (g[i].tag() != OpTag::MoveTo) {
            result.uncut.push_back(i++);
            continue;
        }
        if (has_scan && i + 1 < n && g[i + 1].tag() == OpTag::ScanTo) {
            if (powered(g[i + 1]))
                take(i, i + 2);
            else
                result.dropped.insert(result.dropped.end(), {i, i + 1});
            i += 2;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && g[j].tag() != OpTag::MoveTo && !(has_scan && g[j].tag() == OpTag::ScanTo)) ++j;
        take(i, j);
        i = j;
    }
    return segs;
}

// Writes the rebuilt sequence, carrying the emitted state.
class Writer {
public:
    Writer(Ops& out, const Ops& source, const Kept& kept) : out_(out), source_(source), kept_(kept) {}

    void sync(const OpNode& c) {
        if (c.state) emitted_ = sync_state_commands(out_, *c.state, std::move(emitted_));
    }
    void kept_before(std::size_t stripped_index) { write_kept(kept_.before(stripped_index)); }
    void write_kept(std::span<const std::size_t> source_indices) {
        for (std::size_t s : source_indices) {
            (void)out_.copy_command_from(source_, s);
            Ops::apply_state_at(emitted_, source_[s]);
        }
    }
    // A command of a group as it is: re-synchronised (moving commands), its kept commands, itself.
    void command(const Group& g, std::size_t local) {
        const OpNode& c = g[local];
        if (c.is_moving()) sync(c);
        kept_before(g.offset + local);
        (void)out_.copy_command_from(source_, g.source_index(local));
    }
    void pass_through(const Group& g) {
        for (std::size_t k = 0; k < g.size; ++k) command(g, k);
    }
    // A segment as it is: each command re-synchronised after its kept commands.
    void segment(const Group& g, const Segment& s) {
        for (std::size_t k = s.first; k < s.end; ++k) {
            sync(g[k]);
            kept_before(g.offset + k);
            (void)out_.copy_command_from(source_, g.source_index(k));
        }
    }
    // A segment's commands as a visit or the refinement left them.
    void segment(const Group& g, const Ops& ops, std::size_t first, bool transformed) {
        for (std::size_t k = 0; k < ops.size(); ++k) {
            sync(ops[k]);
            if (!transformed || k == 0) kept_before(g.offset + first + (transformed ? 0 : k));
            (void)out_.copy_command_from(ops, k);
        }
    }
    // A segment backwards, each command built from the source as it is written: a MoveTo to the last end
    // with the first command's snapshot and kept commands, then every command from the last to the second
    // reversed (what segment(g, visited_ops(...), s.first, true) writes for a reversed visit).
    void reversed(const Group& g, const Segment& s) {
        const OpNode& first = g[s.first];
        OpNode head = OpNode::move_to(g[s.end - 1].end);
        head.state = first.state;
        sync(head);
        kept_before(g.offset + s.first);
        out_.push_command(std::move(head));
        for (std::size_t k = s.end - 1; k > s.first; --k) {
            OpNode back = Ops::reversed_command(g[k], g[k - 1].end);
            sync(back);
            out_.push_command(std::move(back));
        }
    }
    void visits(const Group& g, const std::vector<Segment>& segs, const std::vector<Visit>& order) {
        for (std::size_t i = 0; i < order.size(); ++i) {
            // The visits jump through the group: a later visit's segment, its source positions and its
            // commands are fetched meanwhile, each step once the one before it has arrived.
            if (i + 2 * k_ahead < order.size()) __builtin_prefetch(&segs[order[i + 2 * k_ahead].segment]);
            if (i + k_ahead < order.size()) {
                const Segment& ahead = segs[order[i + k_ahead].segment];
                __builtin_prefetch(&g.seq->at[g.offset + ahead.first]);
                __builtin_prefetch(&g.seq->at[g.offset + ahead.end - 1]);
            }
            if (i + k_ahead / 2 < order.size()) {
                const Segment& ahead = segs[order[i + k_ahead / 2].segment];
                // A command spans two cache lines (72 bytes): the segment's first and last bytes too.
                __builtin_prefetch(&g[ahead.first]);
                __builtin_prefetch(reinterpret_cast<const char*>(&g[ahead.first]) + sizeof(OpNode) - 1);
                __builtin_prefetch(&g[ahead.end - 1]);
                __builtin_prefetch(reinterpret_cast<const char*>(&g[ahead.end - 1]) + sizeof(OpNode) - 1);
            }
            const Visit& v = order[i];
            const Segment& s = segs[v.segment];
            if (v.entry == Entry::AsIs)
                segment(g, s);
            else if (v.entry == Entry::Reversed)
                reversed(g, s);
            else
                segment(g, visited_ops(g, s, v), s.first, true);
        }
    }
    void scan_run(const Group& g, const ScanRun& r) {
        const OpNode& m = g[r.move_index];
        const OpNode& s = g[r.scan_index];
        sync(m);
        kept_before(g.offset + r.move_index);
        if (!r.flipped) {
            (void)out_.copy_command_from(source_, g.source_index(r.move_index));
            sync(s);
            kept_before(g.offset + r.scan_index);
            (void)out_.copy_command_from(source_, g.source_index(r.scan_index));
            return;
        }
        const Point3 last_move = out_.last_move_to();
        out_.move_to(s.end.x, s.end.y, s.end.z);
        out_.set_last_move_to(last_move);
        sync(s);
        const auto bytes = std::get<ScanTo>(s.category).power_values.span();
        std::vector<std::uint8_t> reversed(bytes.rbegin(), bytes.rend());
        out_.scan_to(m.end.x, m.end.y, m.end.z, PowerValues::copy_of(reversed), s.extra_axes);
    }
    void dropped(const Group& g, const std::vector<std::size_t>& locals) {
        std::vector<std::size_t> sorted = locals;
        std::sort(sorted.begin(), sorted.end());
        for (std::size_t l : sorted) kept_before(g.offset + l);
    }

private:
    static constexpr std::size_t k_ahead = 8;
    Ops& out_;
    const Ops& source_;
    const Kept& kept_;
    State emitted_;
};

// Writes one byte of every page of the `bytes` of raw room reserved at `room`, so the kernel maps and
// clears them now: a fresh buffer of many megabytes faults page by page, and clearing pages is a large
// share of the rewrite.  Nothing is constructed there; the writer's records overwrite the bytes.
void touch_pages(std::byte* room, std::size_t bytes) {
    constexpr std::size_t page = 4096;
    volatile std::byte* const p = room;
    for (std::size_t at = 0; at < bytes; at += page) p[at] = std::byte{0};
}

// Faults in the room for `count` more commands reserved in `out`, on the TBB pool while the caller goes
// on (in fixed chunks); the caller waits for `tasks` before writing `out`.  Small rooms, which the
// allocator mostly hands back already mapped, are left alone.
void prefault_room(Ops& out, std::size_t count, tbb::task_group& tasks) {
    constexpr std::size_t k_min_bytes = std::size_t{4} << 20, k_chunk = std::size_t{16} << 20;
    const std::size_t bytes = count * sizeof(OpNode);
    // An empty Ops after reserve(): its list's storage starts at commands().data().
    const OpNode* const data = out.commands().data();
    if (bytes < k_min_bytes || !data || !out.empty()) return;
    auto* const room = reinterpret_cast<std::byte*>(const_cast<OpNode*>(data));
    for (std::size_t from = 0; from < bytes; from += k_chunk) {
        const std::size_t size = std::min(k_chunk, bytes - from);
        tasks.run([room, from, size] { touch_pages(room + from, size); });
    }
}

// The runs of one auxiliary state in the stripped sequence, as Ops::group_by_auxiliary_state cuts them.
std::vector<Group> groups_of(const Stripped& cmds) {
    std::vector<Group> out;
    container::for_each_auxiliary_run(cmds, [&](std::size_t from, std::size_t to) {
        out.push_back({&cmds, from, to - from});
    });
    return out;
}

}  // namespace

State sync_state_commands(Ops& ops, const State& target, State emitted) {
    if (std::fabs(target.power - emitted.power) > std::numeric_limits<double>::epsilon()) {
        ops.set_power(target.power);
        emitted.power = target.power;
    }
    sync_value(emitted.feed_rate, target.feed_rate, [&](std::int32_t v) { ops.set_feed_rate(v); });
    sync_value(emitted.rapid_rate, target.rapid_rate, [&](std::int32_t v) { ops.set_rapid_rate(v); });
    sync_mode(emitted.coolant, target.coolant, [&](CoolantMode m) { ops.set_coolant(m); });
    sync_mode(emitted.air_assist, target.air_assist, [&](AirAssistMode m) { ops.set_air_assist(m); });
    sync_mode(emitted.head_coolant, target.head_coolant, [&](HeadCoolantMode m) { ops.set_head_coolant(m); });
    sync_mode(emitted.power_mode, target.power_mode, [&](PowerMode m) { ops.set_power_mode(m); });
    sync_value(emitted.active_head_uid, target.active_head_uid, [&](const std::string& uid) { ops.set_head(uid); });
    sync_value(emitted.frequency, target.frequency, [&](std::int32_t v) { ops.set_frequency(v); });
    sync_value(emitted.pulse_width, target.pulse_width, [&](double v) { ops.set_pulse_width(v); });
    sync_value(emitted.spindle_rpm, target.spindle_rpm, [&](std::uint32_t v) { ops.set_spindle_rpm(v); });
    return emitted;
}

namespace {

void rewrite_segments(Ops& ops, bool allow_flip, bool best_start_point, bool prefer_corners,
                      const callbacks::Callbacks& callbacks) {
    callbacks.report_progress(0.0, "Preprocessing for optimization...");
    const Ops source = ops;
    // The rewrite holds about as many commands as the source: its room is reserved now and its pages
    // are faulted in on the pool while the ordering runs.
    Ops out;
    out.set_last_move_to(ops.last_move_to());
    out.reserve(source.size());
    tbb::task_group prefault;
    // Joined however this call ends: the tasks write into `out`.
    struct Join {
        tbb::task_group& tasks;
        ~Join() { tasks.wait(); }
    } join{prefault};
    prefault_room(out, source.size(), prefault);
    // The sequence without state commands; the DWELL and CUSTOM commands in front of each of its
    // commands are kept aside (source positions) and written back right before it.
    Stripped stripped{&source, {}};
    Kept kept;
    std::vector<std::size_t> tail;
    // One pass: room for every command (pages never written are never faulted in); `from` is filled
    // from the first kept command on, the commands before it holding none.
    stripped.at.reserve(source.size());
    for (std::size_t i = 0; i < source.size(); ++i) {
        const OpNode& c = source[i];
        if (c.tag() == OpTag::State) {
            if (is_kept_state(c)) {
                if (kept.from.empty()) {
                    kept.from.reserve(source.size() + 1);
                    kept.from.assign(stripped.at.size() + 1, 0);
                }
                kept.list.push_back(i);
            }
            continue;
        }
        stripped.at.push_back(i);
        if (!kept.from.empty()) kept.from.push_back(kept.list.size());
    }
    // Those after the last command: the tail.
    if (!kept.from.empty())
        tail.assign(kept.list.begin() + static_cast<std::ptrdiff_t>(kept.from.back()), kept.list.end());

    const std::vector<Group> groups = groups_of(stripped);

    callbacks.report_progress(0.05, "Analyzing and bucketing path segments...");
    std::vector<GroupResult> results(groups.size());
    std::vector<Job> pass_jobs, candidates;
    std::vector<std::size_t> candidate_size;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        if (g.empty() || g[0].tag() == OpTag::Marker) {
            pass_jobs.push_back({gi, JobKind::PassThrough, 1});
            continue;
        }
        const Holds holds = holdings(g);
        if (holds.non_finite) {
            pass_jobs.push_back({gi, JobKind::PassThrough, 1});
            continue;
        }
        if (holds.scan && is_scan_run_group(g)) {
            order_scan_runs(g, kept, allow_flip, callbacks, results[gi]);
            continue;
        }
        GroupResult r;
        r.segments = cut_segments(g, kept, holds.scan, r);
        if (r.segments.size() < 2) {
            pass_jobs.push_back({gi, JobKind::PassThrough, 1});
            continue;
        }
        const std::size_t count = r.segments.size();
        std::size_t size = 0;
        for (const Segment& s : r.segments) size += s.end - s.first;
        results[gi] = std::move(r);
        results[gi].kind = ResultKind::PassThrough;  // until its job runs
        if (count > k_max_full_segments) {
            pass_jobs.push_back({gi, JobKind::OrderingOnly, count});
        } else {
            candidates.push_back({gi, JobKind::OrderingOnly, count});
            candidate_size.push_back(size);
        }
    }

    // prepare_optimization_jobs: the candidates smallest first take the command budget for 2-opt.
    std::vector<std::size_t> by_size(candidates.size());
    std::iota(by_size.begin(), by_size.end(), 0);
    std::stable_sort(by_size.begin(), by_size.end(),
                     [&](std::size_t a, std::size_t b) { return candidate_size[a] < candidate_size[b]; });
    std::vector<Job> jobs = std::move(pass_jobs);
    std::size_t budget_used = 0;
    for (std::size_t c : by_size) {
        Job job = candidates[c];
        if (budget_used + candidate_size[c] <= k_full_command_budget) {
            job.kind = JobKind::Full;
            budget_used += candidate_size[c];
        }
        jobs.push_back(job);
    }

    std::size_t total_weight = 0, done_weight = 0;
    for (const Job& j : jobs) total_weight += j.weight;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        if (callbacks.is_cancelled()) break;
        const Job& job = jobs[k];
        if (job.kind != JobKind::PassThrough) {
            callbacks.report_progress(0.05 + 0.85 * static_cast<double>(done_weight) / static_cast<double>(total_weight),
                                      "Optimizing segment " + std::to_string(k + 1) + "/" + std::to_string(jobs.size()) + "...");
            const Group& g = groups[job.group];
            GroupResult& r = results[job.group];
            r.order = kdtree_order_segments(g, r.segments, allow_flip, best_start_point, prefer_corners);
            if (job.kind == JobKind::Full && r.order.size() > 2) {
                r.placed = two_opt_segments(g, r.segments, r.order, allow_flip, callbacks);
                r.order.clear();
            }
            r.kind = ResultKind::Segments;
        }
        done_weight += job.weight;
    }

    callbacks.report_progress(0.9, "Reassembling optimized paths...");
    prefault.wait();
    Writer w(out, source, kept);
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        const GroupResult& r = results[gi];
        switch (r.kind) {
            case ResultKind::PassThrough:
                w.pass_through(g);
                break;
            case ResultKind::ScanRuns:
                for (const ScanRun& run : r.runs) w.scan_run(g, run);
                w.dropped(g, r.dropped);
                break;
            case ResultKind::Segments:
                for (std::size_t l : r.uncut) w.command(g, l);
                w.visits(g, r.segments, r.order);
                for (const Placed& p : r.placed) w.segment(g, p.ops, p.first, p.transformed);
                w.dropped(g, r.dropped);
                break;
        }
    }
    w.write_kept(tail);
    ops = std::move(out);
    callbacks.report_progress(1.0, "Optimization complete");
}

}  // namespace

void optimize_segments(Ops& ops, bool allow_flip, bool best_start_point, bool prefer_corners,
                       const callbacks::Callbacks& callbacks) {
    // The page faulting tasks are waited for in here: isolated, the wait takes no unrelated task.
    tbb::this_task_arena::isolate([&] { rewrite_segments(ops, allow_flip, best_start_point, prefer_corners, callbacks); });
}

}  // namespace kelvane::ops::transform
