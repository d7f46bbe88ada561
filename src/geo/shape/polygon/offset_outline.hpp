#pragma once
// The offset outline of grid paths, built as Clipper2's ClipperOffset builds it: each path's offset
// edges, joins and caps as raw rings, before the union that turns them into the offset region.  Used
// by the clipping adapter alone, which runs that union; this file never sees the clipping library.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/offset_kinds.hpp"
#include "geo/shape/polygon/styles.hpp"
#include "lib/numbers.hpp"

namespace kelvane::geo::shape::polygon::clipper::outline {

struct Vec {
    double x = 0.0, y = 0.0;
};

inline constexpr double k_flat_tolerance = 1e-12;
// |sin| of a turn at or below which a near reversal is read as exact (the edges' directions carry the
// grid's rounding).
inline constexpr double k_reversal_sin = 1e-6;

// Rounds like Clipper2's conversion of a double point: to nearest, halves away from zero.
inline GridPoint to_point(double x, double y) {
    return {static_cast<std::int64_t>(std::round(x)), static_cast<std::int64_t>(std::round(y))};
}

inline Vec unit_normal(const GridPoint& a, const GridPoint& b) {
    if (a == b) return {};
    double dx = static_cast<double>(b.x - a.x), dy = static_cast<double>(b.y - a.y);
    const double inv = 1.0 / std::hypot(dx, dy);
    dx *= inv;
    dy *= inv;
    return {dy, -dx};
}

inline Vec average_unit(Vec a, Vec b) {
    const Vec v{a.x + b.x, a.y + b.y};
    const double h = std::hypot(v.x, v.y);
    if (std::fabs(h) <= 0.001) return {};
    return {v.x / h, v.y / h};
}

// Intersection of segment a-b with the line c-d, clamped to the segment; `ip` unchanged when parallel.
inline void segment_line_point(Vec a, Vec b, Vec c, Vec d, Vec& ip) {
    const double dx1 = b.x - a.x, dy1 = b.y - a.y, dx2 = d.x - c.x, dy2 = d.y - c.y;
    const double det = dy1 * dx2 - dy2 * dx1;
    if (det == 0.0) return;
    const double t = ((a.x - c.x) * dy2 - (a.y - c.y) * dx2) / det;
    if (t <= 0.0)
        ip = a;
    else if (t >= 1.0)
        ip = b;
    else
        ip = {a.x + t * dx1, a.y + t * dy1};
}

// Clipper2's signed area formula, in double like Clipper2 (only its sign and zero-ness are used).
inline double engine_area(const GridPath& p) {
    const std::size_t n = p.size();
    if (n < 3) return 0.0;
    double a = 0.0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++)
        a += static_cast<double>(p[j].y + p[i].y) * static_cast<double>(p[j].x - p[i].x);
    return a * 0.5;
}

// Consecutive repeated points go; for closed paths also the closing points equal to the first.
inline GridPath strip_duplicates(const GridPath& p, bool closed) {
    GridPath out;
    out.reserve(p.size());
    for (const GridPoint& q : p)
        if (out.empty() || !(out.back() == q)) out.push_back(q);
    if (closed)
        while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    return out;
}

// Corners per unit of parallel work, and the corners from which a path's corners are worked out in such
// units on the TBB pool (fewer run in one piece).  Each unit writes only its own slots or its own points,
// joined in corner order, so the outline does not depend on the threads.
inline constexpr std::size_t k_corner_chunk = 4096;
inline constexpr std::size_t k_pool_min_corners = 16384;

namespace detail {
// The unit sizes in force; tests lower them to work short paths in units (set them back afterwards).
struct CornerUnits {
    std::size_t chunk, pool_min;
};
inline std::atomic<std::size_t> g_corner_chunk{k_corner_chunk}, g_pool_min_corners{k_pool_min_corners};
inline void set_corner_units(std::size_t chunk, std::size_t pool_min) {
    g_corner_chunk.store(std::max<std::size_t>(chunk, 1), std::memory_order_relaxed);
    g_pool_min_corners.store(pool_min, std::memory_order_relaxed);
}
inline CornerUnits corner_units() {
    return {g_corner_chunk.load(std::memory_order_relaxed), g_pool_min_corners.load(std::memory_order_relaxed)};
}
}  // namespace detail

