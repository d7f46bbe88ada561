#include "ops/part/part.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "geo/algo/curves/linearize.hpp"
#include "geo/algo/polylabel.hpp"
#include "geo/algo/regions/contours.hpp"
#include "geo/algo/regions/inner_outer.hpp"
#include "geo/algo/spatial_grid2d.hpp"
#include "geo/rtree.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/circle_polygon.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "lib/memory.hpp"
#include "ops/part/walk_caches.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"

namespace kelvane::ops::part {

namespace {

namespace regions = geo::algo::regions;
namespace polygon = geo::shape::polygon;
using geo::Command;
using geo::Point3;

bool centroid_inside(std::span<const Point2> ring, std::span<const Point2> region) {
    const Point2 c = polygon::get_polygon_centroid(ring);
    return polygon::is_point_in_polygon(region, c.x, c.y);
}

// Each ring of points becomes a move to its first point, lines to the others and a line back to the
// first (also when the last point repeats it), all at z = 0; last_move_to is the first point of the last
// ring added.
void append_ring(Geometry& g, std::span<const Point2> ring) {
    if (ring.empty()) return;
    const Point3 first{ring[0].x, ring[0].y, 0.0};
    // Grown geometrically: an exact reserve would copy every ring added so far again for each new one.
    const std::size_t need = g.commands.size() + ring.size() + 1;
    if (need > g.commands.capacity()) g.commands.reserve(std::max(need, 2 * g.commands.capacity()));
    g.commands.push_back(Command::move(first));
    for (std::size_t i = 1; i < ring.size(); ++i) g.commands.push_back(Command::line({ring[i].x, ring[i].y, 0.0}));
    g.commands.push_back(Command::line(first));
    g.last_move_to = first;
}

// Pieces of a boolean below this area (mm²) are the grid's rounding where rings touch, not material.
constexpr double k_touch_area = 1e-9;
// Rings with a coordinate beyond this magnitude, or not finite, are kept as given (the clipping grid
// cannot hold them).
constexpr double k_max_stock_coord = 1e9;

bool clippable(std::span<const Point2> ring) {
    return std::all_of(ring.begin(), ring.end(), [](Point2 p) {
        return std::fabs(p.x) <= k_max_stock_coord && std::fabs(p.y) <= k_max_stock_coord;
    });
}

// A part holds each point of its outline and islands as a stock point and a geometry command, and the
// island clipping may copy them once more; each initial cleared point twice (fragment and grid copy).
// Refused at once when memory cannot hold that: a NumPy view with zero strides can stand for gigabytes
// of points that its few bytes, and their affordable copy, do not show.
void check_part_affordable(std::span<const Point2> boundary, std::span<const Polygon> islands,
                           std::span<const Polygon> initial) {
    std::size_t points = boundary.size() + 1, cleared = 0;
    for (const Polygon& ring : islands) points += ring.size() + 1;
    for (const Polygon& ring : initial) cleared += ring.size();
    constexpr std::size_t per_point = sizeof(Command) + 2 * sizeof(Point2), per_cleared = 2 * sizeof(Point2);
    if (points <= SIZE_MAX / 2 / per_point && cleared <= SIZE_MAX / 2 / per_cleared &&
        can_afford(points * per_point + cleared * per_cleared))
        return;
    throw OutOfMemory("a part of " + std::to_string(points - 1 - islands.size()) + " stock points and " +
                      std::to_string(cleared) + " cleared points is more than memory holds");
}

double total_area(std::span<const Polygon> pieces) {
    double a = 0;
    for (const Polygon& p : pieces) a += polygon::get_polygon_area(p);
    return a;
}

// The material of an outline with islands.  An island that crosses the outline protects only its part
// inside: when the outline less the crossing islands is one ring, that ring is the boundary and those
// islands are gone; when they divide it, the outline stays and each crossing island becomes its pieces
// inside it.  Islands wholly inside (touching included) or wholly outside are kept as given.  Only
// islands whose box meets the box of an outline edge are clipped, so the work follows the islands near
// the outline.
StockRegion protected_stock(std::span<const Point2> boundary, std::span<const Polygon> islands) {
    StockRegion out{Polygon(boundary.begin(), boundary.end()), PolygonGroup(islands.begin(), islands.end())};
    if (boundary.size() < 3 || islands.empty() || !clippable(boundary)) return out;
    std::vector<geo::rtree::Item> edges;
    edges.reserve(boundary.size());
    for (std::size_t k = 0; k < boundary.size(); ++k) {
        const Point2 a = boundary[k], b = boundary[(k + 1) % boundary.size()];
        edges.emplace_back(geo::rtree::box_of({std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)}), k);
    }
    const geo::rtree::BoxTree tree(edges.begin(), edges.end());
    std::vector<geo::rtree::Item> hits;
    std::vector<std::size_t> crossing;
    for (std::size_t i = 0; i < islands.size(); ++i) {
        const Polygon& island = islands[i];
        if (island.size() < 3 || !clippable(island)) continue;
        geo::rtree::intersecting(tree, geo::rtree::box_of(polygon::get_polygon_bounds(island)), hits);
        if (hits.empty()) continue;
        if (total_area(polygon::get_polygons_difference(island, boundary)) <= k_touch_area) continue;
        if (total_area(polygon::get_polygons_intersection(island, boundary)) <= k_touch_area) continue;
        crossing.push_back(i);
    }
    if (crossing.empty()) return out;
    PolygonGroup cut;
    cut.reserve(crossing.size());
    for (std::size_t i : crossing) cut.push_back(islands[i]);
    const Polygon outline(boundary.begin(), boundary.end());
    PolygonGroup rest = polygon::get_polygons_group_difference(std::span(&outline, 1), cut);
    std::vector<char> is_crossing(islands.size(), 0);
    for (std::size_t i : crossing) is_crossing[i] = 1;
    out.islands.clear();
    if (rest.size() == 1 && polygon::signed_area(rest[0]) > 0) {
        out.boundary = std::move(rest[0]);
        for (std::size_t i = 0; i < islands.size(); ++i)
            if (!is_crossing[i]) out.islands.push_back(islands[i]);
        return out;
    }
    for (std::size_t i = 0; i < islands.size(); ++i) {
        if (!is_crossing[i]) {
            out.islands.push_back(islands[i]);
            continue;
        }
        for (Polygon& piece : polygon::get_polygons_intersection(islands[i], boundary))
            if (polygon::signed_area(piece) > 0 && polygon::get_polygon_area(piece) > k_touch_area)
                out.islands.push_back(std::move(piece));
    }
    return out;
}

// A value read as an unsigned 64-bit decimal: an optional '+', then digits only, below 2^64.
std::optional<std::uint64_t> numeric_id(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
    return v;
}

constexpr double k_closure = 0.1;

// Closed when it has two commands or more, a move first, and its first and last ends lie less than
// 0.1 mm apart (squared 3-D distance in doubles).
bool is_closed_within_tenth(const Geometry& c) {
    if (c.commands.size() < 2 || !c.commands.front().is_move()) return false;
    const Point3 d = c.commands.back().end - c.commands.front().end;
    return d.x * d.x + d.y * d.y + d.z * d.z < k_closure * k_closure;
}

// A cell size that keeps the cells the boxes cover to a few per box: the boxes' finite areas and sides
// spread over 4 cells each.
double grid_cell_size(std::span<const geo::Rect> boxes) {
    double area = 0, sides = 0;
    std::size_t n = 0;
    for (const geo::Rect& b : boxes) {
        const double w = b.x_max - b.x_min, h = b.y_max - b.y_min;
        if (!std::isfinite(w) || !std::isfinite(h) || !std::isfinite(w * h)) continue;
        area += w * h;
        sides += w + h;
        ++n;
    }
    if (n == 0) return 1.0;
    const double c = std::max(std::sqrt(area / (4.0 * static_cast<double>(n))), sides / (4.0 * static_cast<double>(n)));
    return std::isfinite(c) && c > 0 ? c : 1.0;
}

// For each island, the first pocket (in the given order) that holds its centroid, or none; islands of at
// most 2 points go to none.  Candidates come from a grid of the pocket boxes, so each island tests only
// the pockets whose cells its centroid shares, in pocket order: the same owner as a scan of all pockets.
std::vector<std::optional<std::size_t>> owners_of(std::span<const Polygon> pockets, std::span<const Polygon> islands) {
    const std::vector<geo::Rect> boxes = polygon::compute_polygon_bounds(pockets);
    geo::algo::spatial_grid2d::SpatialGrid grid(grid_cell_size(boxes));
    for (std::size_t k = 0; k < pockets.size(); ++k)
        if (pockets[k].size() >= 3) grid.insert(k, boxes[k]);
    std::vector<std::optional<polygon::PreparedRing>> prepared(pockets.size());
    std::vector<std::optional<std::size_t>> owner(islands.size());
    std::vector<std::uint64_t> candidates;
    for (std::size_t i = 0; i < islands.size(); ++i) {
        if (islands[i].size() <= 2) continue;
        const Point2 c = polygon::get_polygon_centroid(islands[i]);
        grid.query_sorted({c.x, c.y, c.x, c.y}, candidates);
        for (std::uint64_t k : candidates) {
            auto& ring = prepared[k];
            if (!ring) ring.emplace(pockets[k]);
            if (ring->contains(c)) {
                owner[i] = k;
                break;
            }
        }
    }
    return owner;
}

// The polygons of the listed contours, in list order, contours without one dropped.  Each contour is
// cleaned on its own, so the work is split over the pool with the result of one thread.
std::vector<Polygon> clean_rings(std::span<const Geometry> contours, std::span<const std::size_t> which) {
    std::vector<std::optional<Polygon>> rings(which.size());
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, which.size(), 32), [&](const tbb::blocked_range<std::size_t>& r) {
        for (std::size_t k = r.begin(); k < r.end(); ++k) rings[k] = regions::first_clean_ring(contours[which[k]]);
    });
    std::vector<Polygon> out;
    out.reserve(rings.size());
    for (auto& r : rings)
        if (r) out.push_back(std::move(*r));
    return out;
}

}  // namespace

