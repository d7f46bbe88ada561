#include "geo/algo/nest2d/placement.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "geo/algo/nest2d/collision.hpp"
#include "geo/algo/nest2d/gravity.hpp"
#include "geo/algo/nest2d/ifp.hpp"
#include "geo/algo/nest2d/nfp.hpp"
#include "geo/algo/nest2d/room.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/ring_bits.hpp"
#include "geo/shape/polygon/transform.hpp"
#include "lib/hashed_lru.hpp"

#include <tbb/parallel_for.h>

namespace kelvane::geo::algo::nest2d::placement {

namespace poly = ::kelvane::geo::shape::polygon;
using poly::ring_hash;
using poly::same_ring_bits;

namespace {

constexpr double k_walk_tolerance = 1e-6;

std::atomic<bool> g_room_proofs{true};
std::atomic<std::size_t> g_room_proofs_made{0};

// What the overlap test moves: the part and its hulls grown by a kept spacing (a grown part that overlaps
// nothing lies at least the spacing from every placed part).  False, and nothing grown, when no spacing
// is kept: the test moves the part as it is.
bool grow_tested(std::span<const Polygon> polys, std::span<const Polygon> hulls, double spacing,
                 PolygonGroup& grown_polys, PolygonGroup& grown_hulls) {
    if (!gravity::keeps_spacing(spacing)) return false;
    for (const Polygon& p : polys)
        if (p.size() >= 3) gravity::add_grown(p, spacing, grown_polys);
    for (const Polygon& p : hulls)
        if (p.size() >= 3) gravity::add_grown(p, spacing, grown_hulls);
    return true;
}
constexpr std::uint64_t k_over = k_max_candidates + 1;
// The scored search's bottom-left slots and grid use this spacing whatever the run's spacing is.
constexpr double k_scored_step = 10.0;
// Overlap allowance of a candidate, in grid area units.
constexpr double k_candidate_min_area = 10.0;

std::atomic<std::size_t> g_pair_cache_bytes{detail::k_pair_cache_bytes};
std::atomic<std::size_t> g_pair_cache_hits{0};

std::size_t points_bytes(std::span<const Point2> p) { return p.size() * sizeof(Point2) + sizeof(Polygon); }


// The forbidden pieces of (placed polygon, part polygon, spacing) pairs a run has built.  Building them
// reads nothing else, and the same bits in give the same bits out, so a later search that meets a pair
// again (a copy of a part searched after the sheet changed, a part searched anew) takes the pieces from
// here.  Looked up by the exact bits of all three; least recently used entries leave past the byte cap.
class PairCache {
public:
    explicit PairCache(std::size_t cap) : cap_(cap) {}
    const PolygonGroup* find(std::span<const Point2> placed, std::span<const Point2> part, double spacing) {
        const std::uint64_t h = key_hash(placed, part, spacing);
        const Entry* e = kept_.find(h, [&](const Entry& k) {
            return std::bit_cast<std::uint64_t>(k.spacing) == std::bit_cast<std::uint64_t>(spacing) &&
                   same_ring_bits(k.placed, placed) && same_ring_bits(k.part, part);
        });
        return e ? &e->pieces : nullptr;
    }
    void insert(std::span<const Point2> placed, std::span<const Point2> part, double spacing, const PolygonGroup& pieces) {
        std::size_t bytes = points_bytes(placed) + points_bytes(part) + sizeof(Entry);
        for (const Polygon& q : pieces) bytes += points_bytes(q);
        if (bytes > cap_ || find(placed, part, spacing)) return;
        const std::uint64_t h = key_hash(placed, part, spacing);
        kept_.add(Entry{Polygon(placed.begin(), placed.end()), Polygon(part.begin(), part.end()), spacing, pieces, bytes, h});
        bytes_ += bytes;
        kept_.forget_while([&] { return bytes_ > cap_; }, [&](const Entry& e) { bytes_ -= e.bytes; });
    }

private:
    struct Entry {
        Polygon placed, part;
        double spacing;
        PolygonGroup pieces;
        std::size_t bytes;
        std::uint64_t hash;
    };
    static std::uint64_t key_hash(std::span<const Point2> placed, std::span<const Point2> part, double spacing) {
        const std::uint64_t h = ring_hash(part, ring_hash(placed, 0xcbf29ce484222325ULL));
        return (h ^ std::bit_cast<std::uint64_t>(spacing)) * 0x100000001b3ULL;
    }
    std::size_t cap_, bytes_ = 0;
    lib::HashedLru<Entry> kept_;
};

// How many values the walk v = start, start + step, ... (repeated addition) visits: the first always,
// each further one while inside(v).  A walk that would not end (the step does not advance v) or that
// passes k_max_candidates gives k_over.
template <class Inside>
std::uint64_t walk_count(double start, double step, Inside inside) {
    std::uint64_t n = 1;
    double v = start + step;
    while (inside(v)) {
        const double next = v + step;
        if (!(next > v) || ++n > k_max_candidates) return k_over;
        v = next;
    }
    return n;
}

std::uint64_t product_count(std::uint64_t cols, std::uint64_t rows) {
    if (cols > k_max_candidates || rows > k_max_candidates) return k_over;
    const std::uint64_t n = cols * rows;  // both at most 1e7: no wrap
    return n > k_max_candidates ? k_over : n;
}

struct Walk {
    std::uint64_t cols = 0, rows = 0;
};

Walk grid_walk(const Rect& b, double spacing, double& step) {
    step = std::fmax(spacing, 1.0);
    const double x_end = b.x_max + k_walk_tolerance, y_end = b.y_max + k_walk_tolerance;
    if (y_end < b.y_min || x_end < b.x_min) return {};
    return {walk_count(b.x_min, step, [&](double x) { return x <= x_end; }),
            walk_count(b.y_min, step, [&](double y) { return y <= y_end; })};
}

Walk bottom_left_walk(const Rect& b, const Rect& pb, double spacing, Point2& step) {
    const double w = pb.x_max - pb.x_min, h = pb.y_max - pb.y_min;
    step = bottom_left_steps(pb, spacing);
    const double x_end = b.x_max + k_walk_tolerance, y_end = b.y_max + k_walk_tolerance;
    if (b.y_min + h > y_end || b.x_min + w > x_end) return {};
    return {walk_count(b.x_min, step.x, [&](double x) { return x + w <= x_end; }),
            walk_count(b.y_min, step.y, [&](double y) { return y + h <= y_end; })};
}

// Appends the rows of a counted walk (the same additions as the counting walk).
void append_walk(std::vector<Point2>& out, Point2 start, Point2 step, const Walk& w) {
    if (product_count(w.cols, w.rows) > k_max_candidates) return;
    out.reserve(out.size() + w.cols * w.rows);
    double y = start.y;
    for (std::uint64_t r = 0; r < w.rows; ++r) {
        double x = start.x;
        for (std::uint64_t c = 0; c < w.cols; ++c) {
            out.push_back({x, y});
            x += step.x;
        }
        y += step.y;
    }
}

void append_grid(std::vector<Point2>& out, const Rect& b, double spacing) {
    double step;
    const Walk w = grid_walk(b, spacing, step);
    append_walk(out, {b.x_min, b.y_min}, {step, step}, w);
}

void append_bottom_left(std::vector<Point2>& out, const Rect& b, const Rect& pb, double spacing) {
    Point2 step;
    const Walk w = bottom_left_walk(b, pb, spacing, step);
    append_walk(out, {b.x_min, b.y_min}, step, w);
}

void append_perimeter(std::vector<Point2>& out, std::span<const Polygon> group, const Rect& pb, double s) {
    if (group.empty()) return;
    const Rect gb = poly::get_polygon_group_bounds(group);
    out.push_back({gb.x_max + s - pb.x_min, gb.y_min - pb.y_min});
    out.push_back({gb.x_max + s - pb.x_min, gb.y_max - pb.y_max});
    out.push_back({gb.x_min - s - pb.x_max, gb.y_min - pb.y_min});
    out.push_back({gb.x_min - s - pb.x_max, gb.y_max - pb.y_max});
    out.push_back({gb.x_min - pb.x_min, gb.y_max + s - pb.y_min});
    out.push_back({gb.x_max - pb.x_max, gb.y_max + s - pb.y_min});
    out.push_back({gb.x_min - pb.x_min, gb.y_min - s - pb.y_max});
    out.push_back({gb.x_max - pb.x_max, gb.y_min - s - pb.y_max});
}

std::int32_t thinning_cell(double v, double d) {
    const double q = std::floor(v / d);
    if (std::isnan(q)) return 0;
    if (q <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
    if (q >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(q);
}

std::uint64_t cell_key(std::int64_t cx, std::int64_t cy) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(cx)) << 32) | static_cast<std::uint32_t>(cy);
}

// The thinning's cells: the last kept point of each cell, in an open-addressed table sized for every
// candidate (at most half full), probed linearly.  A bit per hashed cell, in a table small enough to stay
// in cache, answers most lookups of empty cells without touching the slots.  Tables up to k_kept_slots
// stay with the thread from call to call (a slot belongs to the call whose stamp it carries), which
// spares clearing and faulting in fresh pages on every search.
class CellTable {
public:
    explicit CellTable(std::size_t n) {
        std::size_t cap = 16;
        while (cap < 2 * n) cap *= 2;
        std::size_t bits = 4096;
        while (bits < 16 * n && bits < (std::size_t{1} << 23)) bits *= 2;
        if (cap <= k_kept_slots) {
            Kept& kept = kept_tables();
            if (kept.slots.size() < cap) kept.slots.assign(cap, Slot{});
            if (++kept.stamp == 0) {  // the stamps wrapped: no slot may look current
                std::fill(kept.slots.begin(), kept.slots.end(), Slot{});
                kept.stamp = 1;
            }
            slots_ = std::span(kept.slots.data(), cap);
            stamp_ = kept.stamp;
        } else {
            own_.assign(cap, Slot{});
            slots_ = own_;
        }
        mask_ = cap - 1;
        seen_.assign(bits / 64, 0);
        bit_mask_ = bits - 1;
    }
    const Point2* find(std::uint64_t key) const {
        const std::size_t h = mix(key);
        if (!(seen_[(h & bit_mask_) >> 6] >> (h & 63) & 1)) return nullptr;
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            const Slot& s = slots_[i];
            if (s.stamp != stamp_) return nullptr;
            if (s.key == key) return &s.point;
        }
    }
    void assign(std::uint64_t key, Point2 p) {
        const std::size_t h = mix(key);
        seen_[(h & bit_mask_) >> 6] |= std::uint64_t{1} << (h & 63);
        for (std::size_t i = h & mask_;; i = (i + 1) & mask_) {
            Slot& s = slots_[i];
            if (s.stamp != stamp_ || s.key == key) {
                s = {key, p, stamp_};
                return;
            }
        }
    }

private:
    static constexpr std::size_t k_kept_slots = std::size_t{1} << 18;
    struct Slot {
        std::uint64_t key = 0;
        Point2 point;
        std::uint32_t stamp = 0;
    };
    struct Kept {
        std::vector<Slot> slots;
        std::uint32_t stamp = 0;
    };
    static Kept& kept_tables() {
        thread_local Kept kept;
        return kept;
    }
    static std::size_t mix(std::uint64_t k) {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
    std::vector<Slot> own_;
    std::span<Slot> slots_;
    std::vector<std::uint64_t> seen_;
    std::uint32_t stamp_ = 1;
    std::size_t mask_ = 0, bit_mask_ = 0;
};

double candidate_key(Point2 c) { return c.y * 100.0 + c.x; }

void append_vertices(std::vector<Point2>& out, std::span<const Polygon> polygons) {
    for (const Polygon& p : polygons) out.insert(out.end(), p.begin(), p.end());
}

// The region, part box and search box both searches derive from their inputs.
struct Frame {
    PolygonGroup ifp;  // in the common frame
    Rect pb, ib, search;
};

Frame make_frame(std::span<const Polygon> ifp_polygons, std::span<const Polygon> part_polygons, Point2 offset,
                 double spacing) {
    Frame f;
    f.ifp = poly::translate_polygons(ifp_polygons, offset.x, offset.y);
    f.pb = poly::get_polygon_group_bounds(part_polygons);
    f.ib = poly::get_polygon_group_bounds(f.ifp);
    const double sx = f.pb.x_max - f.pb.x_min, sy = f.pb.y_max - f.pb.y_min;
    f.search = {f.ib.x_min - sx - spacing, f.ib.y_min - sy - spacing, f.ib.x_max + sx + spacing,
                f.ib.y_max + sy + spacing};
    return f;
}

// The grid items near the search box that name a placed group, ascending.
std::vector<std::uint64_t> nearby_parts(const spatial_grid2d::SpatialGrid& grid, const Rect& box, std::size_t placed) {
    std::vector<std::uint64_t> out = grid.query_sorted(box);
    std::erase_if(out, [&](std::uint64_t i) { return i >= placed; });
    return out;
}


// ---- overlap certificates ---------------------------------------------------------------------------
//
// Most candidates a search tests lie deep inside a placed part.  Such an overlap is certain without
// clipping when one point lies inside both polygons (NonZero, as the clipping does) at a distance of
// at least k_margin from both boundaries: rounding to the 1e-7 grid moves no boundary by more than
// 1e-7, so the grid intersection holds a disc of radius ~k_margin, whose area (3e-8 mm²) is far above
// any allowance the search uses.  A pair without such a point goes to the exact test, so every answer
// is the exact test's.
constexpr double k_margin = 1e-4;
// The clipping refuses coordinates beyond about 2.3e11 mm (an empty result): no certificate out there.
constexpr double k_certain_range = 1e10;

// Winding number of q and whether q is at least `margin` from every edge of the ring.
bool deep_inside(std::span<const Point2> ring, Point2 q, double margin) {
    const std::size_t n = ring.size();
    if (n < 3) return false;
    const double m2 = margin * margin;
    int winding = 0;
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const Point2 a = ring[j], b = ring[i];
        const double ex = b.x - a.x, ey = b.y - a.y;
        const double wx = q.x - a.x, wy = q.y - a.y;
        const double len2 = ex * ex + ey * ey;
        double t = len2 > 0 ? (wx * ex + wy * ey) / len2 : 0.0;
        t = std::clamp(t, 0.0, 1.0);
        const double dx = wx - t * ex, dy = wy - t * ey;
        if (!(dx * dx + dy * dy >= m2)) return false;  // near an edge (or NaN)
        const double cross = ex * wy - ey * wx;
        if (a.y <= q.y) {
            if (b.y > q.y && cross > 0) ++winding;
        } else if (b.y <= q.y && cross < 0) {
            --winding;
        }
    }
    return winding != 0;
}

