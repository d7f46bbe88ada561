#include "geo/algo/intersect.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <unordered_map>


namespace kelvane::geo::algo::intersect {
namespace {

namespace bg = rtree::bg;
using rtree::BPoint;
using rtree::Box;
using rtree::Item;

constexpr double k_chord_tolerance = 0.1;
// Chords whose direction cross product is below this are parallel.
constexpr double k_parallel = k_area_tolerance;
// Points whose squared distance is below this are one point.
constexpr double k_near = k_parameter_tolerance;

bool near(double ax, double ay, double bx, double by) {
    const double dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy < k_near;
}

// Whether one chord pair counts (see data_intersect); `a_end` is the end of command A's row.
bool pair_counts(const Segment3& sa, const Segment3& sb, bool same_path, bool fail_on_t_junction,
                 bool consecutive, Point3 a_end) {
    const double x1 = sa.first.x, y1 = sa.first.y, x2 = sa.second.x, y2 = sa.second.y;
    const double x3 = sb.first.x, y3 = sb.first.y, x4 = sb.second.x, y4 = sb.second.y;
    const double den = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (!(std::fabs(den) >= k_parallel)) return false;
    const double t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / den;
    const double u = -((x1 - x2) * (y1 - y3) - (y1 - y2) * (x1 - x3)) / den;
    if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) return false;
    const double px = x1 + t * (x2 - x1), py = y1 + t * (y2 - y1);
    if (same_path && consecutive) return !near(px, py, a_end.x, a_end.y);
    if (near(px, py, x3, y3)) return !same_path || fail_on_t_junction;
    if (!same_path) return true;
    if (fail_on_t_junction) return true;
    return !near(px, py, x1, y1) && !near(px, py, x2, y2) && !near(px, py, x4, y4);
}

}  // namespace

std::vector<RowSegments> precompute_cmd_segments(std::span<const Command> commands) {
    std::vector<RowSegments> rows;
    std::vector<Segment3> segs;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (c.is_move()) continue;
        Point3 start = i == 0 ? Point3{} : commands[i - 1].end;
        c.linearize(start, k_chord_tolerance, segs);
        if (segs.empty()) continue;
        RowSegments r;
        r.row = i;
        r.min = {inf, inf};
        r.max = {-inf, -inf};
        for (const Segment3& s : segs) {
            for (const Point3& p : {s.first, s.second}) {
                r.min.x = std::min(r.min.x, p.x);
                r.min.y = std::min(r.min.y, p.y);
                r.max.x = std::max(r.max.x, p.x);
                r.max.y = std::max(r.max.y, p.y);
            }
        }
        r.segments = segs;
        rows.push_back(std::move(r));
    }
    return rows;
}