// ---- FaceState ---------------------------------------------------------------------------------

FaceState::FaceState(std::optional<Geometry> g) : geometry(std::move(g)) {
    if (!geometry) return;
    auto [boundary, islands] = boundary_and_islands(*geometry);
    if (boundary) stock_region.boundary = std::move(*boundary);
    stock_region.islands = std::move(islands);
}

FaceState::FaceState(std::optional<Geometry> g, StockRegion region, ClearedArea area)
    : stock_region(std::move(region)), cleared(std::move(area)), geometry(std::move(g)) {}

namespace {

bool same_bits(const Geometry& a, const Geometry& b) {
    return a.commands.size() == b.commands.size() && a.uniform_scalable == b.uniform_scalable &&
           std::memcmp(&a.last_move_to, &b.last_move_to, sizeof(Point3)) == 0 &&
           (a.commands.empty() ||
            std::memcmp(a.commands.data(), b.commands.data(), a.commands.size() * sizeof(geo::Command)) == 0);
}

std::pair<std::optional<Polygon>, PolygonGroup> split_boundary_and_islands(const Geometry& g) {
    auto [outer, inner] = regions::split_inner_and_outer_polygons(g);
    std::optional<Polygon> boundary;
    double best = -1.0;
    std::size_t best_index = 0;
    for (std::size_t i = 0; i < outer.size(); ++i) {
        const double a = polygon::get_polygon_area(outer[i]);
        if (a >= best) {
            best = a;
            best_index = i;
        }
    }
    if (!outer.empty()) boundary = std::move(outer[best_index]);
    return {std::move(boundary), std::move(inner)};
}

}  // namespace