bool within_range(const Rect& b) {
    return std::fabs(b.x_min) <= k_certain_range && std::fabs(b.y_min) <= k_certain_range &&
           std::fabs(b.x_max) <= k_certain_range && std::fabs(b.y_max) <= k_certain_range;
}

bool holds(const Rect& b, Point2 q) { return q.x >= b.x_min && q.x <= b.x_max && q.y >= b.y_min && q.y <= b.y_max; }

// Probe points of the part, in its own frame, each deep inside some part polygon (and, when the part
// has hulls, some hull) with twice the margin, so that translation rounding cannot matter.
struct Probes {
    std::vector<Point2> points;
    std::vector<char> in_hull;
};

Probes make_probes(std::span<const Polygon> part, std::span<const Polygon> hulls, const Rect& pb) {
    Probes out;
    if (!within_range(pb)) return out;
    constexpr int k = 5;  // a k x k lattice over the part's box
    for (int i = 0; i < k; ++i)
        for (int j = 0; j < k; ++j) {
            const Point2 q{pb.x_min + (pb.x_max - pb.x_min) * (i + 0.5) / k,
                           pb.y_min + (pb.y_max - pb.y_min) * (j + 0.5) / k};
            const bool in_part = std::any_of(part.begin(), part.end(),
                                             [&](const Polygon& p) { return deep_inside(p, q, 2 * k_margin); });
            if (!in_part) continue;
            out.points.push_back(q);
            out.in_hull.push_back(std::any_of(hulls.begin(), hulls.end(), [&](const Polygon& h) {
                return within_range(poly::get_polygon_bounds(h)) && deep_inside(h, q, 2 * k_margin);
            }));
        }
    return out;
}