inline std::size_t corner_units_count(std::size_t begin, std::size_t end, const detail::CornerUnits& u) {
    const std::size_t n = end > begin ? end - begin : 0;
    return n < u.pool_min ? 1 : (n + u.chunk - 1) / u.chunk;
}

// The units of corners begin .. end - 1.
inline std::size_t corner_chunks(std::size_t begin, std::size_t end) {
    return corner_units_count(begin, end, detail::corner_units());
}

// Calls f(unit, j0, j1) for each unit of corners begin .. end - 1: in one piece when there are few, else
// on the pool.
template <class F>
void for_corner_chunks(std::size_t begin, std::size_t end, F&& f) {
    const detail::CornerUnits u = detail::corner_units();
    const std::size_t units = corner_units_count(begin, end, u);
    if (units == 1) {
        f(std::size_t{0}, begin, std::max(begin, end));
        return;
    }
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, units, 1), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t c = r.begin(); c != r.end(); ++c)
            f(c, begin + c * u.chunk, std::min(end, begin + (c + 1) * u.chunk));
    });
}

// The orientation decision of an offset: whether a valid closed path was found lowest, and whether it
// winds clockwise.  Parts of one input offset apart all take the whole input's decision.
struct OffsetFrame {
    bool has_lowest = false, negative = false;
};

class OffsetBuilder {
public:
    OffsetBuilder(const GridPaths& paths, double delta, JoinStyle join, EndKind end, const OffsetFrame* frame = nullptr)
        : join_(join), end_(end) {
        const bool closed = end == EndKind::Polygon;
        paths_.reserve(paths.size());
        for (const GridPath& p : paths) paths_.push_back(strip_duplicates(p, closed));
        // The lowest closed path decides the orientation of the group: when it is clockwise the
        // offset runs with the negated distance and the result keeps the clockwise orientation.
        bool has_lowest = false, negative = false;
        if (closed && frame) {
            has_lowest = frame->has_lowest;
            negative = frame->negative;
        } else if (closed) {
            GridPoint bottom{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::min()};
            for (const GridPath& p : paths_) {
                bool area_known = false;
                for (const GridPoint& q : p) {
                    if (q.y < bottom.y || (q.y == bottom.y && q.x >= bottom.x)) continue;
                    if (!area_known) {
                        const double a = engine_area(p);
                        if (a == 0.0) break;  // not a valid closed path
                        negative = a < 0.0;
                        area_known = true;
                    }
                    has_lowest = true;
                    bottom = q;
                }
            }
        }
        if (closed) reversed_ = has_lowest && negative;
        frame_ = {has_lowest, negative};
        copy_only_ = std::fabs(delta) < 0.5;
        if (closed) {
            if (!has_lowest) delta = std::fabs(delta);
            delta_ = reversed_ ? -delta : delta;
            inset_ = !outward();
        } else {
            delta_ = std::fabs(delta);
        }
        if (join == JoinStyle::Round || end == EndKind::Round) {
            const double steps = arc_steps_per_turn(delta_);
            step_sin_ = std::sin(2.0 * k_pi / steps);
            step_cos_ = std::cos(2.0 * k_pi / steps);
            if (delta_ < 0.0) step_sin_ = -step_sin_;
            steps_per_rad_ = steps / (2.0 * k_pi);
        }
    }

    // Where the joins of an open path start in its outline ring: `forward[j]` for the join at vertex j on
    // the way out (j = 1 .. hi - 1, `forward[hi]` the far cap), `backward[j]` on the way back, and
    // `backward[0]` the end of the ring.  Closed paths and lone points have none.
    struct OpenMarks {
        std::vector<std::size_t> forward, backward;
    };
    // One entry per ring of the last build (empty for rings that are not open paths).
    const std::vector<OpenMarks>& marks() const { return marks_; }