// A clearing walk asks for the stock of its face at every resume and every route: the calling thread
// keeps its last answer, keyed by the geometry bit for bit (a failure stores nothing).
std::pair<std::optional<Polygon>, PolygonGroup> FaceState::boundary_and_islands(const Geometry& g) {
    struct Last {
        std::optional<Geometry> key;
        std::pair<std::optional<Polygon>, PolygonGroup> value;
    };
    thread_local Last last;
    if (walk_caches_enabled() && last.key && same_bits(*last.key, g)) return last.value;
    auto value = split_boundary_and_islands(g);
    last.key.reset();
    last.value = value;
    last.key = g;
    return value;
}

void FaceState::seed_circle(Point2 centre, double radius, double tool_radius) {
    if (radius <= 0 || !cleared.is_empty()) return;
    const double quarter = radius * 0.25;
    double r;
    if (std::isnan(tool_radius)) r = quarter;
    else if (std::isnan(radius)) r = tool_radius;
    else r = std::max(quarter, tool_radius);
    cleared.set_fragments({polygon::get_circle_polygon(centre, r, 32)});
}

void FaceState::seed_from_largest_circle(double tool_radius) {
    const auto pole = geo::algo::polylabel::find_largest_circle(stock_region.boundary, stock_region.islands, 0.1);
    if (!pole) return;
    seed_circle(pole->first, pole->second, tool_radius);
}