// Whether q lies deep inside some polygon of the group (boxes precomputed per polygon).
bool deep_in_group(std::span<const Polygon> group, std::span<const Rect> boxes, Point2 q) {
    for (std::size_t k = 0; k < group.size(); ++k)
        if (group[k].size() >= 3 && within_range(boxes[k]) && holds(boxes[k], q) && deep_inside(group[k], q, k_margin))
            return true;
    return false;
}

}  // namespace

std::uint64_t grid_candidate_count(const Rect& ifp_bounds, double spacing) {
    double step;
    const Walk w = grid_walk(ifp_bounds, spacing, step);
    return product_count(w.cols, w.rows);
}

Point2 bottom_left_steps(const Rect& part_bounds, double spacing) {
    const double w = part_bounds.x_max - part_bounds.x_min, h = part_bounds.y_max - part_bounds.y_min;
    return {std::fmax(w + spacing, spacing), std::fmax(h + spacing, spacing)};
}

std::uint64_t bottom_left_candidate_count(const Rect& ifp_bounds, const Rect& part_bounds, double spacing) {
    Point2 step;
    const Walk w = bottom_left_walk(ifp_bounds, part_bounds, spacing, step);
    return product_count(w.cols, w.rows);
}

std::vector<Point2> generate_grid_candidates(const Rect& ifp_bounds, const Rect&, double spacing) {
    std::vector<Point2> out;
    append_grid(out, ifp_bounds, spacing);
    return out;
}

std::vector<Point2> generate_bottom_left_candidates(const Rect& ifp_bounds, const Rect& part_bounds, double spacing) {
    std::vector<Point2> out;
    append_bottom_left(out, ifp_bounds, part_bounds, spacing);
    return out;
}

std::vector<Point2> generate_perimeter_candidates(std::span<const PolygonGroup> placed_groups,
                                                  const Rect& part_bounds, double spacing) {
    std::vector<Point2> out;
    out.reserve(8 * placed_groups.size());
    for (const PolygonGroup& g : placed_groups) append_perimeter(out, g, part_bounds, spacing);
    return out;
}

std::vector<Point2> filter_candidates_multi_resolution(std::span<const Point2> candidates, double min_dist) {
    if (candidates.empty() || !(min_dist > 0)) return {candidates.begin(), candidates.end()};
    const double d2 = min_dist * min_dist;
    CellTable cells(candidates.size());
    std::vector<Point2> out;
    constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min(), hi = std::numeric_limits<std::int32_t>::max();
    for (const Point2& p : candidates) {
        const std::int64_t cx = thinning_cell(p.x, min_dist), cy = thinning_cell(p.y, min_dist);
        bool close = false;
        if (!out.empty())
            for (std::int64_t dx = -1; dx <= 1 && !close; ++dx)
                for (std::int64_t dy = -1; dy <= 1 && !close; ++dy) {
                    const std::int64_t nx = cx + dx, ny = cy + dy;
                    if (nx < lo || nx > hi || ny < lo || ny > hi) continue;  // no cell is stored out there
                    const Point2* kept = cells.find(cell_key(nx, ny));
                    if (!kept) continue;
                    const double ex = p.x - kept->x, ey = p.y - kept->y;
                    close = ex * ex + ey * ey < d2;
                }
        if (close) continue;
        cells.assign(cell_key(cx, cy), p);
        out.push_back(p);
    }
    return out;
}

std::vector<Point2> filter_dist(std::span<const Point2> candidates, double tolerance) {
    return filter_candidates_multi_resolution(candidates, 2.0 * std::fmax(tolerance, 0.1));
}

