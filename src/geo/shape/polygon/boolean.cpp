#include "geo/shape/polygon/boolean.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <numeric>
#include <optional>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/star.hpp"
#include "lib/disjoint_sets.hpp"
#include "prof/prof.hpp"

#include <tbb/parallel_for.h>

namespace kelvane::geo::shape::polygon {
namespace {

using clipper::ClipOp;

PolygonGroup run(ClipOp op, const GridPaths& subject, const GridPaths& clip) {
    return paths_to_polygons_min3(clipper::execute(op, subject, clip));
}

struct Box {
    std::int64_t x0, y0, x1, y1;
};

Box path_box(const GridPath& path) {
    Box b{path[0].x, path[0].y, path[0].x, path[0].y};
    for (const GridPoint& q : path) {
        b.x0 = std::min(b.x0, q.x);
        b.x1 = std::max(b.x1, q.x);
        b.y0 = std::min(b.y0, q.y);
        b.y1 = std::max(b.y1, q.y);
    }
    return b;
}

Box merged(const Box& a, const Box& b) {
    return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// Groups of boxes connected by overlap or touch, transitively, in O(n log n): a sweep over the boxes by
// their left side keeps the groups still open at the sweep line as disjoint y-intervals, each covering its
// group's boxes.  A new box joins every open group whose interval meets it; the joined interval covers
// them all, so open intervals stay disjoint.  Joining on a group's interval rather than on its boxes can
// merge groups that do not touch, which keeps every group a union of whole components.
std::vector<std::vector<std::size_t>> overlap_groups(const std::vector<Box>& boxes) {
    const std::size_t n = boxes.size();
    std::vector<std::size_t> order(n);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return boxes[a].x0 < boxes[b].x0; });
    struct Open {
        std::int64_t y1, x1;
        std::size_t member;
    };
    std::map<std::int64_t, Open> open;  // keyed by the interval's lower end
    DisjointSets sets(n);
    for (std::size_t i : order) {
        const Box& b = boxes[i];
        std::int64_t y0 = b.y0, y1 = b.y1, x1 = b.x1;
        auto hi = open.upper_bound(b.y1);
        auto lo = hi;
        while (lo != open.begin() && std::prev(lo)->second.y1 >= b.y0) {
            --lo;
            // A group that ended left of the sweep line meets no later box: it only leaves the map.
            if (lo->second.x1 < b.x0) continue;
            sets.unite(lo->second.member, i);
            y0 = std::min(y0, lo->first);
            y1 = std::max(y1, lo->second.y1);
            x1 = std::max(x1, lo->second.x1);
        }
        open.erase(lo, hi);
        open.emplace(y0, Open{y1, x1, i});
    }
    return sets.groups();
}

// Morton order of box centres on a coarse 2^16 grid over their extent.
std::vector<std::size_t> spatial_order(const std::vector<Box>& boxes) {
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    std::vector<std::pair<double, double>> centres(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        centres[i] = {0.5 * (static_cast<double>(b.x0) + static_cast<double>(b.x1)),
                      0.5 * (static_cast<double>(b.y0) + static_cast<double>(b.y1))};
        lo_x = std::min(lo_x, centres[i].first);
        hi_x = std::max(hi_x, centres[i].first);
        lo_y = std::min(lo_y, centres[i].second);
        hi_y = std::max(hi_y, centres[i].second);
    }
    auto spread = [](std::uint32_t v) {
        std::uint64_t x = v;
        x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
        x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
        x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
        x = (x | (x << 2)) & 0x3333333333333333ull;
        x = (x | (x << 1)) & 0x5555555555555555ull;
        return x;
    };
    const double sx = hi_x > lo_x ? 65535.0 / (hi_x - lo_x) : 0.0;
    const double sy = hi_y > lo_y ? 65535.0 / (hi_y - lo_y) : 0.0;
    std::vector<std::pair<std::uint64_t, std::size_t>> keyed(boxes.size());
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const auto gx = static_cast<std::uint32_t>((centres[i].first - lo_x) * sx);
        const auto gy = static_cast<std::uint32_t>((centres[i].second - lo_y) * sy);
        keyed[i] = {spread(gx) | (spread(gy) << 1), i};
    }
    std::sort(keyed.begin(), keyed.end());
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

// What one engine pass makes of a path that star_orientation accepts, alone in its part of the plane: its
// vertices without repeats, counter-clockwise.  The engine keeps collinear vertices (its default), and a
// star's consecutive edges never reverse, so no vertex is a spike it would drop.
GridPath lone_star_outline(const GridPath& path, int orientation) {
    GridPath out;
    out.reserve(path.size());
    for (const GridPoint& q : path)
        if (out.empty() || !(q == out.back())) out.push_back(q);
    while (out.size() > 1 && out.back() == out.front()) out.pop_back();
    if (orientation < 0) std::reverse(out.begin(), out.end());
    return out;
}

constexpr std::size_t k_leaf = 8;
// Independent groups are batched into engine calls of about this many vertices.
constexpr std::size_t k_batch_vertices = 4096;

void append(GridPaths& out, GridPaths&& more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

// The union of one group as a balanced tree of small unions over spatially sorted paths, so each engine
// sweep meets only nearby edges.  The tree equals the one NonZero pass only when no leaf has a winding
// number of the sign opposite to `fill`'s (then a point is covered by the whole group exactly when it is
// covered by some leaf); nothing is returned when a leaf has one.
std::optional<GridPaths> tree_union(const GridPaths& paths, clipper::SignedFill opposite) {
    const GridPaths none;
    std::vector<Box> boxes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) boxes[i] = path_box(paths[i]);
    const std::vector<std::size_t> order = spatial_order(boxes);
    std::vector<GridPaths> level;
    for (std::size_t i = 0; i < order.size(); i += k_leaf) {
        GridPaths leaf;
        for (std::size_t j = i; j < std::min(order.size(), i + k_leaf); ++j) leaf.push_back(paths[order[j]]);
        level.push_back(std::move(leaf));
    }
    // Leaves and the pairs of each level are independent: they run on the TBB pool, each into its slot.
    std::vector<char> fails(level.size(), 0);
    const int want = opposite == clipper::SignedFill::Negative ? 1 : -1;
    tbb::parallel_for(std::size_t{0}, level.size(), [&](std::size_t i) {
        GridPaths& leaf = level[i];
        const bool one_way = std::all_of(leaf.begin(), leaf.end(), [&](const GridPath& p) { return star_orientation(p) == want; });
        if (!one_way && !clipper::signed_union(leaf, opposite).empty()) {
            fails[i] = 1;
            return;
        }
        leaf = clipper::execute(ClipOp::Union, leaf, none);
    });
    if (std::find(fails.begin(), fails.end(), 1) != fails.end()) return std::nullopt;
    while (level.size() > 1) {
        std::vector<GridPaths> next((level.size() + 1) / 2);
        tbb::parallel_for(std::size_t{0}, next.size(), [&](std::size_t i) {
            if (2 * i + 1 == level.size()) {
                next[i] = std::move(level[2 * i]);
                return;
            }
            GridPaths pair = std::move(level[2 * i]);
            append(pair, std::move(level[2 * i + 1]));
            next[i] = clipper::execute(ClipOp::Union, pair, none);
        });
        level = std::move(next);
    }
    return std::move(level.front());
}

// The NonZero union of all paths, computed by exact decomposition.  Paths whose boxes are apart have
// winding numbers and edges in disjoint parts of the plane, so groups of transitively overlapping boxes
// are unions of their own; any set of whole groups can share one engine call.  A large group goes
// through the tree when its paths run one way, else through one engine call.
GridPaths nonzero_union(GridPaths paths) {
    const GridPaths none;
    // Empty paths add nothing; a path beyond the engine's range fails the whole union, as one call would.
    std::erase_if(paths, [](const GridPath& p) { return p.empty(); });
    if (paths.size() <= k_leaf) return clipper::execute(ClipOp::Union, paths, none);
    std::vector<Box> boxes(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        boxes[i] = path_box(paths[i]);
        const Box& b = boxes[i];
        if (std::min(b.x0, b.y0) < -clipper::k_max_coord || std::max(b.x1, b.y1) > clipper::k_max_coord) return {};
    }
    const std::vector<std::vector<std::size_t>> groups = overlap_groups(boxes);
    if (groups.size() == 1 && groups[0].size() <= k_leaf) return clipper::execute(ClipOp::Union, paths, none);

    // Jobs, each a set of whole groups: lone star-shaped paths (no engine call), large groups, and batches
    // of small groups in spatial order.  They run on the TBB pool and are joined in job order, so the
    // result does not depend on thread timing.
    struct Job {
        std::vector<std::size_t> members;
        enum { Lone, Large, Batch } kind;
    };
    std::vector<Job> jobs;
    std::vector<std::size_t> small;
    std::vector<Box> small_boxes;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::vector<std::size_t>& members = groups[g];
        Box box = boxes[members[0]];
        for (std::size_t i : members) box = merged(box, boxes[i]);
        if (members.size() == 1 && star_orientation(paths[members[0]]) != 0) {
            jobs.push_back({members, Job::Lone});
        } else if (members.size() <= k_leaf) {
            small.push_back(g);
            small_boxes.push_back(box);
        } else {
            jobs.push_back({members, Job::Large});
        }
    }
    const std::vector<std::size_t> order = spatial_order(small_boxes);
    Job batch{{}, Job::Batch};
    std::size_t vertices = 0;
    for (std::size_t k = 0; k < order.size(); ++k) {
        for (std::size_t i : groups[small[order[k]]]) {
            vertices += paths[i].size();
            batch.members.push_back(i);
        }
        if (vertices >= k_batch_vertices || k + 1 == order.size()) {
            jobs.push_back(std::move(batch));
            batch = {{}, Job::Batch};
            vertices = 0;
        }
    }
    std::vector<GridPaths> results(jobs.size());
    tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t j) {
        const Job& job = jobs[j];
        if (job.kind == Job::Lone) {
            const GridPath& p = paths[job.members[0]];
            results[j].push_back(lone_star_outline(p, star_orientation(p)));
            return;
        }
        GridPaths group;
        std::size_t ccw = 0, cw = 0;
        for (std::size_t i : job.members) {
            const double a = grid_area(paths[i]);
            ccw += a > 0;
            cw += a < 0;
            group.push_back(std::move(paths[i]));
        }
        if (job.kind == Job::Large) {
            std::optional<GridPaths> tree;
            if (cw == 0 || ccw == 0)
                tree = tree_union(group, cw == 0 ? clipper::SignedFill::Negative : clipper::SignedFill::Positive);
            results[j] = tree ? std::move(*tree) : clipper::execute(ClipOp::Union, group, none);
        } else {
            results[j] = clipper::execute(ClipOp::Union, group, none);
        }
    });
    GridPaths out;
    for (GridPaths& r : results) append(out, std::move(r));
    return out;
}

