/*
 * Regroups, turns, filters and closes the contours of a geometry, working on copies and leaving
 * the input as it was. Most operations split the geometry into contours, treat each one and join
 * the results again. The winding functions share one routine that builds the containment
 * hierarchy, turns each contour by the parity of its depth and drops empty slots; the external
 * filter then relies on the resulting signs to tell outlines from holes. Splitting into components
 * does not use that hierarchy: it links contours by point tests and walks the links.
 */
#include "geo/algo/topology.hpp"
#include "geo/rtree.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include <boost/geometry/algorithms/expand.hpp>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::algo::topology {
namespace {

namespace bg = rtree::bg;
using rtree::BPoint;
using rtree::Box;
using rtree::Item;

// Joins the commands in the order of the parts; a single part that is not uniformly scalable
// clears the flag for the whole. The caller supplies last_move_to, since it belongs to the source
// geometry and not to a part.
Geometry concatenate(std::span<const Geometry> parts, Point3 last_move_to) {
    Geometry out;
    for (const Geometry& p : parts) {
        out.commands.insert(out.commands.end(), p.commands.begin(), p.commands.end());
        out.uniform_scalable = out.uniform_scalable && p.uniform_scalable;
    }
    out.last_move_to = last_move_to;
    return out;
}

}  // namespace

bool is_closed_contour(const Geometry& contour) { return is_closed(contour.commands, k_closed_contour_tolerance); }

std::vector<Geometry> split_into_components(const Geometry& g) {
    std::vector<Geometry> out;
    if (g.commands.empty()) return out;
    const std::vector<Geometry> contours = split_into_contours(g);
    // A lone contour is returned without the validity check, whereas several contours with no
    // valid record give an empty result below.
    if (contours.size() < 2) {
        out.push_back(g);
        return out;
    }
    const std::vector<ValidContour> records = get_valid_contours_data(contours);
    if (records.empty()) return out;
    const std::size_t n = records.size();
    // Links: the first vertex of j inside the ring of i.  A ring can only hold points of its box, so the
    // candidates i come from an R-tree of ring boxes; replaying the pairs in (i, j) order builds the same
    // neighbour lists as the walk over all pairs.
    std::vector<Item> items;
    for (std::size_t i = 0; i < n; ++i) {
        const Polygon& v = records[i].vertices;
        if (v.empty()) continue;
        // The box starts as a point at the first vertex, so it grows around ring points only. Each
        // item carries its record index, so skipping empty rings does not shift the numbering.
        Box b(BPoint(v[0].x, v[0].y), BPoint(v[0].x, v[0].y));
        for (const Point2& p : v) bg::expand(b, BPoint(p.x, p.y));
        items.emplace_back(b, i);
    }
    const rtree::BoxTree tree(items.begin(), items.end());
    std::vector<std::pair<std::size_t, std::size_t>> links;
    std::vector<Item> hits;
    for (std::size_t j = 0; j < n; ++j) {
        const Polygon& vj = records[j].vertices;
        if (vj.empty()) continue;
        const Point2 p = vj[0];
        rtree::intersecting(tree, BPoint(p.x, p.y), hits);
        for (const Item& it : hits) {
            const std::size_t i = it.second;
            // Only the first vertex of j is tested, so two crossing rings are linked directly only
            // when one holds the first vertex of the other.
            if (i != j && shape::polygon::is_point_in_polygon(records[i].vertices, p.x, p.y)) links.emplace_back(i, j);
        }
    }
    // The links were found by j and in tree order; sorting makes the result independent of the
    // tree. For example (2, 0), (0, 1) becomes (0, 1), (2, 0), which gives contour 0 the
    // neighbours 1, 2.
    std::sort(links.begin(), links.end());
    std::vector<std::vector<std::size_t>> nb(n);
    for (const auto& [i, j] : links) {
        nb[i].push_back(j);
        nb[j].push_back(i);
    }
    std::vector<char> visited(n, 0);
    std::vector<std::size_t> stack;
    // Seeds are taken in ascending order, which orders the components by their first contour.
    // Within one, the stack takes the latest neighbour first: with neighbours 1, 2 of contour 0,
    // the commands come out as 0, 2, 1.
    for (std::size_t r = 0; r < n; ++r) {
        if (visited[r]) continue;
        Geometry comp;
        comp.uniform_scalable = g.uniform_scalable;
        stack.assign(1, r);
        visited[r] = 1;
        while (!stack.empty()) {
            const std::size_t k = stack.back();
            stack.pop_back();
            const Geometry& c = *records[k].geo;
            comp.commands.insert(comp.commands.end(), c.commands.begin(), c.commands.end());
            comp.uniform_scalable = comp.uniform_scalable && c.uniform_scalable;
            for (std::size_t m : nb[k]) {
                if (visited[m]) continue;
                // Marked when pushed, not when popped, so a contour reachable through two
                // neighbours is stacked and copied once.
                visited[m] = 1;
                stack.push_back(m);
            }
        }
        out.push_back(std::move(comp));
    }
    return out;
}

