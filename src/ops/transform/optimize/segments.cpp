// The segment level of travel optimisation, and the state re-synchronisation both levels write with.
#include <algorithm>
#include <cmath>
#include <string>
#include <limits>
#include <numeric>
#include <optional>
#include <utility>
#include <vector>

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

// One segment of a group: its commands, the group position of the first (the others follow it), and
// whether it may be reversed or re-entered (not when a kept DWELL/CUSTOM sits in front of a later command).
struct Segment {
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
    std::vector<ScanRun> runs;
    std::vector<std::size_t> uncut;    // group positions written in front of the first segment
    std::vector<std::size_t> dropped;  // group positions not written whose kept commands go at the end
};

struct Group {
    Ops ops;
    std::size_t offset = 0;  // position of its first command in the stripped sequence
};

enum class JobKind { PassThrough, OrderingOnly, Full };
struct Job {
    std::size_t group = 0;
    JobKind kind = JobKind::PassThrough;
    std::size_t weight = 1;
};

// The candidate vertices of a closed segment that are corners (turn strictly above 25°).
std::vector<std::size_t> closed_segment_vertex_indices(const Ops& segment, const std::vector<std::size_t>& candidates) {
    const std::size_t n = candidates.size();
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < n; ++i) {
        const Point3 prev = segment[candidates[(n + i - 1) % n]].end, cur = segment[candidates[i]].end,
                     next = segment[candidates[(i + 1) % n]].end;
        const double gx = cur.x - prev.x, gy = cur.y - prev.y, ex = next.x - cur.x, ey = next.y - cur.y;
        const double lg = std::hypot(gx, gy), le = std::hypot(ex, ey);
        if (lg < 1e-12 || le < 1e-12) continue;
        const double c = std::clamp((gx * ex + gy * ey) / (lg * le), -1.0, 1.0);
        if (std::acos(c) * 57.29577951308232 > 25.0) out.push_back(candidates[i]);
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

Point3 first_end(const Ops& o) { return o[0].end; }
Point3 last_end(const Ops& o) { return o[o.size() - 1].end; }

// Nearest-neighbour order of a job's segments (segment 0 first, as it is), then 2-opt for a full job.
std::vector<Segment> kdtree_order_segments(std::vector<Segment> segs, bool allow_flip, bool best_start_point,
                                           bool prefer_corners, bool full, const callbacks::Callbacks& callbacks) {
    const std::size_t n = segs.size();
    // The points of segment s are all[first_point[s] .. first_point[s + 1]).
    std::vector<std::size_t> first_point(n + 1, 0);
    std::vector<SegmentPoint> all;
    all.reserve(2 * n);
    for (std::size_t s = 0; s < n; ++s) {
        const Ops& o = segs[s].ops;
        first_point[s] = all.size();
        if (best_start_point && !segs[s].fixed && o.size() > 1) {
            Point3 last_moving = o[0].end;
            std::vector<std::size_t> candidates;
            for (std::size_t i = 0; i < o.size(); ++i)
                if (o[i].is_moving()) {
                    candidates.push_back(i);
                    last_moving = o[i].end;
                }
            if (xy_distance(o[0].end, last_moving) < 1e-6 && candidates.size() >= 3) {
                if (prefer_corners) {
                    auto corners = closed_segment_vertex_indices(o, candidates);
                    if (!corners.empty()) candidates = std::move(corners);
                }
                for (std::size_t v : candidates) all.push_back(make_point(o[v].end, s, false, v));
            }
        }
        if (all.size() == first_point[s]) {
            all.push_back(make_point(first_end(o), s, false));
            all.push_back(make_point(last_end(o), s, true));
        }
    }
    first_point[n] = all.size();
    PointIndex index(all);
    const auto remove_points_of = [&](std::size_t s) {
        for (std::size_t p = first_point[s]; p < first_point[s + 1]; ++p) index.remove(p);
    };
    std::vector<Segment> order;
    order.reserve(n);
    order.push_back(std::move(segs[0]));
    remove_points_of(0);
    Point3 current = last_end(order.back().ops);
    while (order.size() < n) {
        const auto id = index.nearest(xy(current));
        if (!id) break;
        const SegmentPoint& hit = all[*id];
        Segment seg = std::move(segs[hit.index]);
        if (hit.vertex) {
            seg.ops = rotate_closed_segment(seg.ops, *hit.vertex);
            seg.transformed = true;
        } else if (allow_flip && hit.is_exit && !seg.fixed) {
            seg.ops = seg.ops.flip_ops();
            seg.transformed = true;
        }
        remove_points_of(hit.index);
        current = last_end(seg.ops);
        order.push_back(std::move(seg));
    }
    if (full && order.size() > 2) {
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
    }
    return order;
}

bool holds_non_finite(const Ops& g) {
    for (const OpNode& c : g.commands())
        if (c.is_moving() && !finite_xy(c.end)) return true;
    return false;
}

bool is_scan_run_group(const Ops& g) {
    if (g.size() < 3 || g.size() % 2 == 0) return false;
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i].tag() != (i % 2 == 0 ? OpTag::MoveTo : OpTag::ScanTo)) return false;
    return true;
}