FaceState FaceState::scoped_to(Polygon region) const {
    StockRegion scoped;
    for (const Polygon& island : stock_region.islands)
        if (centroid_inside(island, region)) scoped.islands.push_back(island);
    // The cleared set clipped to the region rather than whole fragments by where they lie: one fragment
    // a long walk grew over several regions is cut in each of them.
    PolygonGroup kept = cleared.inside(region);
    scoped.boundary = std::move(region);
    return FaceState(std::nullopt, std::move(scoped), ClearedArea::with_fragments(kept));
}

FaceState FaceState::clone() const { return FaceState(geometry, stock_region, cleared.clone()); }

// ---- face ids ----------------------------------------------------------------------------------

std::strong_ordering compare_face_ids(std::string_view a, std::string_view b) {
    if (a == b) return std::strong_ordering::equal;
    if (a.empty()) return std::strong_ordering::less;
    if (b.empty()) return std::strong_ordering::greater;
    const auto na = numeric_id(a), nb = numeric_id(b);
    if (na && nb) return *na <=> *nb;
    if (na) return std::strong_ordering::less;
    if (nb) return std::strong_ordering::greater;
    // Bytewise, as unsigned bytes; string_view's compare uses char_traits<char>, which compares as
    // unsigned char.
    const int c = a.compare(b);
    return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
}

// ---- Part --------------------------------------------------------------------------------------

Part::Part(std::optional<Geometry> geometry, Point2 size_mm) : size_mm_(size_mm) {
    faces_.emplace(std::string(), FaceState(std::move(geometry)));
}

Part::~Part() = default;

Part Part::from_polygons(std::span<const Point2> boundary, std::span<const Polygon> islands, Point2 size_mm) {
    return from_polygons_initial(boundary, islands, {}, size_mm);
}

Part Part::from_polygons_initial(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                 std::span<const Polygon> initial, Point2 size_mm) {
    check_part_affordable(boundary, islands, initial);
    StockRegion region = protected_stock(boundary, islands);
    Geometry g;
    append_ring(g, region.boundary);
    for (const Polygon& island : region.islands) append_ring(g, island);
    Part part(std::nullopt, size_mm);
    part.faces_.at("") = FaceState(std::move(g), std::move(region),
                                   initial.empty() ? ClearedArea() : ClearedArea::with_fragments(initial));
    return part;
}