std::optional<Point2> evaluate_candidates(std::span<const Point2> candidates, std::span<const Polygon> ifp_polygons,
                                          std::span<const Polygon> part_polygons, std::span<const Polygon> part_hulls,
                                          std::span<const PolygonGroup> placed_polys_list,
                                          std::span<const PolygonGroup> placed_hulls_list,
                                          const spatial_grid2d::SpatialGrid& grid, const Rect& part_bounds,
                                          double spacing) {
    std::optional<Point2> best;
    double best_key = std::numeric_limits<double>::infinity();
    const double sx = part_bounds.x_max - part_bounds.x_min, sy = part_bounds.y_max - part_bounds.y_min;
    PolygonGroup grown_polys, grown_hulls;
    const bool grow = grow_tested(part_polygons, part_hulls, spacing, grown_polys, grown_hulls);
    if (grow) {
        part_polygons = grown_polys;
        part_hulls = grown_hulls;
    }
    const double reach = grow ? spacing : 0.0;
    // Moved copies, reused from candidate to candidate.
    PolygonGroup moved(part_polygons.begin(), part_polygons.end());
    PolygonGroup moved_hulls(part_hulls.begin(), part_hulls.end());
    auto move = [](std::span<const Polygon> from, PolygonGroup& to, double dx, double dy) {
        for (std::size_t i = 0; i < from.size(); ++i)
            for (std::size_t k = 0; k < from[i].size(); ++k) to[i][k] = {from[i][k].x + dx, from[i][k].y + dy};
    };

    // What the overlap test would look at, for the certificates: the grid's parts, the placed boxes.
    const Probes probes = make_probes(part_polygons, part_hulls, part_bounds);
    const bool hull_stage = !part_hulls.empty() && !placed_hulls_list.empty();
    std::vector<std::vector<Rect>> poly_boxes(placed_polys_list.size()), hull_boxes(placed_hulls_list.size());
    std::vector<char> boxed(placed_polys_list.size(), 0);
    auto polygon_boxes = [](std::span<const Polygon> group, std::vector<Rect>& out) {
        out.reserve(group.size());
        for (const Polygon& p : group) out.push_back(poly::get_polygon_bounds(p));
    };
    auto boxes_of = [&](std::size_t i) {
        if (!boxed[i]) {
            boxed[i] = 1;
            polygon_boxes(placed_polys_list[i], poly_boxes[i]);
            if (i < placed_hulls_list.size()) polygon_boxes(placed_hulls_list[i], hull_boxes[i]);
        }
    };
    std::vector<std::uint64_t> parts;
    // Some grid part certainly overlaps the part moved by t: a probe lies deep inside one of its
    // polygons and, where the hull stage filters that part, deep inside one of its hulls too.
    auto certain_overlap = [&](const Rect& box, double tx, double ty) {
        if (probes.points.empty() || !within_range(box) || !within_range({tx, ty, tx, ty})) return false;
        grid.query_sorted(box, parts);
        for (const std::uint64_t part : parts) {
            const auto i = static_cast<std::size_t>(part);
            if (i >= placed_polys_list.size() || placed_polys_list[i].empty()) continue;
            boxes_of(i);
            const bool filtered = hull_stage && i < placed_hulls_list.size() && !placed_hulls_list[i].empty();
            // A part without hulls while the hull stage runs is left to the exact test.
            if (hull_stage && !filtered) continue;
            for (std::size_t k = 0; k < probes.points.size(); ++k) {
                const Point2 q{probes.points[k].x + tx, probes.points[k].y + ty};
                if (!deep_in_group(placed_polys_list[i], poly_boxes[i], q)) continue;
                if (!filtered) return true;
                if (probes.in_hull[k] && deep_in_group(placed_hulls_list[i], hull_boxes[i], q)) return true;
            }
        }
        return false;
    };

    for (const Point2& c : candidates) {
        const double key = candidate_key(c);
        if (key >= best_key) continue;
        const bool inside = std::any_of(ifp_polygons.begin(), ifp_polygons.end(),
                                        [&](const Polygon& r) { return poly::is_point_in_polygon(r, c.x, c.y); });
        if (!inside) continue;
        const double tx = c.x - part_bounds.x_min, ty = c.y - part_bounds.y_min;
        // The moved polygons' own box (the part box moved by c only for a part normalised to (0, 0)),
        // widened by the spacing the grown part reaches out.
        Rect box{c.x - reach, c.y - reach, c.x + sx + reach, c.y + sy + reach};
        if (certain_overlap(box, tx, ty)) continue;
        move(part_polygons, moved, tx, ty);
        move(part_hulls, moved_hulls, tx, ty);
        if (!collision::does_any_overlap_hierarchical_grid(moved, moved_hulls, placed_polys_list, placed_hulls_list,
                                                           grid, box, k_candidate_min_area)) {
            best = c;
            best_key = key;
        }
    }
    return best;
}

std::optional<Point2> find_valid_position_scored(std::span<const Polygon> ifp_polygons,
                                                 std::span<const Polygon> part_polygons,
                                                 std::span<const Polygon> part_hulls,
                                                 std::span<const PolygonGroup> placed_polys_list,
                                                 std::span<const PolygonGroup> placed_hulls_list,
                                                 const spatial_grid2d::SpatialGrid& grid, Point2 sheet_world_offset,
                                                 double spacing, const PlacementSettings& settings) {
    if (ifp_polygons.empty() || part_polygons.empty()) return std::nullopt;
    const Frame f = make_frame(ifp_polygons, part_polygons, sheet_world_offset, spacing);
    std::vector<Point2> cands;
    append_vertices(cands, f.ifp);
    append_bottom_left(cands, f.ib, f.pb, k_scored_step);
    append_grid(cands, f.ib, k_scored_step);
    if (!placed_polys_list.empty()) {
        for (const PolygonGroup& g : placed_polys_list)
            for (const Polygon& p : g)
                for (const Point2& v : p) cands.push_back({v.x - f.pb.x_min, v.y - f.pb.y_min});
        for (const std::uint64_t i : nearby_parts(grid, f.search, placed_polys_list.size()))
            append_perimeter(cands, placed_polys_list[i], f.pb, spacing);
    }
    const std::vector<Point2> thinned = filter_dist(cands, settings.curve_tolerance);
    return evaluate_candidates(thinned, f.ifp, part_polygons, part_hulls, placed_polys_list, placed_hulls_list, grid,
                               f.pb, spacing);
}

