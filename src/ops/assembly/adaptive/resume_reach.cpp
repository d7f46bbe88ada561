#include "ops/assembly/adaptive/resume_reach.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "geo/algo/offset.hpp"
#include "geo/algo/polylabel.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "ops/cut/valid_area.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::assembly::adaptive {

namespace poly = geo::shape::polygon;
using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;

namespace {

// Pieces below this are the booleans' slivers, not stock.
constexpr double k_least_piece = 0.01;
// The helix radius as a share of the tool radius, as the planned entries take it.
constexpr double k_helix_share = 0.8;

struct Piece {
    const Polygon* shell;
    std::vector<Polygon> holes;
    double area;
};

// Shells (positive area) with the holes whose first point they hold.
std::vector<Piece> pieces_of(std::span<const Polygon> rings) {
    std::vector<Piece> out;
    std::vector<const Polygon*> holes;
    for (const Polygon& p : rings) {
        if (p.size() < 3) continue;
        if (poly::signed_area(p) > 0) out.push_back({&p, {}, poly::signed_area(p)});
        else holes.push_back(&p);
    }
    for (const Polygon* h : holes)
        for (Piece& s : out)
            if (poly::is_point_in_polygon(*s.shell, (*h)[0].x, (*h)[0].y)) {
                s.holes.push_back(*h);
                s.area += poly::signed_area(*h);
                break;
            }
    return out;
}

// The pole of the largest piece of the valid centres within `grow` of the stock piece.
std::optional<Point2> centre_near(const Piece& piece, std::span<const Polygon> valid, double grow) {
    PolygonGroup grown = poly::offset_polygon(*piece.shell, grow, poly::JoinStyle::Round);
    if (grown.empty()) return std::nullopt;
    const PolygonGroup centres = poly::get_polygons_group_intersection(valid, grown);
    const std::vector<Piece> parts = pieces_of(centres);
    const Piece* best = nullptr;
    for (const Piece& p : parts)
        if (p.area > 0 && (!best || p.area > best->area)) best = &p;
    if (!best) return std::nullopt;
    double lo_x = best->shell->front().x, hi_x = lo_x, lo_y = best->shell->front().y, hi_y = lo_y;
    for (const Point2 q : *best->shell) lo_x = std::min(lo_x, q.x), hi_x = std::max(hi_x, q.x), lo_y = std::min(lo_y, q.y), hi_y = std::max(hi_y, q.y);
    const double precision = std::clamp(0.05 * std::min(hi_x - lo_x, hi_y - lo_y), 1e-6, std::max(1e-3, 0.01 * grow));
    auto pole = geo::algo::polylabel::get_polylabel(*best->shell, best->holes, precision);
    // The pole search finds no cell in some thin pieces; their centroid serves when it lies inside.
    if (!pole) pole = poly::get_polygon_centroid(*best->shell);
    if (!cut::point_in_valid_area(*pole, valid)) return std::nullopt;
    return pole;
}

// The point of the valid area's boundary nearest the piece's outline, when a disk there reaches into it:
// where the valid centres only graze the piece, the polygons' rounding may leave no area between them.
std::optional<Point2> grazing_centre(const Piece& piece, std::span<const Polygon> valid, double r) {
    std::optional<Point2> best;
    double best_sq = 0.999 * r * (0.999 * r);
    for (const Point2 v : *piece.shell) {
        const auto q = poly::get_polygons_closest_point(valid, v.x, v.y);
        if (q && q->distance_sq < best_sq) best = q->point, best_sq = q->distance_sq;
    }
    return best;
}

// The valid centre nearest the piece's pole (its thickest point), when a disk there reaches the pole: a
// piece that only the tip of a spike of the valid area reaches, as the arc a tool sweeps from the
// corner of two walls' insets, lies a radius round that tip, while the pole of the centres near the
// piece stands back from it.
std::optional<Point2> deepest_reach(const Piece& piece, std::span<const Polygon> valid, double r) {
    double lo_x = piece.shell->front().x, hi_x = lo_x, lo_y = piece.shell->front().y, hi_y = lo_y;
    for (const Point2 q : *piece.shell) lo_x = std::min(lo_x, q.x), hi_x = std::max(hi_x, q.x), lo_y = std::min(lo_y, q.y), hi_y = std::max(hi_y, q.y);
    const double precision = std::clamp(0.01 * std::min(hi_x - lo_x, hi_y - lo_y), 1e-6, 1e-3);
    const auto pole = geo::algo::polylabel::find_largest_circle(*piece.shell, piece.holes, precision);
    if (!pole) return std::nullopt;
    const Point2 p = pole->first;
    if (cut::point_in_valid_area(p, valid)) return p;
    const auto q = poly::get_polygons_closest_point(valid, p.x, p.y);
    if (!q || !(q->distance_sq < r * r)) return std::nullopt;
    return q->point;
}

double clearance(Point2 p, std::span<const Polygon> valid) {
    const auto c = poly::get_polygons_closest_point(valid, p.x, p.y);
    return c ? std::sqrt(c->distance_sq) : 0.0;
}

double dist_sq(Point2 a, Point2 b) { return (a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y); }

}  // namespace