    bool reversed() const { return reversed_; }
    const OffsetFrame& frame() const { return frame_; }
    // The paths as offset (repeated points removed) and the distance in the offset's frame.
    const GridPaths& paths() const { return paths_; }
    double delta() const { return delta_; }
    bool closed() const { return end_ == EndKind::Polygon; }
    // Whether the offset grows the region it winds around (in the frame of the fill rule).
    bool outward() const { return (delta_ > 0.0) != reversed_; }
    // Whether the outline is made of shifted edges and joins that stay within |delta| of their corner
    // on the region's side, or loops around a needle tip winding the offset's way (see needle_ok()): no
    // copied paths, no lone points or two-point polygons, and no other concave corner turning back on
    // itself (its miter or arc would reach far across the path, winding the wrong way).  `needles`, when
    // given, tells whether a needle tip was needed for that.
    bool regular(bool* needles = nullptr) const {
        if (needles) *needles = false;
        if (copy_only_) return false;
        const bool closed = end_ == EndKind::Polygon;
        bool any_needle = false;
        for (const GridPath& p : paths_) {
            const std::size_t n = p.size();
            if (n < (closed ? 3u : 2u)) return false;
            const std::size_t corners = closed ? n : n - 1;
            // Corners j0 .. j1 - 1, each against the normal of the edge before it: 0 when one fails, 2
            // when all pass and one is a needle tip, else 1.
            auto corners_ok = [&](std::size_t j0, std::size_t j1) -> char {
                Vec prev = unit_normal(p[j0 == 0 ? n - 1 : j0 - 1], p[j0]);
                char verdict = 1;
                for (std::size_t j = j0; j < j1; ++j) {
                    const Vec next = unit_normal(p[j], p[(j + 1) % n]);
                    const double sin_a = next.y * prev.x - prev.y * next.x;
                    const double cos_a = next.x * prev.x + next.y * prev.y;
                    prev = next;
                    if (cos_a > -0.999) continue;
                    // Open paths are offset on both sides: a near reversal is concave on one of them.
                    if (!closed) {
                        if (sin_a != 0.0) return 0;
                    } else if (sin_a * delta_ < 0.0) {
                        if (!needle_ok(sin_a)) return 0;
                        verdict = 2;
                    }
                }
                return verdict;
            };
            const std::size_t first = closed ? 0 : 1;
            std::vector<char> ok(corner_chunks(first, corners), 1);
            for_corner_chunks(first, corners, [&](std::size_t c, std::size_t j0, std::size_t j1) { ok[c] = corners_ok(j0, j1); });
            if (std::find(ok.begin(), ok.end(), 0) != ok.end()) return false;
            any_needle = any_needle || std::find(ok.begin(), ok.end(), 2) != ok.end();
        }
        if (needles) *needles = any_needle;
        return true;
    }

    // Whether a closed path's near reversal that is concave for the offset (a needle tip for an inset, a
    // notch for an outset) still joins as pruning needs.  Where other concave corners give the three
    // points perpendicular, vertex, perpendicular, its round or square join goes around the far side of
    // the vertex instead: the outline is the three-point one plus a loop of the join's points and the
    // vertex, a fan about the vertex turning the way of delta, which winds once the offset's way inside
    // (less for an inset, more for an outset).  So the outline winds no more (inset) or no less (outset)
    // than the three-point one anywhere, and the bands stay clear of the region (or inside it).  An
    // inset's miter takes the three points themselves.  Refused: an outset's miter (it reaches to where
    // the offset edges cross, far from the vertex, its loop winding against the offset), an inset's at a
    // reversal within the grid's rounding (a miter or square again), and an arc whose last step back to
    // the perpendicular could shrink to the rounding and turn back.
    bool needle_ok(double sin_a) const {
        if (join_ == JoinStyle::Miter) return inset_ && std::fabs(sin_a) > k_reversal_sin;
        return std::fabs(sin_a * delta_) >= k_needle_gap;
    }

    // Points the outline will have.
    std::size_t count() {
        out_ = nullptr;
        count_ = 0;
        run();
        return count_;
    }