namespace {

std::optional<Point2> nfp_search(std::span<const Polygon> ifp_polygons, std::span<const Polygon> part_polygons,
                                 std::span<const Polygon> part_hulls, std::span<const PolygonGroup> placed_polys_list,
                                 std::span<const PolygonGroup> placed_hulls_list,
                                 const spatial_grid2d::SpatialGrid& grid, Point2 sheet_world_offset, double spacing,
                                 const PlacementSettings& settings, PairCache* cache) {
    if (part_polygons.empty() || ifp_polygons.empty() || placed_polys_list.empty()) return std::nullopt;
    const Frame f = make_frame(ifp_polygons, part_polygons, sheet_world_offset, spacing);
    const Rect& pb = f.pb;
    const Rect& ib = f.ib;
    const double s = spacing;

    // Corners around each nearby part and the no-fit polygons it makes with the part (forbidden
    // translations), grown by the spacing.
    std::vector<Point2> cands;
    PolygonGroup forbidden;
    std::vector<std::pair<const Polygon*, const Polygon*>> pairs;  // (placed, part) polygons in reach
    std::vector<Rect> q_bounds;
    q_bounds.reserve(part_polygons.size());
    for (const Polygon& q : part_polygons) q_bounds.push_back(poly::get_polygon_bounds(q));
    for (const std::uint64_t i : nearby_parts(grid, f.search, placed_polys_list.size())) {
        const PolygonGroup& g = placed_polys_list[i];
        const Rect gb = poly::get_polygon_group_bounds(g);
        cands.push_back({gb.x_min - pb.x_max - s, gb.y_min - pb.y_max - s});
        cands.push_back({gb.x_max - pb.x_min + s, gb.y_min - pb.y_max - s});
        cands.push_back({gb.x_max - pb.x_min + s, gb.y_max - pb.y_min + s});
        cands.push_back({gb.x_min - pb.x_max - s, gb.y_max - pb.y_min + s});
        for (const Polygon& p : g) {
            const Rect b = poly::get_polygon_bounds(p);
            for (std::size_t k = 0; k < part_polygons.size(); ++k) {
                const Polygon& q = part_polygons[k];
                const Rect& qb = q_bounds[k];
                const double qw = qb.x_max - qb.x_min, qh = qb.y_max - qb.y_min;
                const bool reach = b.x_max + qw + s >= ib.x_min && ib.x_max >= b.x_min - qw - s &&
                                   b.y_max + qh + s >= ib.y_min && ib.y_max >= b.y_min - qh - s;
                if (reach) pairs.push_back({&p, &q});
            }
        }
    }
    // The pairs' forbidden polygons are independent: those the cache lacks are built on the pool, each into
    // its own slot, then cached in pair order; the slots are joined in pair order.
    std::vector<PolygonGroup> per_pair(pairs.size());
    std::vector<std::size_t> missing;
    missing.reserve(pairs.size());
    for (std::size_t j = 0; j < pairs.size(); ++j) {
        const PolygonGroup* known = cache ? cache->find(*pairs[j].first, *pairs[j].second, s) : nullptr;
        if (!known) {
            missing.push_back(j);
            continue;
        }
        per_pair[j] = *known;
        g_pair_cache_hits.fetch_add(1, std::memory_order_relaxed);
    }
    tbb::parallel_for(std::size_t{0}, missing.size(), [&](std::size_t m) {
        const std::size_t j = missing[m];
        const Polygon& q = *pairs[j].second;
        const Point2 r = q.empty() ? Point2{} : q[0];
        for (const Polygon& n : nfp::no_fit_polygon(*pairs[j].first, q)) {
            Polygon shifted = poly::translate_polygon(n, -r.x, -r.y);
            if (s > 0) {
                for (Polygon& o : poly::offset_polygon(shifted, s, poly::JoinStyle::Miter))
                    if (o.size() > 2) per_pair[j].push_back(std::move(o));
            } else if (shifted.size() >= 3) {
                per_pair[j].push_back(std::move(shifted));
            }
        }
    });
    if (cache)
        for (const std::size_t j : missing) cache->insert(*pairs[j].first, *pairs[j].second, s, per_pair[j]);
    for (PolygonGroup& g : per_pair)
        for (Polygon& o : g) forbidden.push_back(std::move(o));

    // The region left free: the outline of all region vertices minus the forbidden polygons, or the
    // whole outline when nothing is left.
    Polygon outline;
    append_vertices(outline, f.ifp);
    if (outline.size() >= 3) {
        PolygonGroup regions;
        if (!forbidden.empty()) regions = poly::get_polygons_group_difference(std::span(&outline, 1), forbidden);
        if (regions.empty()) regions.push_back(outline);
        append_vertices(cands, regions);
    }
    append_vertices(cands, f.ifp);

    // Lowest key first (stable; a NaN key sorts last), so the thinning keeps each cluster's lowest key.
    std::vector<std::pair<double, Point2>> keyed;
    keyed.reserve(cands.size());
    for (const Point2& c : cands) keyed.emplace_back(candidate_key(c), c);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (std::isnan(b.first)) return !std::isnan(a.first);
        return a.first < b.first;
    });
    for (std::size_t k = 0; k < keyed.size(); ++k) cands[k] = keyed[k].second;
    const std::vector<Point2> thinned = filter_dist(cands, settings.curve_tolerance);
    return evaluate_candidates(thinned, f.ifp, part_polygons, part_hulls, placed_polys_list, placed_hulls_list, grid,
                               pb, spacing);
}

}  // namespace

std::optional<Point2> find_valid_position_nfp(std::span<const Polygon> ifp_polygons,
                                              std::span<const Polygon> part_polygons,
                                              std::span<const Polygon> part_hulls,
                                              std::span<const PolygonGroup> placed_polys_list,
                                              std::span<const PolygonGroup> placed_hulls_list,
                                              const spatial_grid2d::SpatialGrid& grid, Point2 sheet_world_offset,
                                              double spacing, const PlacementSettings& settings) {
    return nfp_search(ifp_polygons, part_polygons, part_hulls, placed_polys_list, placed_hulls_list, grid,
                      sheet_world_offset, spacing, settings, nullptr);
}

double calculate_fitness(std::span<const PolygonGroup> polygon_groups, std::span<const double> rotations,
                         std::span<const std::uint64_t> sheet_indices, std::uint64_t num_parts) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (polygon_groups.empty()) return inf;
    double area = 0.0;
    for (const PolygonGroup& g : polygon_groups)
        for (const Polygon& p : g) area += poly::get_polygon_area(p);
    if (area < k_area_tolerance) return inf;

    struct Tally {
        double min_x = inf, min_y = inf, max_x = -inf, max_y = -inf;
        double sum_x = 0, sum_y = 0;
        std::uint64_t n = 0;
    };
    // Only the sheets the groups use, in index order.
    std::map<std::uint64_t, Tally> sheets;
    auto last = sheets.end();
    for (std::size_t j = 0; j < polygon_groups.size(); ++j) {
        const std::uint64_t k = j < sheet_indices.size() ? sheet_indices[j] : 0;
        if (last == sheets.end() || last->first != k) last = sheets.try_emplace(k).first;
        Tally& t = last->second;
        const Rect gb = poly::get_polygon_group_bounds(polygon_groups[j]);
        t.min_x = std::fmin(t.min_x, gb.x_min);
        t.min_y = std::fmin(t.min_y, gb.y_min);
        t.max_x = std::fmax(t.max_x, gb.x_max);
        t.max_y = std::fmax(t.max_y, gb.y_max);
        t.sum_x += gb.x_min;
        t.sum_y += gb.y_min;
        t.n += 1;
    }
    double placement = 0.0, extent = 0.0, box_area = 0.0;
    for (const auto& [k, t] : sheets) {
        const double n = static_cast<double>(t.n);
        const double w = t.max_x - t.min_x, h = t.max_y - t.min_y;
        placement += (t.min_x + t.min_y) + (t.sum_x - n * t.min_x) + (t.sum_y - n * t.min_y);
        extent += w + 10.0 * h;
        box_area += w * h;
    }
    double rotation = 0.0;
    for (std::size_t j = 0; j < polygon_groups.size(); ++j) {
        const PolygonGroup& g = polygon_groups[j];
        if (g.size() != 1 || g[0].size() != 4) continue;
        const double a = j < rotations.size() ? std::fabs(rotations[j]) : 0.0;
        const double m = std::fmod(a, 90.0);
        const double d = m > 45.0 ? 90.0 - m : m;
        rotation += d / 90.0 * 0.05;
    }
    const double s = std::fmax(std::sqrt(area), 1.0);
    double fitness = (box_area / area + placement / s * 0.001) + extent / s * 0.01 + rotation;
    if (num_parts > polygon_groups.size())
        fitness += static_cast<double>(num_parts - polygon_groups.size()) * 1000.0;
    return fitness;
}