// The scan-run path; false when the group stays as it is.
bool order_scan_runs(const Group& group, const std::vector<std::vector<std::size_t>>& kept, bool allow_flip,
                     const callbacks::Callbacks& callbacks, GroupResult& result) {
    const Ops& g = group.ops;
    std::vector<ScanRun> runs;
    std::vector<std::size_t> dropped;
    for (std::size_t i = 0; i + 1 < g.size(); i += 2) {
        if (powered(g[i + 1]))
            runs.push_back({i, i + 1, false, !kept[group.offset + i + 1].empty()});
        else
            dropped.insert(dropped.end(), {i, i + 1});
    }
    dropped.push_back(g.size() - 1);
    if (runs.size() < 2) return false;
    const auto entry = [&](const ScanRun& r) { return r.flipped ? g[r.scan_index].end : g[r.move_index].end; };
    const auto exit = [&](const ScanRun& r) { return r.flipped ? g[r.move_index].end : g[r.scan_index].end; };
    std::vector<SegmentPoint> pts;
    for (std::size_t k = 0; k < runs.size(); ++k) {
        pts.push_back(make_point(g[runs[k].move_index].end, k, false));
        pts.push_back(make_point(g[runs[k].scan_index].end, k, true));
    }
    PointIndex index(pts);
    std::vector<ScanRun> order{runs[0]};
    index.remove(0);
    index.remove(1);
    Point3 current = exit(order[0]);
    while (order.size() < runs.size()) {
        const auto id = index.nearest(xy(current));
        if (!id) break;
        const SegmentPoint& hit = pts[*id];
        ScanRun r = runs[hit.index];
        r.flipped = allow_flip && hit.is_exit && !r.fixed;
        index.remove(2 * hit.index);
        index.remove(2 * hit.index + 1);
        current = exit(r);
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

// Cuts a group into segments; the uncut and the dropped positions go into `result`.
std::vector<Segment> cut_segments(const Group& group, const std::vector<std::vector<std::size_t>>& kept,
                                  GroupResult& result) {
    const Ops& g = group.ops;
    const std::size_t n = g.size();
    const bool has_scan = std::any_of(g.commands().begin(), g.commands().end(),
                                      [](const OpNode& c) { return c.tag() == OpTag::ScanTo; });
    std::vector<Segment> segs;
    const auto take = [&](std::size_t from, std::size_t to) {
        Segment s{g.extract_range(from, to), from};
        for (std::size_t k = from + 1; k < to; ++k)
            if (!kept[group.offset + k].empty()) s.fixed = true;
        segs.push_back(std::move(s));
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
    Writer(Ops& out, const Ops& source, const std::vector<std::vector<std::size_t>>& kept)
        : out_(out), source_(source), kept_(kept) {}

    void sync(const OpNode& c) {
        if (c.state) emitted_ = sync_state_commands(out_, *c.state, std::move(emitted_));
    }
    void kept_before(std::size_t stripped_index) { write_kept(kept_[stripped_index]); }
    void write_kept(const std::vector<std::size_t>& source_indices) {
        for (std::size_t s : source_indices) {
            (void)out_.copy_command_from(source_, s);
            Ops::apply_state_at(emitted_, source_[s]);
        }
    }
    // A command of a group as it is: re-synchronised (moving commands), its kept commands, itself.
    void command(const Group& g, std::size_t local) {
        const OpNode& c = g.ops[local];
        if (c.is_moving()) sync(c);
        kept_before(g.offset + local);
        (void)out_.copy_command_from(g.ops, local);
    }
    void pass_through(const Group& g) {
        for (std::size_t k = 0; k < g.ops.size(); ++k) command(g, k);
    }
    void segment(const Group& g, const Segment& s) {
        for (std::size_t k = 0; k < s.ops.size(); ++k) {
            sync(s.ops[k]);
            if (!s.transformed || k == 0) kept_before(g.offset + s.first + (s.transformed ? 0 : k));
            (void)out_.copy_command_from(s.ops, k);
        }
    }
    void scan_run(const Group& g, const ScanRun& r) {
        const OpNode& m = g.ops[r.move_index];
        const OpNode& s = g.ops[r.scan_index];
        sync(m);
        kept_before(g.offset + r.move_index);
        if (!r.flipped) {
            (void)out_.copy_command_from(g.ops, r.move_index);
            sync(s);
            kept_before(g.offset + r.scan_index);
            (void)out_.copy_command_from(g.ops, r.scan_index);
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
    Ops& out_;
    const Ops& source_;
    const std::vector<std::vector<std::size_t>>& kept_;
    State emitted_;
};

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

void optimize_segments(Ops& ops, bool allow_flip, bool best_start_point, bool prefer_corners,
                       const callbacks::Callbacks& callbacks) {
    callbacks.report_progress(0.0, "Preprocessing for optimization...");
    const Ops source = ops;
    // The sequence without state commands; the DWELL and CUSTOM commands in front of each of its
    // commands are kept aside (source positions) and written back right before it.
    Ops stripped;
    std::vector<std::vector<std::size_t>> kept;
    std::vector<std::size_t> pending, tail;
    for (std::size_t i = 0; i < source.size(); ++i) {
        const OpNode& c = source[i];
        if (c.tag() == OpTag::State) {
            if (is_kept_state(c)) pending.push_back(i);
            continue;
        }
        (void)stripped.copy_command_from(source, i);
        kept.push_back(std::move(pending));
        pending.clear();
    }
    tail = std::move(pending);

    std::vector<Group> groups;
    {
        std::size_t offset = 0;
        for (Ops& g : stripped.group_by_auxiliary_state()) {
            const std::size_t size = g.size();
            groups.push_back({std::move(g), offset});
            offset += size;
        }
    }

    callbacks.report_progress(0.05, "Analyzing and bucketing path segments...");
    std::vector<GroupResult> results(groups.size());
    std::vector<std::vector<Segment>> cut(groups.size());
    std::vector<Job> pass_jobs, candidates;
    std::vector<std::size_t> candidate_size;
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        const Group& g = groups[gi];
        const Ops& o = g.ops;
        if (o.empty() || o[0].tag() == OpTag::Marker || holds_non_finite(o)) {
            pass_jobs.push_back({gi, JobKind::PassThrough, 1});
            continue;
        }
        const bool any_scan = std::any_of(o.commands().begin(), o.commands().end(),
                                          [](const OpNode& c) { return c.tag() == OpTag::ScanTo; });
        if (any_scan && is_scan_run_group(o)) {
            order_scan_runs(g, kept, allow_flip, callbacks, results[gi]);
            continue;
        }
        GroupResult r;
        std::vector<Segment> segs = cut_segments(g, kept, r);
        if (segs.size() < 2) {
            pass_jobs.push_back({gi, JobKind::PassThrough, 1});
            continue;
        }
        results[gi] = std::move(r);
        results[gi].kind = ResultKind::PassThrough;  // until its job runs
        const std::size_t count = segs.size();
        std::size_t size = 0;
        for (const Segment& s : segs) size += s.ops.size();
        cut[gi] = std::move(segs);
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
            GroupResult& r = results[job.group];
            r.segments = kdtree_order_segments(std::move(cut[job.group]), allow_flip, best_start_point, prefer_corners,
                                               job.kind == JobKind::Full, callbacks);
            r.kind = ResultKind::Segments;
        }
        done_weight += job.weight;
    }

    callbacks.report_progress(0.9, "Reassembling optimized paths...");
    ops.clear();
    Writer w(ops, source, kept);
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
                for (const Segment& s : r.segments) w.segment(g, s);
                w.dropped(g, r.dropped);
                break;
        }
    }
    w.write_kept(tail);
    callbacks.report_progress(1.0, "Optimization complete");
}

}  // namespace kelvane::ops::transform