namespace {

// The rows of precompute_cmd_segments in one flat chord array: row k holds chords [first[k], first[k + 1]).
struct FlatRows {
    std::vector<Segment3> chords;
    std::vector<std::size_t> first;
    std::vector<std::size_t> row;
    std::vector<Item> boxes;
};

// With `chords_only` just the chords (and one row entry per command with chords, for the emptiness
// test): two separate paths pair chords by runs, not by rows.
FlatRows flat_rows(std::span<const Command> commands, bool chords_only = false) {
    FlatRows f;
    std::vector<Segment3> segs;
    f.first.push_back(0);
    if (chords_only) f.chords.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (c.is_move()) continue;
        Point3 start = i == 0 ? Point3{} : commands[i - 1].end;
        if (chords_only && c.kind == Command::Kind::Line) {  // its one chord, as linearize gives it
            if (f.row.empty()) f.row.push_back(i);
            f.chords.emplace_back(start, c.end);
            continue;
        }
        c.linearize(start, k_chord_tolerance, segs);
        if (segs.empty()) continue;
        if (chords_only) {
            if (f.row.empty()) f.row.push_back(i);
            f.chords.insert(f.chords.end(), segs.begin(), segs.end());
            continue;
        }
        double x0 = segs[0].first.x, y0 = segs[0].first.y, x1 = x0, y1 = y0;
        for (const Segment3& sg : segs) {
            for (const Point3& p : {sg.first, sg.second}) {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
        f.boxes.emplace_back(Box(BPoint(x0, y0), BPoint(x1, y1)), f.row.size());
        f.row.push_back(i);
        f.chords.insert(f.chords.end(), segs.begin(), segs.end());
        f.first.push_back(f.chords.size());
    }
    return f;
}

// Boxes over runs of up to k_chunk consecutive chords.  Between two separate paths the rows play no part
// in the pair rule, so chords are grouped in runs (the boxes of a path's neighbouring chords nest well)
// and far fewer boxes go into the tree; every chord pair whose boxes meet still meets in the run boxes.
constexpr std::size_t k_chunk = 8;

std::vector<Item> chunk_boxes(const std::vector<Segment3>& chords) {
    std::vector<Item> out;
    out.reserve(chords.size() / k_chunk + 1);
    for (std::size_t s = 0; s < chords.size(); s += k_chunk) {
        const std::size_t e = std::min(chords.size(), s + k_chunk);
        double x0 = chords[s].first.x, y0 = chords[s].first.y, x1 = x0, y1 = y0;
        for (std::size_t i = s; i < e; ++i) {
            for (const Point3& p : {chords[i].first, chords[i].second}) {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
        out.emplace_back(Box(BPoint(x0, y0), BPoint(x1, y1)), s);
    }
    return out;
}

bool box_meets(const Segment3& a, const Segment3& b) {
    return std::max(a.first.x, a.second.x) >= std::min(b.first.x, b.second.x) &&
           std::max(b.first.x, b.second.x) >= std::min(a.first.x, a.second.x) &&
           std::max(a.first.y, a.second.y) >= std::min(b.first.y, b.second.y) &&
           std::max(b.first.y, b.second.y) >= std::min(a.first.y, a.second.y);
}

// The chord's box misses the run box for certain.  A run box's bounds that are numbers bound every
// chord end of the run that is a number, and box_meets needs number bounds on both chords, so a chord
// whose box misses its partner's run box meets none of the run's chords; a NaN anywhere prunes nothing.
bool misses(const Segment3& a, const Box& run) {
    const double ax0 = std::min(a.first.x, a.second.x), ax1 = std::max(a.first.x, a.second.x);
    const double ay0 = std::min(a.first.y, a.second.y), ay1 = std::max(a.first.y, a.second.y);
    return ax1 < bg::get<bg::min_corner, 0>(run) || bg::get<bg::max_corner, 0>(run) < ax0 ||
           ay1 < bg::get<bg::min_corner, 1>(run) || bg::get<bg::max_corner, 1>(run) < ay0;
}

// Whether a chord of run qa meets a chord of run h (runs of fa and fb whose boxes meet).
bool runs_meet(const FlatRows& fa, const FlatRows& fb, const Item& qa, const Item& h) {
    // Only the chords of each run that reach the other run's box can meet.
    std::size_t near_b[k_chunk];
    const std::size_t ea = std::min(fa.chords.size(), qa.second + k_chunk);
    const std::size_t eb = std::min(fb.chords.size(), h.second + k_chunk);
    std::size_t nb = 0;
    for (std::size_t j = h.second; j < eb; ++j)
        if (!misses(fb.chords[j], qa.first)) near_b[nb++] = j;
    if (nb == 0) return false;
    for (std::size_t i = qa.second; i < ea; ++i) {
        if (misses(fa.chords[i], h.first)) continue;
        for (std::size_t k = 0; k < nb; ++k) {
            const std::size_t j = near_b[k];
            if (box_meets(fa.chords[i], fb.chords[j]) && pair_counts(fa.chords[i], fb.chords[j], false, false, false, Point3{}))
                return true;
        }
    }
    return false;
}

struct Bounds {
    double x0, y0, x1, y1;
};
Bounds bounds_of(const Box& b) {
    return {bg::get<bg::min_corner, 0>(b), bg::get<bg::min_corner, 1>(b), bg::get<bg::max_corner, 0>(b),
            bg::get<bg::max_corner, 1>(b)};
}
bool finite(const Bounds& b) { return std::isfinite(b.x0) && std::isfinite(b.y0) && std::isfinite(b.x1) && std::isfinite(b.y1); }
bool meet(const Bounds& a, const Bounds& b) { return !(a.x1 < b.x0 || b.x1 < a.x0 || a.y1 < b.y0 || b.y1 < a.y0); }

// The runs of fb in a uniform grid of about one run per cell, each listed in every cell its box covers.
// Two boxes that meet share a point, and the cell of that point lies in both boxes' cell ranges (a
// cell number only grows with the coordinate), so every pair of runs whose boxes meet is found.  Empty
// when a box is not finite or the boxes cover too many cells (the R-tree then pairs the runs).
class RunGrid {
public:
    explicit RunGrid(const std::vector<Item>& runs) {
        std::vector<Bounds> boxes;
        boxes.reserve(runs.size());
        for (const Item& r : runs) boxes.push_back(bounds_of(r.first));
        build(std::move(boxes));
    }
    explicit RunGrid(std::vector<Bounds> boxes) { build(std::move(boxes)); }
    bool usable() const { return !boxes_.empty(); }
    // Calls f(k) once for every run k whose box meets `q` (query number `stamp`, distinct per query);
    // stops and returns true when f does.
    template <class F>
    bool any_meeting(const Bounds& q, std::size_t stamp, F&& f) {
        if (!meet(q, all_)) return false;
        const std::size_t x0 = cell_x(q.x0), x1 = cell_x(q.x1), y0 = cell_y(q.y0), y1 = cell_y(q.y1);
        for (std::size_t cy = y0; cy <= y1; ++cy)
            for (std::size_t cx = x0; cx <= x1; ++cx) {
                const std::size_t c = cy * nx_ + cx;
                for (std::size_t e = start_[c]; e < start_[c + 1]; ++e) {
                    const std::size_t k = entries_[e];
                    if (seen_[k] == stamp) continue;
                    seen_[k] = stamp;
                    if (meet(q, boxes_[k]) && f(k)) return true;
                }
            }
        return false;
    }

private:
    void build(std::vector<Bounds> boxes) {
        if (boxes.empty()) return;
        all_ = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
        for (const Bounds& b : boxes) {
            if (!finite(b)) return;
            all_ = {std::min(all_.x0, b.x0), std::min(all_.y0, b.y0), std::max(all_.x1, b.x1), std::max(all_.y1, b.y1)};
        }
        boxes_ = std::move(boxes);
        const std::vector<Bounds>& runs = boxes_;
        const double w = all_.x1 - all_.x0, h = all_.y1 - all_.y0, n = static_cast<double>(runs.size());
        if (!std::isfinite(w) || !std::isfinite(h)) {
            boxes_.clear();
            return;
        }
        // About n cells, shaped like the box (a flat box gets one row or column).
        const double aspect = w > 0 && h > 0 ? w / h : 1.0;
        nx_ = w > 0 ? static_cast<std::size_t>(std::clamp(std::sqrt(n * aspect), 1.0, n)) : 1;
        ny_ = h > 0 ? static_cast<std::size_t>(std::clamp(n / static_cast<double>(nx_), 1.0, n)) : 1;
        sx_ = w > 0 ? static_cast<double>(nx_) / w : 0.0;
        sy_ = h > 0 ? static_cast<double>(ny_) / h : 0.0;
        start_.assign(nx_ * ny_ + 1, 0);
        std::size_t listed = 0;
        for (const Bounds& b : boxes_) listed += (cell_x(b.x1) - cell_x(b.x0) + 1) * (cell_y(b.y1) - cell_y(b.y0) + 1);
        if (listed > 16 * runs.size() + 1024) {
            boxes_.clear();
            return;
        }
        for (const Bounds& b : boxes_) cover(b, [&](std::size_t c) { ++start_[c + 1]; });
        for (std::size_t c = 0; c + 1 < start_.size(); ++c) start_[c + 1] += start_[c];
        entries_.resize(listed);
        std::vector<std::size_t> fill(start_.begin(), start_.end() - 1);
        for (std::size_t k = 0; k < boxes_.size(); ++k) cover(boxes_[k], [&](std::size_t c) { entries_[fill[c]++] = k; });
        seen_.assign(runs.size(), std::numeric_limits<std::size_t>::max());
    }
    static std::size_t cell(double v, double lo, double scale, std::size_t n) {
        const double t = (v - lo) * scale;
        if (!(t >= 1.0)) return 0;
        return t >= static_cast<double>(n - 1) ? n - 1 : static_cast<std::size_t>(t);
    }
    std::size_t cell_x(double x) const { return cell(x, all_.x0, sx_, nx_); }
    std::size_t cell_y(double y) const { return cell(y, all_.y0, sy_, ny_); }
    template <class F>
    void cover(const Bounds& b, F&& f) const {
        for (std::size_t cy = cell_y(b.y0); cy <= cell_y(b.y1); ++cy)
            for (std::size_t cx = cell_x(b.x0); cx <= cell_x(b.x1); ++cx) f(cy * nx_ + cx);
    }

    std::vector<Bounds> boxes_;
    Bounds all_{};
    std::size_t nx_ = 1, ny_ = 1;
    double sx_ = 0, sy_ = 0;
    std::vector<std::size_t> start_, entries_, seen_;
};

Bounds chord_bounds(const Segment3& c) {
    return {std::min(c.first.x, c.second.x), std::min(c.first.y, c.second.y), std::max(c.first.x, c.second.x),
            std::max(c.first.y, c.second.y)};
}

// Rows of more chords than this pair through their chord trees; below it, every chord pair of the two rows
// is looked at.
constexpr std::size_t k_dense_pairs = 256;

// Boxes over the consecutive chords of one row, built at the row's first long pairing and kept for the
// others: levels[0][i] bounds chords [8 i, 8 i + 8), levels[l][i] the boxes [8 i, 8 i + 8) of level l - 1,
// up to one box.  The chords of a curve follow each other, so the boxes nest tightly.  A box over a chord
// whose bounds hold a NaN is the whole plane, so that it never hides a pair that box_meets would let through.
struct ChordTree {
    bool built = false;
    std::vector<std::vector<Bounds>> levels;

    void build(std::span<const Segment3> chords) {
        built = true;
        constexpr double inf = std::numeric_limits<double>::infinity();
        auto join = [](const Bounds& a, const Bounds& b) {
            if (std::isnan(a.x0 + a.y0 + a.x1 + a.y1) || std::isnan(b.x0 + b.y0 + b.x1 + b.y1))
                return Bounds{-inf, -inf, inf, inf};
            return Bounds{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
        };
        std::size_t n = chords.size();
        levels.emplace_back();
        levels[0].reserve(n / 8 + 1);
        for (std::size_t i = 0; i < n; i += 8) {
            Bounds b = join(chord_bounds(chords[i]), chord_bounds(chords[i]));
            for (std::size_t k = i + 1; k < std::min(n, i + 8); ++k) b = join(b, chord_bounds(chords[k]));
            levels[0].push_back(b);
        }
        while (levels.back().size() > 1) {
            const std::vector<Bounds>& below = levels.back();
            std::vector<Bounds> up;
            up.reserve(below.size() / 8 + 1);
            for (std::size_t i = 0; i < below.size(); i += 8) {
                Bounds b = below[i];
                for (std::size_t k = i + 1; k < std::min(below.size(), i + 8); ++k) b = join(b, below[k]);
                up.push_back(b);
            }
            levels.push_back(std::move(up));
        }
    }
};

// The chord trees of a path's long rows, by row, made when first asked for (most rows never are).
class ChordTrees {
public:
    ChordTree& of(std::size_t row) { return trees_[row]; }

private:
    std::unordered_map<std::size_t, ChordTree> trees_;
};

// Whether pred(i, j) holds for a chord i of `ca` (row `ra` of `trees_a`) and a chord j of `cb` (row `rb` of
// `trees_b`) whose boxes meet: chords whose boxes are apart cannot cross and are never tested.  Long rows
// are paired by walking their two chord trees together, splitting only boxes that meet, so the work
// follows the chords that come near each other, not the product of the chord counts.
template <class Pred>
[[gnu::noinline]] bool any_chord_pair(std::span<const Segment3> ca, ChordTrees& trees_a, std::size_t ra, std::span<const Segment3> cb,
                    ChordTrees& trees_b, std::size_t rb, Pred&& pred) {
    // Two one-chord rows: the callers pair only rows whose boxes meet, and those are the chords'.
    if (ca.size() == 1 && cb.size() == 1) return pred(ca[0], cb[0]);
    if (ca.size() * cb.size() <= k_dense_pairs) {
        for (const Segment3& a : ca)
            for (const Segment3& b : cb)
                if (box_meets(a, b) && pred(a, b)) return true;
        return false;
    }
    ChordTree& ta = trees_a.of(ra);
    if (!ta.built) ta.build(ca);
    ChordTree& tb = trees_b.of(rb);  // unordered_map references stay valid as it grows
    if (!tb.built) tb.build(cb);
    // A node: its level (-1 for a chord) and index.
    struct Pair {
        int la;
        std::size_t ia;
        int lb;
        std::size_t ib;
    };
    auto box = [](const ChordTree& t, std::span<const Segment3> c, int l, std::size_t i) {
        return l < 0 ? chord_bounds(c[i]) : t.levels[static_cast<std::size_t>(l)][i];
    };
    auto count = [](const ChordTree& t, std::span<const Segment3> c, int l) {
        return l < 0 ? c.size() : t.levels[static_cast<std::size_t>(l)].size();
    };
    std::vector<Pair> stack{{static_cast<int>(ta.levels.size()) - 1, 0, static_cast<int>(tb.levels.size()) - 1, 0}};
    while (!stack.empty()) {
        const Pair p = stack.back();
        stack.pop_back();
        if (p.la < 0 && p.lb < 0) {
            if (box_meets(ca[p.ia], cb[p.ib]) && pred(ca[p.ia], cb[p.ib])) return true;
            continue;
        }
        if (!meet(box(ta, ca, p.la, p.ia), box(tb, cb, p.lb, p.ib))) continue;
        // Split the node of the higher level (a's on a tie).
        if (p.la >= p.lb) {
            const std::size_t end = std::min(count(ta, ca, p.la - 1), 8 * p.ia + 8);
            for (std::size_t k = 8 * p.ia; k < end; ++k) stack.push_back({p.la - 1, k, p.lb, p.ib});
        } else {
            const std::size_t end = std::min(count(tb, cb, p.lb - 1), 8 * p.ib + 8);
            for (std::size_t k = 8 * p.ib; k < end; ++k) stack.push_back({p.la, p.ia, p.lb - 1, k});
        }
    }
    return false;
}

bool separate_paths_meet(const FlatRows& fa, const FlatRows& fb) {
    const std::vector<Item> ca = chunk_boxes(fa.chords), cb = chunk_boxes(fb.chords);
    RunGrid grid(cb);
    if (grid.usable() && std::all_of(ca.begin(), ca.end(), [](const Item& r) { return finite(bounds_of(r.first)); })) {
        for (std::size_t k = 0; k < ca.size(); ++k)
            if (grid.any_meeting(bounds_of(ca[k].first), k, [&](std::size_t j) { return runs_meet(fa, fb, ca[k], cb[j]); }))
                return true;
        return false;
    }
    const rtree::BoxTree tree(cb.begin(), cb.end());
    std::vector<Item> hits;
    for (const Item& qa : ca) {
        rtree::intersecting(tree, qa.first, hits);
        for (const Item& h : hits)
            if (runs_meet(fa, fb, qa, h)) return true;
    }
    return false;
}

// One path's rows for the test against itself: the rows, boxes and chords of flat_rows (a line's one
// chord taken as linearize gives it), the boxes as Bounds.
struct SelfRows {
    std::vector<Segment3> chords;
    std::vector<std::size_t> first;
    std::vector<std::size_t> row;
    std::vector<Bounds> boxes;
};

void self_rows(std::span<const Command> commands, SelfRows& f) {
    std::vector<Segment3> segs;
    f.chords.reserve(commands.size());
    f.first.reserve(commands.size() + 1);
    f.row.reserve(commands.size());
    f.boxes.reserve(commands.size());
    f.first.push_back(0);
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (c.is_move()) continue;
        const Point3 start = i == 0 ? Point3{} : commands[i - 1].end;
        const std::size_t s = f.chords.size();
        if (c.kind == Command::Kind::Line) {
            f.chords.emplace_back(start, c.end);
        } else {
            Point3 st = start;
            c.linearize(st, k_chord_tolerance, segs);
            if (segs.empty()) continue;
            f.chords.insert(f.chords.end(), segs.begin(), segs.end());
        }
        // The same min/max sequence as flat_rows, so a NaN leaves the same box.
        double x0 = f.chords[s].first.x, y0 = f.chords[s].first.y, x1 = x0, y1 = y0;
        for (std::size_t k = s; k < f.chords.size(); ++k) {
            for (const Point3& p : {f.chords[k].first, f.chords[k].second}) {
                x0 = std::min(x0, p.x);
                y0 = std::min(y0, p.y);
                x1 = std::max(x1, p.x);
                y1 = std::max(y1, p.y);
            }
        }
        f.boxes.push_back({x0, y0, x1, y1});
        f.row.push_back(i);
        f.first.push_back(f.chords.size());
    }
}

// Whether a row of run ca meets a later row of run cb (runs of k_chunk consecutive rows, ca <= cb), by
// the pair rule of data_intersect's same-path loop.
bool self_runs_meet(std::span<const Command> commands, const SelfRows& f, const std::vector<Bounds>& runs,
                    std::size_t ca, std::size_t cb, bool fail_on_t_junction, ChordTrees& index) {
    const std::size_t n = f.row.size();
    const std::size_t a0 = ca * k_chunk, a1 = std::min(n, a0 + k_chunk);
    const std::size_t b0 = cb * k_chunk, b1 = std::min(n, b0 + k_chunk);
    // Only the rows of each run whose boxes reach the other run's box can meet.
    std::size_t near_b[k_chunk];
    std::size_t nb = 0;
    for (std::size_t kb = b0; kb < b1; ++kb)
        if (meet(f.boxes[kb], runs[ca])) near_b[nb++] = kb;
    if (nb == 0) return false;
    for (std::size_t ka = a0; ka < a1; ++ka) {
        if (!meet(f.boxes[ka], runs[cb])) continue;
        const std::size_t row_a = f.row[ka];
        const Point3 a_end = commands[row_a].end;
        for (std::size_t m = 0; m < nb; ++m) {
            const std::size_t kb = near_b[m];
            if (kb <= ka || !meet(f.boxes[ka], f.boxes[kb])) continue;
            const bool consecutive = f.row[kb] == row_a + 1;
            const std::size_t ia = f.first[ka], ib = f.first[kb];
            if (f.first[ka + 1] - ia == 1 && f.first[kb + 1] - ib == 1) {  // two lines: their boxes meet
                if (pair_counts(f.chords[ia], f.chords[ib], true, fail_on_t_junction, consecutive, a_end)) return true;
                continue;
            }
            const std::span<const Segment3> chords(f.chords);
            if (any_chord_pair(chords.subspan(f.first[ka], f.first[ka + 1] - f.first[ka]), index, ka,
                               chords.subspan(f.first[kb], f.first[kb + 1] - f.first[kb]), index, kb,
                               [&](const Segment3& sa, const Segment3& sb) {
                                   return pair_counts(sa, sb, true, fail_on_t_junction, consecutive, a_end);
                               }))
                return true;
        }
    }
    return false;
}

// data_intersect(commands, commands, true, fail_on_t_junction) through a grid over runs of rows: every
// pair of rows whose boxes meet is tested, as the R-tree pairs them, and the answer is the same.  A box
// that is not finite, or boxes that cover too many cells, leave the test to the R-tree.
bool self_path_meets(std::span<const Command> commands, bool fail_on_t_junction) {
    SelfRows f;
    self_rows(commands, f);
    const std::size_t n = f.row.size();
    if (n == 0) return false;
    std::vector<Bounds> runs;
    runs.reserve(n / k_chunk + 1);
    for (std::size_t s = 0; s < n; s += k_chunk) {
        Bounds r = f.boxes[s];
        for (std::size_t k = s; k < std::min(n, s + k_chunk); ++k) {
            const Bounds& b = f.boxes[k];
            if (!finite(b)) return data_intersect(commands, commands, true, fail_on_t_junction);
            r = {std::min(r.x0, b.x0), std::min(r.y0, b.y0), std::max(r.x1, b.x1), std::max(r.y1, b.y1)};
        }
        runs.push_back(r);
    }
    RunGrid grid(runs);
    if (!grid.usable()) return data_intersect(commands, commands, true, fail_on_t_junction);
    ChordTrees index;
    for (std::size_t ca = 0; ca < runs.size(); ++ca)
        if (grid.any_meeting(runs[ca], ca, [&](std::size_t cb) {
                return cb >= ca && self_runs_meet(commands, f, runs, ca, cb, fail_on_t_junction, index);
            }))
            return true;
    return false;
}

}  // namespace

bool data_intersect(std::span<const Command> a, std::span<const Command> b, bool same_path,
                    bool fail_on_t_junction) {
    // One path against itself needs its rows once.
    const bool one_list = a.data() == b.data() && a.size() == b.size();
    const FlatRows fa = flat_rows(a, !same_path);
    if (fa.row.empty()) return false;
    FlatRows fb_own;
    if (!one_list) {
        fb_own = flat_rows(b, !same_path);
        if (fb_own.row.empty()) return false;
    }
    const FlatRows& fb = one_list ? fa : fb_own;
    if (!same_path) return separate_paths_meet(fa, fb);
    const rtree::BoxTree tree(fb.boxes.begin(), fb.boxes.end());
    std::vector<Item> hits;
    ChordTrees index_a, index_b_own;
    ChordTrees& index_b = one_list ? index_a : index_b_own;
    const std::span<const Segment3> chords_a(fa.chords), chords_b(fb.chords);
    for (std::size_t ka = 0; ka < fa.row.size(); ++ka) {
        rtree::intersecting(tree, fa.boxes[ka].first, hits);
        const std::size_t row_a = fa.row[ka];
        const Point3 a_end = a[row_a].end;
        for (const Item& h : hits) {
            const std::size_t kb = h.second;
            const std::size_t row_b = fb.row[kb];
            if (same_path && row_b <= row_a) continue;
            const bool consecutive = same_path && row_b == row_a + 1;
            if (any_chord_pair(chords_a.subspan(fa.first[ka], fa.first[ka + 1] - fa.first[ka]), index_a, ka,
                               chords_b.subspan(fb.first[kb], fb.first[kb + 1] - fb.first[kb]), index_b, kb,
                               [&](const Segment3& sa, const Segment3& sb) {
                                   return pair_counts(sa, sb, same_path, fail_on_t_junction, consecutive, a_end);
                               }))
                return true;
        }
    }
    return false;
}

bool check_self_intersection_from_array(std::span<const Command> commands, bool fail_on_t_junction) {
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i].is_move()) moves.push_back(i);
    if (moves.empty()) return self_path_meets(commands, fail_on_t_junction);
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const std::size_t s = moves[k], e = k + 1 < moves.size() ? moves[k + 1] : commands.size();
        if (e - s < 2) continue;
        if (self_path_meets(commands.subspan(s, e - s), fail_on_t_junction)) return true;
    }
    return false;
}