// ---- The sheet placement run ----

namespace {

constexpr double k_sheet_grid_cell = 50.0;
// Gravity shift components of this magnitude or less are not applied.
constexpr double k_min_shift = 0.01;

struct SheetState {
    std::vector<PolygonGroup> placed_polys;
    std::vector<PolygonGroup> placed_hulls;
    spatial_grid2d::SpatialGrid grid{k_sheet_grid_cell};
    // A scored search on this sheet has found nothing: from then on a part is first checked for room.
    bool crowded = false;
    // The deep nodes of the placed parts, without and with hulls, built when first asked for.
    std::optional<room::PlacedRaster> rasters[2];
};

// The rings a part's overlap tests move, and how far they stand out of the part's box.
struct TestedPart {
    PolygonGroup polys, hulls;
    double reach = 0.0;
};

TestedPart tested_part(const PolygonGroup& polys, const PolygonGroup& hulls, double spacing) {
    TestedPart t;
    if (grow_tested(polys, hulls, spacing, t.polys, t.hulls)) {
        t.reach = spacing;
    } else {
        t.polys = polys;
        t.hulls = hulls;
    }
    return t;
}

// Whether the part certainly has no room in region polygon r of sheet s: then both searches find
// nothing there, since every candidate they test lies in the region's box.
bool has_no_room(SheetState& st, const SheetDesc& sheet, const Polygon& r, const PolygonGroup& polys,
                 const TestedPart& tested) {
    if (st.placed_polys.empty() || !g_room_proofs.load(std::memory_order_relaxed)) return false;
    // The overlap test filters by hulls when the moved part has any and some part is placed.
    const bool with_hulls = !tested.hulls.empty();
    std::optional<room::PlacedRaster>& raster = st.rasters[with_hulls ? 1 : 0];
    if (!raster) {
        const Polygon outline = poly::translate_polygon(sheet.polygon, sheet.world_offset.x, sheet.world_offset.y);
        raster.emplace(poly::get_polygon_bounds(outline), with_hulls);
    }
    while (raster->parts() < st.placed_polys.size()) {
        const std::size_t k = raster->parts();
        raster->add(st.placed_polys[k], st.placed_hulls[k]);
    }
    // The translations c - part box minimum of the candidates c in the region's box (common frame).
    const Rect ib = poly::get_polygon_group_bounds(poly::translate_polygons(std::span(&r, 1), sheet.world_offset.x,
                                                                            sheet.world_offset.y));
    const Rect pb = poly::get_polygon_group_bounds(polys);
    const Rect moves{ib.x_min - pb.x_min, ib.y_min - pb.y_min, ib.x_max - pb.x_min, ib.y_max - pb.y_min};
    const bool none = room::no_room(*raster, st.placed_polys, st.placed_hulls, tested.polys, tested.hulls, pb,
                                    tested.reach, moves);
    if (none) g_room_proofs_made.fetch_add(1, std::memory_order_relaxed);
    return none;
}

// Part indices by decreasing total absolute area (holes add their area), equal areas in index order.
std::vector<std::uint64_t> sort_part_indices_by_area(std::span<const PartDesc> parts) {
    std::vector<std::pair<double, std::uint64_t>> keyed;
    keyed.reserve(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        double area = 0.0;
        for (const Polygon& p : parts[i].polygons) area += std::fabs(poly::get_polygon_area(p));
        keyed.emplace_back(-area, i);
    }
    // A NaN key (a NaN coordinate) sorts after every number, keeping the order total.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (std::isnan(b.first)) return !std::isnan(a.first);
        return a.first < b.first;
    });
    std::vector<std::uint64_t> order;
    order.reserve(keyed.size());
    for (const auto& k : keyed) order.push_back(k.second);
    return order;
}

std::vector<SheetState> new_sheet_states(std::size_t n) { return std::vector<SheetState>(n); }

// x -> -x and/or y -> -y; each mirror reverses the ring order, so the orientation is kept.
void mirror_group(PolygonGroup& group, bool flip_h, bool flip_v) {
    if (!flip_h && !flip_v) return;
    for (Polygon& p : group) {
        for (Point2& v : p) {
            if (flip_h) v.x = -v.x;
            if (flip_v) v.y = -v.y;
        }
        if (flip_h != flip_v) std::reverse(p.begin(), p.end());
    }
}

struct Best {
    double score = std::numeric_limits<double>::infinity();
    std::size_t sheet = 0;
    Point2 position;
    bool found = false;
};

// A part rotated and moved to a box minimum of (0, 0), and its size.
struct NormalPart {
    PolygonGroup polys, hulls;
    double w = 0.0, h = 0.0;
};

NormalPart normalised(const PartDesc& part, bool flip_h, bool flip_v, double angle) {
    NormalPart n{part.polygons, part.hulls};
    mirror_group(n.polys, flip_h, flip_v);
    mirror_group(n.hulls, flip_h, flip_v);
    n.polys = poly::rotate_polygons(n.polys, angle);
    n.hulls = poly::rotate_polygons(n.hulls, angle);
    const Rect b = poly::get_polygon_group_bounds(n.polys);
    n.polys = poly::translate_polygons(n.polys, -b.x_min, -b.y_min);
    n.hulls = poly::translate_polygons(n.hulls, -b.x_min, -b.y_min);
    n.w = b.x_max - b.x_min;
    n.h = b.y_max - b.y_min;
    return n;
}

// Bit-for-bit equality of polygon groups (so -0.0 and 0.0 differ, and equal NaNs match).
bool same_bits(const PolygonGroup& a, const PolygonGroup& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t k = 0; k < a.size(); ++k)
        if (!same_ring_bits(a[k], b[k])) return false;
    return true;
}