// Whether every coordinate is within the clipping engine's range (star_orientation's products need it).
bool in_engine_range(const GridPath& path) {
    return std::all_of(path.begin(), path.end(), [](const GridPoint& q) {
        return q.x >= -clipper::k_max_coord && q.x <= clipper::k_max_coord && q.y >= -clipper::k_max_coord && q.y <= clipper::k_max_coord;
    });
}

GridPaths one_path(std::span<const Point2> p) {
    GridPaths out;
    out.push_back(polygon_to_path(p));
    return out;
}

}  // namespace

PolygonGroup get_polygons_union(std::span<const Polygon> polygons) {
    if (polygons.empty()) return {};
    GridPaths paths = polygons_to_paths(polygons);
    // One ring shown simple (star-shaped) is its own union: a copy, turned counter-clockwise.  A ring
    // that may cross itself goes through the union, which resolves its crossings; one beyond the
    // engine's range, which no union takes, is copied as well.
    if (polygons.size() == 1 && polygons[0].size() >= 3 && (!in_engine_range(paths[0]) || star_orientation(paths[0]) != 0)) {
        Polygon p = polygons[0];
        if (signed_area(p) < 0.0) std::reverse(p.begin(), p.end());
        return {std::move(p)};
    }
    return paths_to_polygons_min3(nonzero_union(std::move(paths)));
}