    // With `trim`, concave corners of closed paths whose offset edges cross well inside both edges'
    // strips give that crossing point instead of the three-point loop (see trimmable()).  With
    // `corners`, the build also tells where each corner's points start (corner_starts()).
    GridPaths build(bool trim = false, bool corners = false) {
        GridPaths result;
        result.reserve(paths_.size());
        out_ = &result;
        marks_.clear();
        corner_starts_.clear();
        ring_paths_.clear();
        trim_ = trim && end_ == EndKind::Polygon;
        corners_ = corners;
        run();
        trim_ = false;
        corners_ = false;
        out_ = nullptr;
        return result;
    }

    // After a build with `corners`, per ring: the index in paths() of the path it offsets, and for a
    // closed path of n corners, n + 1 positions, corner j's points being ring[starts[j] .. starts[j + 1])
    // (empty for other rings).
    const std::vector<std::size_t>& ring_paths() const { return ring_paths_; }
    const std::vector<std::vector<std::size_t>>& corner_starts() const { return corner_starts_; }

private:
    // Where points go: appended to a ring, or only counted.
    struct Sink {
        GridPath* ring = nullptr;
        std::size_t count = 0;
    };

    void run() {
        for (std::size_t at = 0; at < paths_.size(); ++at) {
            const GridPath& p = paths_[at];
            path_at_ = at;
            if (copy_only_) {
                // An insignificant distance: the paths themselves go to the clean-up union.
                Sink s = begin_path();
                for (const GridPoint& q : p) emit(s, q);
                count_ += s.count;
                continue;
            }
            if (p.empty()) continue;
            if (p.size() == 1) {
                if (delta_ < 1.0) continue;
                Sink s = begin_path();
                single_point(s, p[0]);
                count_ += s.count;
                continue;
            }
            build_normals(p);
            if (trim_) trimmable(p);
            Sink s = begin_path();
            if (end_ == EndKind::Polygon)
                closed_path(s, p);
            else
                open_path(s, p);
            count_ += s.count;
        }
    }