std::uint64_t bits_hash(const PolygonGroup& g, std::uint64_t h) {
    h = (h ^ g.size()) * 0x100000001b3ULL;
    for (const Polygon& p : g) h = ring_hash(p, h);
    return h;
}

// For each of n items, the first item equal to it (items of equal hash compared by `same`), and whether
// an item is the first of several.
struct Classes {
    std::vector<std::size_t> first;
    std::vector<char> shared;
};

template <class Hash, class Same>
Classes equal_classes(std::size_t n, Hash hash, Same same) {
    Classes c;
    c.first.resize(n);
    c.shared.assign(n, 0);
    std::multimap<std::uint64_t, std::size_t> seen;
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t h = hash(i);
        c.first[i] = i;
        const auto [lo, hi] = seen.equal_range(h);
        for (auto it = lo; it != hi; ++it)
            if (same(it->second, i)) {
                c.first[i] = it->second;
                c.shared[it->second] = 1;
                break;
            }
        if (c.first[i] == i) seen.emplace(h, i);
    }
    return c;
}

constexpr std::uint64_t k_hash_seed = 0xcbf29ce484222325ULL;

// Copies: normalised parts equal bit for bit.
Classes find_copies(std::span<const NormalPart> normal) {
    return equal_classes(
        normal.size(), [&](std::size_t i) { return bits_hash(normal[i].hulls, bits_hash(normal[i].polys, k_hash_seed)); },
        [&](std::size_t a, std::size_t b) {
            return same_bits(normal[a].polys, normal[b].polys) && same_bits(normal[a].hulls, normal[b].hulls);
        });
}

// Sheets whose outlines are equal bit for bit.
Classes find_equal_sheets(std::span<const SheetDesc> sheets) {
    return equal_classes(
        sheets.size(), [&](std::size_t s) { return bits_hash({sheets[s].polygon}, k_hash_seed); },
        [&](std::size_t a, std::size_t b) { return same_bits({sheets[a].polygon}, {sheets[b].polygon}); });
}

// A found position beats the best when its local score is strictly lower (a NaN score never does).
void consider(Best& best, const std::optional<Point2>& found, std::size_t s, const SheetDesc& sheet) {
    if (!found) return;
    const double score = (found->x - sheet.world_offset.x) + (found->y - sheet.world_offset.y) * 100.0;
    if (score < best.score) best = {score, s, *found, true};
}

// The sheet's inner-fit region for every polygon of the normalised part, or empty.
// The translations that keep the part's box inside the sheet's box are a superset of those that keep
// the part on the sheet.  The inner-fit region also holds translations where the part lies wholly off
// the sheet: a part that does not reach its own box corner can pass around a sheet corner without
// touching the outline.  A region polygon outside that box is dropped and one that crosses it is cut to
// it (both by k_region_slack); the polygons inside it are kept as they are.
constexpr double k_region_slack = 1e-4;

PolygonGroup on_sheet(PolygonGroup region, const Rect& allowed) {
    const Rect a{allowed.x_min - k_region_slack, allowed.y_min - k_region_slack, allowed.x_max + k_region_slack,
                 allowed.y_max + k_region_slack};
    const Polygon box{{a.x_min, a.y_min}, {a.x_max, a.y_min}, {a.x_max, a.y_max}, {a.x_min, a.y_max}};
    PolygonGroup out;
    for (Polygon& r : region) {
        const Rect b = poly::get_polygon_bounds(r);
        if (b.x_min >= a.x_min && b.y_min >= a.y_min && b.x_max <= a.x_max && b.y_max <= a.y_max) {
            out.push_back(std::move(r));
        } else if (b.x_max >= a.x_min && b.x_min <= a.x_max && b.y_max >= a.y_min && b.y_min <= a.y_max) {
            for (Polygon& piece : poly::get_polygons_intersection(r, box)) out.push_back(std::move(piece));
        }
    }
    return out;
}

// `allowed`: the translations that keep the part's box inside the sheet's box.
PolygonGroup sheet_region(const Polygon& sheet, std::span<const Polygon> part, const Rect& allowed) {
    PolygonGroup region;
    for (std::size_t k = 0; k < part.size(); ++k) {
        PolygonGroup r = ifp::inner_fit_polygon(sheet, part[k]);
        if (r.empty()) return {};
        region = k == 0 ? std::move(r) : poly::get_polygons_group_intersection(region, r);
        if (region.empty()) return {};
    }
    return on_sheet(std::move(region), allowed);
}

void apply_sheet_gravity(std::vector<PlacedPart>& placed, std::span<const std::size_t> placed_sheet,
                         std::span<const SheetDesc> sheets, const PlacementSettings& settings) {
    std::vector<std::vector<std::size_t>> entries(sheets.size());
    for (std::size_t k = 0; k < placed.size(); ++k) entries[placed_sheet[k]].push_back(k);
    for (std::size_t s = 0; s < sheets.size(); ++s) {
        const std::vector<std::size_t>& e = entries[s];
        if (e.size() < 2) continue;
        const Polygon container =
            poly::translate_polygon(sheets[s].polygon, sheets[s].world_offset.x, sheets[s].world_offset.y);
        std::vector<PolygonGroup> groups;
        groups.reserve(e.size());
        for (const std::size_t k : e) groups.push_back(placed[k].polygons);
        const std::vector<Point2> shifts = gravity::apply_gravity(groups, container, settings.spacing);
        for (std::size_t j = 0; j < std::min(shifts.size(), e.size()); ++j) {
            PlacedPart& p = placed[e[j]];
            const Point2 d = shifts[j];
            if (std::fabs(d.x) > k_min_shift) {
                p.position.x += d.x;
                p.polygons = poly::translate_polygons(p.polygons, d.x, 0.0);
                p.hulls = poly::translate_polygons(p.hulls, d.x, 0.0);
            }
            if (std::fabs(d.y) > k_min_shift) {
                p.position.y += d.y;
                p.polygons = poly::translate_polygons(p.polygons, 0.0, d.y);
                p.hulls = poly::translate_polygons(p.hulls, 0.0, d.y);
            }
        }
    }
}

std::vector<NestResult> build_per_sheet_results(std::span<const PlacedPart> placed,
                                                std::span<const std::size_t> placed_sheet, std::size_t sheet_count,
                                                std::span<const std::uint64_t> unplaced, std::uint64_t num_parts) {
    std::vector<NestResult> results(sheet_count);
    for (std::size_t k = 0; k < placed.size(); ++k) results[placed_sheet[k]].placements.push_back(placed[k]);
    for (std::size_t s = 0; s < sheet_count; ++s) {
        NestResult& r = results[s];
        std::vector<PolygonGroup> groups;
        groups.reserve(r.placements.size());
        for (const PlacedPart& p : r.placements) groups.push_back(p.polygons);
        const std::vector<double> rotations(groups.size(), 0.0);
        const std::vector<std::uint64_t> sheet_indices(groups.size(), s);
        r.fitness = calculate_fitness(groups, rotations, sheet_indices, num_parts);
        r.unused_part_indices.assign(unplaced.begin(), unplaced.end());
        r.sheet_index = s;
    }
    return results;
}

}  // namespace