namespace {
// Steps 1 to 4 of the edge test: the hit of the ray on the edge from s to e, if any.
std::optional<Point2> edge_hit(Point2 o, Point2 d, Point2 s, Point2 e) {
    const double ex = e.x - s.x, ey = e.y - s.y;
    const double len2 = ex * ex + ey * ey;
    if (!(len2 >= k_product_tolerance)) return std::nullopt;
    const double w = d.x * ey - d.y * ex;
    if (!(std::fabs(w) >= k_product_tolerance)) return std::nullopt;
    const double t = ((s.x - o.x) * ey - (s.y - o.y) * ex) / w;
    if (!(t > k_parameter_tolerance)) return std::nullopt;
    const Point2 h{o.x + t * d.x, o.y + t * d.y};
    const double u = (ey * (h.y - s.y) + ex * (h.x - s.x)) / len2;
    if (!(u >= -k_parameter_tolerance && u <= 1.0 + k_parameter_tolerance)) return std::nullopt;
    return h;
}
}  // namespace

std::optional<Point2> get_ray_polygon_intersection(std::span<const Point2> polygon, Point2 origin,
                                                   Point2 direction) {
    std::optional<Point2> best;
    double best_d2 = std::numeric_limits<double>::max();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 s = polygon[i], e = polygon[i + 1 < n ? i + 1 : 0];
        const auto h = edge_hit(origin, direction, s, e);
        if (!h) continue;
        const double dx = h->x - origin.x, dy = h->y - origin.y, d2 = dx * dx + dy * dy;
        if (d2 > k_parameter_tolerance && d2 < best_d2) {
            best_d2 = d2;
            best = h;
        }
    }
    return best;
}

std::optional<Point2> get_ray_line_intersection(Point2 origin, Point2 direction, Point2 a, Point2 b) {
    return edge_hit(origin, direction, a, b);
}

}  // namespace kelvane::geo::algo::intersect