namespace {

// The normalised contours and their sources; the hierarchy's tests and infos go to the memo when kept.
NormalizedContours normalize(std::span<const Geometry> contours, bool keep, double closure) {
    NormalizedContours out;
    if (contours.empty()) return out;
    std::vector<const Geometry*> refs;
    refs.reserve(contours.size());
    for (const Geometry& g : contours) refs.push_back(&g);
    ContourHierarchy h = build_hierarchy(refs, keep ? &out.memo : nullptr, nullptr, {}, closure);
    // Each contour is turned or copied into its own slot over the pool.  A slot stays empty only for an
    // empty contour without a depth (one with a depth has commands), which is dropped.
    std::vector<Geometry>& slots = out.contours;
    slots.resize(contours.size());
    // The slots are sized before the tasks start and each task writes only its own elements, so no
    // lock is needed and the result does not depend on scheduling.
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, contours.size(), 64), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t i = r.begin(); i < r.end(); ++i) {
            const Geometry& c = contours[i];
            const std::int32_t d = h.depths[i];
            if (d < 0) {
                if (!c.commands.empty()) slots[i] = c;
                continue;
            }
            double area = regions::get_subpath_area_from_array(c.commands, 0);
            // Its vertices do not close within 1e-9: their area with the closing edge (a contour placed
            // with a wider closure has an info).
            if (area == 0 && closure > k_length_tolerance && h.infos[i])
                area = shape::polygon::signed_area(h.infos[i]->polygon);
            const bool ccw = area > 0;
            const bool odd = d % 2 != 0;
            // Depth 0 must be counter-clockwise and depth 1 clockwise: a counter-clockwise contour
            // is copied at depth 0 and reversed at depth 1. A zero area counts as clockwise, so it
            // is reversed at even depth.
            slots[i] = ccw == odd ? reverse_contour(c) : c;
        }
    });
    std::size_t kept = 0;
    out.source.reserve(slots.size());
    // Compacts in place: kept never passes i, so no unread slot is overwritten. If slot 1 of three
    // is empty, slot 2 moves to 1 and source becomes 0, 2.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i].commands.empty()) continue;
        out.source.push_back(i);
        if (kept != i) slots[kept] = std::move(slots[i]);
        ++kept;
    }
    slots.resize(kept);
    // Moved only after the loop above, which reads the infos. They stay indexed by input contour,
    // so a kept contour reaches its own through source.
    if (keep) out.memo.infos = std::move(h.infos);
    return out;
}

}  // namespace

NormalizedContours normalize_winding_orders_kept(std::span<const Geometry> contours, double closure) {
    return normalize(contours, true, closure);
}

std::vector<Geometry> normalize_winding_orders(std::span<const Geometry> contours) {
    return normalize(contours, false, k_length_tolerance).contours;
}

std::vector<Geometry> filter_to_external_contours(std::span<const Geometry> contours, double closure) {
    std::vector<Geometry> out;
    // The loop extends the life of the returned temporary, so its contours can be moved out. After
    // normalisation holes have negative area and fail the test below; a contour without a depth
    // keeps its own winding and is judged by that.
    for (Geometry& c : normalize(contours, false, closure).contours) {
        if (c.commands.empty()) continue;
        double area = regions::get_subpath_area_from_array(c.commands, 0);
        if (area == 0 && closure > k_length_tolerance && regions::contour_info(c, closure))
            area = shape::polygon::signed_area(regions::get_subpath_vertices_from_array(c.commands, 0));
        if (area > k_area_tolerance) out.push_back(std::move(c));
    }
    return out;
}

Geometry remove_inner_edges(const Geometry& g, double closure) {
    if (g.commands.empty()) return Geometry{};
    std::vector<Geometry> closed, open;
    // Open contours are set aside so that the area filter cannot drop them. This split uses the
    // fixed tolerance of is_closed_contour; `closure` only reaches the filter.
    for (Geometry& c : split_into_contours(g)) (is_closed_contour(c) ? closed : open).push_back(std::move(c));
    std::vector<Geometry> parts = filter_to_external_contours(closed, closure);
    std::move(open.begin(), open.end(), std::back_inserter(parts));
    return concatenate(parts, g.last_move_to);
}

Geometry close_all_contours(const Geometry& g) {
    if (g.commands.empty()) return g;
    std::vector<Geometry> parts = split_into_contours(g);
    // An open path (0,0), (10,0), (10,10) gains a line to (0,0); closed contours pass unchanged.
    for (Geometry& c : parts)
        if (!is_closed_contour(c)) c.commands.push_back(Command::line(c.last_move_to));
    return concatenate(parts, g.last_move_to);
}

}  // namespace kelvane::geo::algo::topology