    // The corners of a closed path in order, long paths in units on the pool joined in corner order.
    void closed_path(Sink& s, const GridPath& p) {
        const std::size_t n = p.size();
        const std::size_t units = corner_chunks(0, n);
        std::vector<std::size_t>* starts = s.ring && corners_ ? &corner_starts_.back() : nullptr;
        if (starts) starts->assign(n + 1, 0);
        auto corners = [&](Sink& to, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0, k = j0 == 0 ? n - 1 : j0 - 1; j < j1; k = j, ++j) {
                if (starts) (*starts)[j] = to.ring->size();
                offset_point(to, p, j, k);
            }
        };
        if (units == 1) {
            corners(s, 0, n);
            if (starts) (*starts)[n] = s.ring->size();
            return;
        }
        std::vector<GridPath> rings(s.ring ? units : 0);
        std::vector<std::size_t> counts(units, 0);
        std::vector<std::size_t> unit_ends(units, 0);
        for_corner_chunks(0, n, [&](std::size_t c, std::size_t j0, std::size_t j1) {
            unit_ends[c] = j1;
            Sink part{s.ring ? &rings[c] : nullptr, 0};
            corners(part, j0, j1);
            counts[c] = part.count;
        });
        for (std::size_t c = 0; c < units; ++c) s.count += counts[c];
        if (!s.ring) return;
        std::size_t total = s.ring->size();
        for (const GridPath& r : rings) total += r.size();
        s.ring->reserve(total);
        for (std::size_t c = 0; c < units; ++c) {
            if (starts)
                for (std::size_t j = c ? unit_ends[c - 1] : 0; j < unit_ends[c]; ++j) (*starts)[j] += s.ring->size();
            s.ring->insert(s.ring->end(), rings[c].begin(), rings[c].end());
        }
        if (starts) (*starts)[n] = s.ring->size();
    }

    Sink begin_path() {
        if (!out_) return {};
        if (corners_) {
            corner_starts_.emplace_back();
            ring_paths_.push_back(path_at_);
        }
        out_->emplace_back();
        return {&out_->back(), 0};
    }
    static void emit(Sink& s, const GridPoint& q) {
        if (s.ring)
            s.ring->push_back(q);
        else
            ++s.count;
    }
    static void emit(Sink& s, double x, double y) {
        if (s.ring)
            s.ring->push_back(to_point(x, y));
        else
            ++s.count;
    }
    static void emit_perpendicular(Sink& s, const GridPoint& pt, Vec n, double d) {
        emit(s, static_cast<double>(pt.x) + n.x * d, static_cast<double>(pt.y) + n.y * d);
    }

    // A lone point's circle or square (only for a distance of a unit or more).
    void single_point(Sink& s, const GridPoint& pt) const {
        const double r = std::fabs(delta_);
        const double cx = static_cast<double>(pt.x), cy = static_cast<double>(pt.y);
        if (join_ == JoinStyle::Round) {
            std::size_t steps = steps_per_rad_ > 0.0 ? static_cast<std::size_t>(std::ceil(steps_per_rad_ * 2.0 * k_pi)) : 0;
            if (steps <= 2) steps = static_cast<std::size_t>(k_pi * std::sqrt(r));
            const double si = std::sin(2.0 * k_pi / static_cast<double>(steps));
            const double co = std::cos(2.0 * k_pi / static_cast<double>(steps));
            double dx = co, dy = si;
            emit(s, cx + r, cy);
            for (std::size_t i = 1; i < steps; ++i) {
                emit(s, cx + r * dx, cy + r * dy);
                const double x = dx * co - dy * si;
                dy = dy * co + dx * si;
                dx = x;
            }
        } else {
            const auto d = static_cast<std::int64_t>(std::ceil(r));
            emit(s, GridPoint{pt.x - d, pt.y - d});
            emit(s, GridPoint{pt.x + d, pt.y - d});
            emit(s, GridPoint{pt.x + d, pt.y + d});
            emit(s, GridPoint{pt.x - d, pt.y + d});
        }
    }

    // A concave corner of a closed path is trimmed when it turns by less than a right angle and both
    // edges are longer than |delta| sin(turn) plus the same for their other corner.  The two offset edges
    // then cross at the miter point X, and the small triangle between X and the two perpendicular points
    // lies inside both edges' strips, where the outline winds twice: giving X alone removes the triangle's
    // loop and one of the two windings there, and nothing else, so the region stays the same while the
    // clean-up union meets one tiny loop less per concave corner.
    void trimmable(const GridPath& p) {
        const std::size_t n = p.size();
        cut_.assign(n, 0.0);
        trim_ok_.assign(n, 0);
        for_corner_chunks(0, n, [&](std::size_t, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) {
                const std::size_t k = j == 0 ? n - 1 : j - 1;
                const Vec nj = norms_[j], nk = norms_[k];
                const double sin_a = std::clamp(nj.y * nk.x - nk.y * nj.x, -1.0, 1.0);
                const double cos_a = nj.x * nk.x + nj.y * nk.y;
                if (cos_a > 0.0 && sin_a * delta_ < 0.0 && !(p[j] == p[k])) cut_[j] = std::fabs(delta_ * sin_a);
            }
        });
        auto length = [&](std::size_t a, std::size_t b) {
            return std::hypot(static_cast<double>(p[b].x - p[a].x), static_cast<double>(p[b].y - p[a].y));
        };
        for_corner_chunks(0, n, [&](std::size_t, std::size_t j0, std::size_t j1) {
            for (std::size_t j = j0; j < j1; ++j) {
                if (cut_[j] == 0.0) continue;
                const std::size_t k = (j + n - 1) % n, next = (j + 1) % n;
                trim_ok_[j] = cut_[j] + cut_[k] + k_trim_margin <= length(k, j) && cut_[j] + cut_[next] + k_trim_margin <= length(j, next);
            }
        });
    }

    void build_normals(const GridPath& p) {
        const std::size_t n = p.size();
        norms_.resize(n);
        for_corner_chunks(0, n, [&](std::size_t, std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) norms_[i] = unit_normal(p[i], p[i + 1 == n ? 0 : i + 1]);
        });
    }

    void open_path(Sink& s, const GridPath& p) {
        const std::size_t hi = p.size() - 1;
        OpenMarks* m = nullptr;
        if (out_) {
            marks_.resize(out_->size());
            m = &marks_.back();
            m->forward.assign(hi + 1, 0);
            m->backward.assign(hi + 1, 0);
        }
        auto mark = [&](std::vector<std::size_t>& at, std::size_t j) {
            if (m) at[j] = s.ring->size();
        };
        cap(s, p, 0);
        for (std::size_t j = 1, k = 0; j < hi; k = j, ++j) {
            if (m) mark(m->forward, j);
            offset_point(s, p, j, k);
        }
        // Back along the other side: normals reversed and shifted.
        for (std::size_t i = hi; i > 0; --i) norms_[i] = {-norms_[i - 1].x, -norms_[i - 1].y};
        norms_[0] = norms_[hi];
        if (m) mark(m->forward, hi);
        cap(s, p, hi);
        for (std::size_t j = hi - 1, k = hi; j > 0; k = j, --j) {
            if (m) mark(m->backward, j);
            offset_point(s, p, j, k);
        }
        if (m) mark(m->backward, 0);
    }

    void cap(Sink& s, const GridPath& p, std::size_t j) const {
        switch (end_) {
            case EndKind::Butt: bevel(s, p, j, j); break;
            case EndKind::Round: round_join(s, p, j, j, k_pi); break;
            default: square(s, p, j, j); break;
        }
    }

    void offset_point(Sink& s, const GridPath& p, std::size_t j, std::size_t k) const {
        if (p[j] == p[k]) return;
        const Vec nj = norms_[j], nk = norms_[k];
        double sin_a = nj.y * nk.x - nk.y * nj.x;
        const double cos_a = nj.x * nk.x + nj.y * nk.y;
        sin_a = std::clamp(sin_a, -1.0, 1.0);
        if (std::fabs(delta_) <= k_flat_tolerance) {
            emit(s, p[j]);
            return;
        }
        // Concave for the offset.  Clipper2 mitres a near reversal (cos_a <= -0.999) whichever way it
        // turns; at a vertex of a closed path sharper than that, an inset's mitre would reach about
        // |delta| / sin(half the angle) across the path and out of the region, so an inset takes the
        // three points there as well (round and square joins stay within |delta| · sqrt(2) of it).  A
        // reversal within the rounding of the grid (a slit of no width) turns no known way: Clipper2's.
        if (sin_a * delta_ < 0.0 && (cos_a > -0.999 || (inset_ && join_ == JoinStyle::Miter && std::fabs(sin_a) > k_reversal_sin))) {
            if (trim_ && trim_ok_[j]) {
                miter(s, p, j, k, cos_a);  // the crossing of the two offset edges
                return;
            }
            // Concave: three points whose negative loop the union removes.  Growing a region that the
            // input winds once, a nearly flat corner's triangle lies where both edges' strips wind, so the
            // trimmed outline leaves out the vertex: no spike back to the input per corner for the union.
            emit_perpendicular(s, p[j], nk, delta_);
            if (!(trim_ && !inset_ && cos_a >= 0.99)) emit(s, p[j]);
            emit_perpendicular(s, p[j], nj, delta_);
        } else if (cos_a > 0.999 && join_ != JoinStyle::Round) {
            miter(s, p, j, k, cos_a);  // almost straight
        } else if (join_ == JoinStyle::Miter) {
            // The limit of 2 offsets scaled like lengths squares off only exact reversals.
            if (cos_a > miter_bound_ - 1.0)
                miter(s, p, j, k, cos_a);
            else
                square(s, p, j, k);
        } else if (join_ == JoinStyle::Round) {
            round_join(s, p, j, k, std::atan2(sin_a, cos_a));
        } else {
            square(s, p, j, k);
        }
    }

    void miter(Sink& s, const GridPath& p, std::size_t j, std::size_t k, double cos_a) const {
        const double q = delta_ / (cos_a + 1.0);
        emit(s, static_cast<double>(p[j].x) + (norms_[k].x + norms_[j].x) * q,
             static_cast<double>(p[j].y) + (norms_[k].y + norms_[j].y) * q);
    }

    void bevel(Sink& s, const GridPath& p, std::size_t j, std::size_t k) const {
        const double x = static_cast<double>(p[j].x), y = static_cast<double>(p[j].y);
        if (j == k) {
            const double d = std::fabs(delta_);
            emit(s, x - d * norms_[j].x, y - d * norms_[j].y);
            emit(s, x + d * norms_[j].x, y + d * norms_[j].y);
        } else {
            emit(s, x + delta_ * norms_[k].x, y + delta_ * norms_[k].y);
            emit(s, x + delta_ * norms_[j].x, y + delta_ * norms_[j].y);
        }
    }

    // The corner squared off |delta| beyond the vertex, along the mean of the two edge directions;
    // at a reversal that is straight ahead, whichever way the rounding tilts the normals.
    void square(Sink& s, const GridPath& p, std::size_t j, std::size_t k) const {
        const Vec nj = norms_[j], nk = norms_[k];
        const Vec v = j == k ? Vec{nj.y, -nj.x} : average_unit({-nk.y, nk.x}, {nj.y, -nj.x});
        const double d = std::fabs(delta_);
        const Vec pj{static_cast<double>(p[j].x), static_cast<double>(p[j].y)};
        const Vec q{pj.x + d * v.x, pj.y + d * v.y};
        const Vec p1{q.x + delta_ * v.y, q.y + delta_ * -v.x};
        const Vec p2{q.x + delta_ * -v.y, q.y + delta_ * v.x};
        const Vec p3{static_cast<double>(p[k].x) + nk.x * delta_, static_cast<double>(p[k].y) + nk.y * delta_};
        Vec ip = q;
        if (j == k) {
            const Vec p4{p3.x + v.x * delta_, p3.y + v.y * delta_};
            segment_line_point(p1, p2, p3, p4, ip);
            emit(s, q.x + (q.x - ip.x), q.y + (q.y - ip.y));  // its mirror image through q
            emit(s, ip.x, ip.y);
        } else {
            const Vec p4{pj.x + nk.x * delta_, pj.y + nk.y * delta_};
            segment_line_point(p1, p2, p3, p4, ip);
            emit(s, ip.x, ip.y);
            emit(s, q.x + (q.x - ip.x), q.y + (q.y - ip.y));
        }
    }

    void round_join(Sink& s, const GridPath& p, std::size_t j, std::size_t k, double angle) const {
        const double x = static_cast<double>(p[j].x), y = static_cast<double>(p[j].y);
        Vec v{norms_[k].x * delta_, norms_[k].y * delta_};
        if (j == k) v = {-v.x, -v.y};
        emit(s, x + v.x, y + v.y);
        const int steps = static_cast<int>(std::ceil(steps_per_rad_ * std::fabs(angle)));
        for (int i = 1; i < steps; ++i) {
            v = {v.x * step_cos_ - step_sin_ * v.y, v.x * step_sin_ + v.y * step_cos_};
            emit(s, x + v.x, y + v.y);
        }
        emit_perpendicular(s, p[j], norms_[j], delta_);
    }

    // 2 / miter_limit², the bound on 1 + cos(a) below which a miter is squared off.
    static constexpr double miter_bound_ = 2.0 / (k_scaled_miter_limit * k_scaled_miter_limit);

    GridPaths paths_;
    JoinStyle join_;
    EndKind end_;
    bool reversed_ = false;
    OffsetFrame frame_;
    bool copy_only_ = false;
    bool inset_ = false;  // a closed path shrunk
    double delta_ = 0.0;
    double steps_per_rad_ = 0.0, step_sin_ = 0.0, step_cos_ = 1.0;
    std::vector<Vec> norms_;
    bool trim_ = false;
    std::vector<double> cut_;
    std::vector<char> trim_ok_;  // bytes, written apart by the units of a long path
    // Grid units to spare along each edge of a trimmed corner.
    static constexpr double k_trim_margin = 4.0;
    // Grid units, at least, between the last point of a needle's arc and its closing perpendicular.
    static constexpr double k_needle_gap = 16.0;
    GridPaths* out_ = nullptr;
    std::size_t count_ = 0;
    std::vector<OpenMarks> marks_;
    bool corners_ = false;
    std::size_t path_at_ = 0;
    std::vector<std::vector<std::size_t>> corner_starts_;
    std::vector<std::size_t> ring_paths_;
};


}  // namespace kelvane::geo::shape::polygon::clipper::outline