PolygonGroup get_polygons_difference(std::span<const Point2> subject, std::span<const Point2> clip) {
    if (subject.size() <= 2) return {};
    if (clip.size() <= 2) return {Polygon(subject.begin(), subject.end())};
    return run(ClipOp::Difference, one_path(subject), one_path(clip));
}

PolygonGroup get_polygons_intersection(std::span<const Point2> subject, std::span<const Point2> clip) {
    if (subject.size() < 3 || clip.size() < 3) return {};
    return run(ClipOp::Intersection, one_path(subject), one_path(clip));
}

PolygonGroup get_polygons_group_difference(std::span<const Polygon> subject, std::span<const Polygon> clip) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygons_group_difference");
    if (subject.empty()) return {};
    return run(ClipOp::Difference, polygons_to_paths(subject), polygons_to_paths(clip));
}

PolygonGroup get_polygons_group_difference_pruned(std::span<const Polygon> subject, std::span<const Polygon> clip) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygons_group_difference_pruned");
    if (subject.empty()) return {};
    return paths_to_polygons_min3(clipper::difference_pruned(polygons_to_paths(subject), polygons_to_paths(clip)));
}

PolygonGroup get_polygons_group_intersection(std::span<const Polygon> subject, std::span<const Polygon> clip) {
    KELVANE_PROFILE("kelvane::geo::shape::polygon::get_polygons_group_intersection");
    if (subject.empty() || clip.empty()) return {};
    return run(ClipOp::Intersection, polygons_to_paths(subject), polygons_to_paths(clip));
}

std::optional<Polygon> get_simple_ring_region(std::span<const Point2> ring) {
    if (ring.size() < 3) return std::nullopt;
    GridPaths paths = one_path(ring);
    if (!in_engine_range(paths[0])) return std::nullopt;
    const int orientation = star_orientation(paths[0]);
    if (orientation == 0) return std::nullopt;
    paths[0] = lone_star_outline(paths[0], orientation);
    PolygonGroup out = paths_to_polygons_min3(paths);
    if (out.size() != 1) return std::nullopt;
    return std::move(out[0]);
}

}  // namespace kelvane::geo::shape::polygon