double rings_area(std::span<const Polygon> rings) {
    double a = 0;
    for (const Polygon& p : rings)
        if (p.size() >= 3) a += poly::signed_area(p);
    return a;
}

double uncut_under(const part::ClearedArea& cleared, std::span<const Polygon> shape, std::span<const Polygon> stock) {
    const PolygonGroup under = poly::get_polygons_group_intersection(shape, stock);
    if (under.empty()) return 0.0;
    geo::Rect box{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
                  -std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    for (const Polygon& ring : under)
        for (const Point2 q : ring)
            box = {std::min(box.x_min, q.x), std::min(box.y_min, q.y), std::max(box.x_max, q.x), std::max(box.y_max, q.y)};
    PolygonGroup near;
    for (const Polygon* f : cleared.query_window(box)) near.push_back(*f);
    return std::max(rings_area(poly::get_polygons_group_difference(under, near)), 0.0);
}

PolygonGroup reach_of(std::span<const Polygon> centres, double r) {
    PolygonGroup grown, shrunk;
    for (const Polygon& ring : centres) {
        if (ring.size() < 3) continue;
        if (poly::signed_area(ring) > 0) {
            for (Polygon& g : poly::offset_polygon(ring, r, poly::JoinStyle::Round)) grown.push_back(std::move(g));
        } else {
            const Polygon hole(ring.rbegin(), ring.rend());
            for (Polygon& h : poly::offset_polygon(hole, -r, poly::JoinStyle::Round)) shrunk.push_back(std::move(h));
        }
    }
    PolygonGroup reach = poly::get_polygons_union(grown);
    if (!shrunk.empty()) reach = poly::get_polygons_group_difference(reach, shrunk);
    return reach;
}

PolygonGroup reachable_stock_left(const part::ClearedArea& cleared, const part::StockRegion& region,
                                  std::span<const Polygon> valid, double r, double inset) {
    const PolygonGroup reach = reach_of(valid, r);
    const auto zone = geo::algo::offset::compute_inset_region(region.boundary, region.islands, inset).first;
    return poly::get_polygons_group_difference(poly::get_polygons_group_intersection(zone, reach),
                                               *cleared.fragments_union());
}

std::optional<ReachPose> find_reach_pose(std::span<const Polygon> left, std::span<const Polygon> valid, double r,
                                         Point2 from, std::span<const Point2> tried, double spacing,
                                         double area_tolerance, bool* entered_before) {
    if (entered_before) *entered_before = false;
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_reach::find_reach_pose");
    if (!(r > 0) || valid.empty()) return std::nullopt;
    std::optional<ReachPose> best;
    bool best_large = false;
    double best_key = std::numeric_limits<double>::infinity();
    for (const Piece& piece : pieces_of(left)) {
        if (!(piece.area > k_least_piece)) continue;
        const bool large = piece.area >= area_tolerance;
        if (best_large && !large) continue;
        std::optional<Point2> c = centre_near(piece, valid, 0.5 * r);
        if (!c) c = centre_near(piece, valid, 0.999 * r);
        if (!c) c = grazing_centre(piece, valid, r);
        if (!c) continue;
        const auto entered = [&](Point2 at) {
            return std::any_of(tried.begin(), tried.end(), [&](Point2 t) { return dist_sq(t, at) < spacing * spacing; });
        };
        // Entered there before and still left: the centre that reaches its thickest point.
        if (entered(*c)) c = deepest_reach(piece, valid, r);
        if (!c || entered(*c)) {
            if (entered_before) *entered_before = true;
            continue;
        }
        // Nearest first among the large pieces, largest first among the small ones.
        const double key = large ? dist_sq(*c, from) : -piece.area;
        if (best && large == best_large && !(key < best_key)) continue;
        const double h = std::clamp(std::min(k_helix_share * r, clearance(*c, valid)), 0.0, k_helix_share * r);
        best = ReachPose{*c, h, piece.area};
        best_large = large;
        best_key = key;
    }
    return best;
}

std::vector<ApproachPose> approach_poses(std::span<const Polygon> left, std::span<const Polygon> valid, double r,
                                        double step, Point2 from) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_reach::approach_poses");
    std::vector<ApproachPose> out;
    if (!(r > 0) || !(step > 0) || valid.empty()) return out;
    struct Target {
        Point2 pole;
        const Piece* piece;
    };
    const std::vector<Piece> pieces = pieces_of(left);
    std::vector<Target> targets;
    for (const Piece& piece : pieces) {
        if (!(piece.area > k_least_piece)) continue;
        const geo::Rect b = poly::get_polygon_bounds(*piece.shell);
        const double precision = std::clamp(0.01 * std::min(b.x_max - b.x_min, b.y_max - b.y_min), 1e-6, 1e-3);
        const auto pole = geo::algo::polylabel::find_largest_circle(*piece.shell, piece.holes, precision);
        if (pole) targets.push_back({pole->first, &piece});
    }
    std::stable_sort(targets.begin(), targets.end(),
                     [&](const Target& a, const Target& b) { return dist_sq(a.pole, from) < dist_sq(b.pole, from); });
    if (targets.size() > k_approach_pieces) targets.resize(k_approach_pieces);
    // Clear of the outline by a share of the step, so that the start disk takes nothing of the piece.
    const double margin = 0.05 * step;
    std::vector<ApproachPose> round;
    for (const Target& t : targets) {
        round.clear();
        for (std::size_t k = 0; k < k_approach_directions; ++k) {
            const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(k_approach_directions);
            const Point2 u{std::cos(a), std::sin(a)};
            // The piece's extent from its pole in the direction u.
            double extent = 0;
            for (const Point2 q : *t.piece->shell) extent = std::max(extent, (q.x - t.pole.x) * u.x + (q.y - t.pole.y) * u.y);
            const double d = r + extent + margin;
            const Point2 c{t.pole.x + d * u.x, t.pole.y + d * u.y};
            if (!cut::point_in_valid_area(c, valid)) continue;
            round.push_back({c, std::atan2(-u.y, -u.x)});
        }
        std::stable_sort(round.begin(), round.end(), [&](const ApproachPose& a, const ApproachPose& b) {
            return dist_sq(a.centre, from) < dist_sq(b.centre, from);
        });
        out.insert(out.end(), round.begin(), round.end());
    }
    return out;
}

bool beyond_every_step(std::span<const Polygon> left, const part::ClearedArea& cleared,
                       std::span<const Polygon> stock, double r, double step, double least_cut) {
    KELVANE_PROFILE("kelvane::ops::assembly::adaptive::resume_reach::beyond_every_step");
    if (!(r > 0) || !(step > 0) || !(least_cut > 0)) return false;
    // Every point of a step's swept disk lies within 2 r + step of every other: a step that meets a piece
    // cuts only within the piece's box grown by that span.
    const double span = 2 * r + step;
    bool any = false;
    for (const Piece& piece : pieces_of(left)) {
        if (!(piece.area > k_least_piece)) continue;
        any = true;
        const geo::Rect b = poly::get_polygon_bounds(*piece.shell);
        const Polygon around[1] = {{{b.x_min - span, b.y_min - span},
                                    {b.x_max + span, b.y_min - span},
                                    {b.x_max + span, b.y_max + span},
                                    {b.x_min - span, b.y_max + span}}};
        if (!(uncut_under(cleared, around, stock) < least_cut)) return false;
    }
    return any;
}

}  // namespace kelvane::ops::assembly::adaptive