namespace detail {
void set_room_proofs(bool on) { g_room_proofs.store(on, std::memory_order_relaxed); }
std::size_t room_proofs_made() { return g_room_proofs_made.load(std::memory_order_relaxed); }
void set_pair_cache_bytes(std::size_t bytes) { g_pair_cache_bytes.store(bytes, std::memory_order_relaxed); }
std::size_t pair_cache_hits() { return g_pair_cache_hits.load(std::memory_order_relaxed); }
}  // namespace detail

std::vector<NestResult> place_parts(std::span<const PartDesc> parts, std::span<const SheetDesc> sheets,
                                    std::span<const double> rotations, const PlacementSettings& settings,
                                    const std::vector<bool>& flips_h, const std::vector<bool>& flips_v) {
    if (parts.empty() || sheets.empty()) return {};
    const std::vector<std::uint64_t> order = sort_part_indices_by_area(parts);
    std::vector<bool> is_placed(parts.size(), false);
    std::vector<SheetState> states = new_sheet_states(sheets.size());
    std::vector<PlacedPart> placed;
    std::vector<std::size_t> placed_sheet;

    // Every part normalised first; copies (bit for bit the same normalised part) share one geometry.
    std::vector<NormalPart> normal(parts.size());
    for (const std::uint64_t i : order) {
        if (parts[i].polygons.empty()) continue;
        const bool fh = i < flips_h.size() && flips_h[i], fv = i < flips_v.size() && flips_v[i];
        normal[i] = normalised(parts[i], fh, fv, i < rotations.size() ? rotations[i] : 0.0);
    }
    const Classes copies = find_copies(normal);
    const Classes sheet_class = find_equal_sheets(sheets);

    // What copies reuse: the region of a geometry on a sheet outline, and the searches of a geometry on a
    // sheet as long as nothing has been placed on it since (the searches read only the region, the part
    // and the sheet's state, which only grows).
    std::map<std::pair<std::size_t, std::size_t>, PolygonGroup> regions;  // (sheet class, geometry)
    struct Searched {
        std::size_t placed_count = 0;
        std::vector<std::optional<Point2>> found;  // per region polygon
    };
    std::map<std::pair<std::size_t, std::size_t>, Searched> searched;  // (sheet, geometry)
    const std::size_t cache_bytes = g_pair_cache_bytes.load(std::memory_order_relaxed);
    std::optional<PairCache> pair_cache;
    if (cache_bytes > 0) pair_cache.emplace(cache_bytes);

    for (const std::uint64_t i : order) {
        if (parts[i].polygons.empty()) continue;
        const PolygonGroup& polys = normal[i].polys;
        const PolygonGroup& hulls = normal[i].hulls;
        const double w = normal[i].w, h = normal[i].h;
        const std::size_t geometry = copies.first[i];
        const bool repeated = copies.shared[geometry];
        std::optional<TestedPart> tested;  // made when a room check first needs it
        auto no_room = [&](SheetState& st, const SheetDesc& sheet, const Polygon& r) {
            if (!tested) tested = tested_part(polys, hulls, settings.spacing);
            return has_no_room(st, sheet, r, polys, *tested);
        };

        Best best;
        for (std::size_t s = 0; s < sheets.size(); ++s) {
            const SheetDesc& sheet = sheets[s];
            const Rect sb = poly::get_polygon_group_bounds(std::span(&sheet.polygon, 1));
            if (sb.x_max - sb.x_min < w || sb.y_max - sb.y_min < h) continue;
            // The normalised part's box is (0, 0, w, h).
            const Rect allowed{sb.x_min, sb.y_min, sb.x_max - w, sb.y_max - h};
            SheetState& st = states[s];
            Searched* memo = nullptr;
            if (repeated) {
                const auto [it, fresh] = searched.try_emplace({s, geometry});
                memo = &it->second;
                if (!fresh && memo->placed_count != st.placed_polys.size()) memo->found.clear();
                if (!fresh && memo->placed_count == st.placed_polys.size()) {
                    for (const std::optional<Point2>& found : memo->found) consider(best, found, s, sheet);
                    continue;
                }
                memo->placed_count = st.placed_polys.size();
            }
            const PolygonGroup* region = nullptr;
            PolygonGroup own_region;
            const std::size_t outline = sheet_class.first[s];
            if (repeated || sheet_class.shared[outline]) {
                const auto key = std::make_pair(outline, geometry);
                auto it = regions.find(key);
                if (it == regions.end()) it = regions.emplace(key, sheet_region(sheet.polygon, polys, allowed)).first;
                region = &it->second;
            } else {
                own_region = sheet_region(sheet.polygon, polys, allowed);
                region = &own_region;
            }
            for (const Polygon& r : *region) {
                const std::span<const Polygon> one(&r, 1);
                // A part without room finds nothing in either search; the check runs once the sheet is
                // crowded, before the scored search, and when it first becomes so, before the no-fit one.
                std::optional<Point2> found;
                bool none = st.crowded && no_room(st, sheet, r);
                if (!none) {
                    found = find_valid_position_scored(one, polys, hulls, st.placed_polys, st.placed_hulls, st.grid,
                                                       sheet.world_offset, settings.spacing, settings);
                    if (!found) {
                        if (!st.crowded) {
                            st.crowded = true;
                            none = no_room(st, sheet, r);
                        }
                        if (!none)
                            found = nfp_search(one, polys, hulls, st.placed_polys, st.placed_hulls, st.grid,
                                               sheet.world_offset, settings.spacing, settings,
                                               pair_cache ? &*pair_cache : nullptr);
                    }
                }
                if (memo) memo->found.push_back(found);
                consider(best, found, s, sheet);
            }
        }
        if (!best.found) continue;

        PlacedPart p{poly::translate_polygons(polys, best.position.x, best.position.y),
                     poly::translate_polygons(hulls, best.position.x, best.position.y), i, 0, best.position};
        SheetState& st = states[best.sheet];
        st.placed_polys.push_back(p.polygons);
        st.placed_hulls.push_back(p.hulls);
        st.grid.insert(st.placed_polys.size() - 1, poly::get_polygon_group_bounds(p.polygons));
        placed.push_back(std::move(p));
        placed_sheet.push_back(best.sheet);
        is_placed[i] = true;
    }

    apply_sheet_gravity(placed, placed_sheet, sheets, settings);
    std::vector<std::uint64_t> unplaced;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (!is_placed[i]) unplaced.push_back(i);
    return build_per_sheet_results(placed, placed_sheet, sheets.size(), unplaced, parts.size());
}

}  // namespace kelvane::geo::algo::nest2d::placement