Part Part::from_geometry_multi_face(const Geometry& geometry, Point2 size_mm) {
    Geometry flat;
    if (!geometry.commands.empty()) flat.commands = geo::algo::curves::linearize_data(geometry.commands, 0.1);
    std::vector<Geometry> closed, open;
    for (Geometry& c : regions::split_into_contours(flat))
        (is_closed_within_tenth(c) ? closed : open).push_back(std::move(c));
    if (closed.empty()) return Part(geometry, size_mm);

    // The nesting places every contour closed within the tenth.
    const auto [inner_index, outer_index] = regions::split_inner_and_outer_contours(closed, k_closure);
    std::vector<Polygon> pockets = clean_rings(closed, outer_index);
    if (pockets.empty()) return Part(geometry, size_mm);
    std::vector<Polygon> islands = clean_rings(closed, inner_index);

    // Largest pocket first; equal areas keep the order of the classification.
    std::vector<std::pair<double, std::size_t>> by_area(pockets.size());
    for (std::size_t k = 0; k < pockets.size(); ++k) by_area[k] = {polygon::get_polygon_area(pockets[k]), k};
    std::stable_sort(by_area.begin(), by_area.end(), [](const auto& l, const auto& r) { return l.first > r.first; });
    std::vector<Polygon> sorted(pockets.size());
    for (std::size_t k = 0; k < by_area.size(); ++k) sorted[k] = std::move(pockets[by_area[k].second]);

    std::vector<std::vector<std::size_t>> islands_of(sorted.size());
    const auto owner = owners_of(sorted, islands);
    for (std::size_t i = 0; i < islands.size(); ++i)
        if (owner[i]) islands_of[*owner[i]].push_back(i);

    Part part(std::nullopt, size_mm);
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        PolygonGroup own;
        own.reserve(islands_of[k].size());
        for (std::size_t i : islands_of[k]) own.push_back(std::move(islands[i]));
        StockRegion region = protected_stock(sorted[k], own);
        Geometry g;
        append_ring(g, region.boundary);
        for (const Polygon& island : region.islands) append_ring(g, island);
        // The default face also takes the open contours, flattened; its last_move_to stays its last ring's.
        if (k == 0)
            for (const Geometry& c : open) g.extend(c);
        FaceState face(std::move(g), std::move(region), ClearedArea());
        if (k == 0) part.faces_.at("") = std::move(face);
        else part.faces_.emplace(std::to_string(k), std::move(face));
    }
    return part;
}

Result<FaceState*> Part::add_face(std::string_view id, std::optional<Geometry> geometry) {
    if (faces_.find(id) != faces_.end())
        return fail(KelvaneError::value_error("face " + std::string(id) + " already exists"));
    auto [it, inserted] = faces_.emplace(std::string(id), FaceState(std::move(geometry)));
    return &it->second;
}

FaceState& Part::face_mut(std::string_view id) {
    auto it = faces_.find(id);
    if (it == faces_.end()) it = faces_.emplace(std::string(id), FaceState()).first;
    return it->second;
}

const FaceState* Part::face(std::string_view id) const {
    const auto it = faces_.find(id);
    return it == faces_.end() ? nullptr : &it->second;
}

FaceState* Part::face(std::string_view id) {
    const auto it = faces_.find(id);
    return it == faces_.end() ? nullptr : &it->second;
}

std::vector<std::string> Part::face_ids_ordered() const {
    std::vector<std::string> ids;
    ids.reserve(faces_.size());
    for (const auto& [id, face] : faces_) ids.push_back(id);
    std::stable_sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) {
        return compare_face_ids(a, b) == std::strong_ordering::less;
    });
    return ids;
}

std::unique_ptr<ImageSource> Part::set_image_source(std::unique_ptr<ImageSource> source) {
    std::swap(source, image_source_);
    return source;
}

const Geometry* Part::geometry() const {
    const FaceState* f = face("");
    return f && f->geometry ? &*f->geometry : nullptr;
}

Part Part::copy_without_image_source() const {
    Part copy(std::nullopt, size_mm_);
    copy.pixels_per_mm_ = pixels_per_mm_;
    copy.faces_.clear();
    for (const auto& [id, face] : faces_) copy.faces_.emplace(id, face.clone());
    return copy;
}

// ---- the walk's cache switch ---------------------------------------------------------------------

namespace {
// The number of live WalkCachesOff guards.
std::atomic<int> g_walk_caches_off{0};
}  // namespace

bool walk_caches_enabled() noexcept { return g_walk_caches_off.load(std::memory_order_relaxed) == 0; }

WalkCachesOff::WalkCachesOff() noexcept { g_walk_caches_off.fetch_add(1, std::memory_order_relaxed); }

WalkCachesOff::~WalkCachesOff() { g_walk_caches_off.fetch_sub(1, std::memory_order_relaxed); }

}  // namespace kelvane::ops::part
