#include "cnc/plan/clearing.hpp"
#include "ops/assembly/adaptive/resume_reach.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

#include "cnc/plan/adaptive_step.hpp"
#include "cnc/plan/entry.hpp"
#include "geo/algo/clipping.hpp"
#include "geo/algo/offset.hpp"
#include "geo/algo/polylabel.hpp"
#include "geo/algo/segment_index.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/prepared_ring.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "lib/numeric.hpp"
#include "lib/quote.hpp"
#include "ops/assembly/profile/assembler.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/tool_checks.hpp"
#include "ops/assembly/toroid.hpp"
#include "ops/cut/stepper.hpp"
#include "ops/feature/ramp.hpp"
#include "ops/feature/slot_path.hpp"
#include "prof/prof.hpp"
#include "lib/finite.hpp"

namespace kelvane::cnc::plan {
namespace {

using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
using ops::feature::NarrowClass;
using ops::feature::NarrowRegion;
using ops::feature::Region;
namespace assembly = ops::assembly;
namespace polygon = geo::shape::polygon;

constexpr double k_passage_ramp_angle_deg = 45.0;
constexpr double k_sin_15_deg = 0.25881904510252074;

geo::Rect grown(geo::Rect b) { return {b.x_min - 1.0, b.y_min - 1.0, b.x_max + 1.0, b.y_max + 1.0}; }

// Strict overlap on both axes; any NaN makes it false.
bool touches(const geo::Rect& region, const geo::Rect& g) {
    return region.x_max > g.x_min && region.x_min < g.x_max && region.y_min < g.y_max && g.y_min < region.y_max;
}

double distance(Point2 a, Point2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The edges, and per region the narrow regions whose grown box its box touches and the edges that name
// it, both in increasing order.
struct PassageGraph {
    std::vector<PassageEdge> edges;
    std::vector<std::vector<std::size_t>> touching;  // per region: narrow indices
    std::vector<std::vector<std::size_t>> incident;  // per region: edge indices
};

PassageGraph build_graph(std::span<const Region> regions, std::span<const NarrowRegion> narrows) {
    PassageGraph g;
    g.touching.resize(regions.size());
    g.incident.resize(regions.size());
    std::vector<geo::Rect> region_boxes;
    region_boxes.reserve(regions.size());
    for (const Region& r : regions) region_boxes.push_back(polygon::get_polygon_bounds(r.polygon));
    std::vector<std::size_t> t;
    for (std::size_t n = 0; n < narrows.size(); ++n) {
        const geo::Rect nb = grown(polygon::get_polygon_bounds(narrows[n].polygon));
        t.clear();
        for (std::size_t i = 0; i < regions.size(); ++i)
            if (touches(region_boxes[i], nb)) t.push_back(i);
        for (std::size_t i : t) g.touching[i].push_back(n);
        const auto add = [&](std::size_t a, std::size_t b) {
            g.incident[a].push_back(g.edges.size());
            if (b != a) g.incident[b].push_back(g.edges.size());
            g.edges.push_back({n, a, b});
        };
        if (t.size() == 1) add(t[0], t[0]);
        for (std::size_t j = 0; j + 1 < t.size(); ++j)
            for (std::size_t k = j + 1; k < t.size(); ++k) add(t[j], t[k]);
    }
    return g;
}

assembly::ProfileSpec finishing_spec(const ClearingOptions& o) {
    assembly::ProfileSpec s;
    s.step_over = o.step_over;
    s.wall_margin = 0.0;
    s.kind = assembly::ProfileKind::Inner;
    assembly::ProfileParams& p = s.params;
    p.tool_radius = o.tool_radius;
    p.step_length = o.step_length;
    p.target_z = o.target_z;
    p.safe_z = o.safe_z;
    p.stock_to_leave = o.stock_to_leave;
    p.tolerance = 0.05;
    p.expansion_batch_size = 20;
    p.engagement_area_threshold = 1.0;
    p.engagement_angle_threshold = 30.0;
    p.feed_reduction_factor = 0.5;
    p.counter_clockwise = true;
    return s;
}

// A slot step appended after `before` is cut from the end nearer the region it leaves (its entry point
// stands for it), where the cleared material offers a plunge point: from the far end the slot would
// start in solid stock, its first position a plunge of the whole tool into material.
void start_slot_from(std::vector<PlanStep>& steps, std::size_t before, Point2 from) {
    if (steps.size() <= before) return;
    const auto* slot = steps.back().spec->as_any().get<assembly::SlotSpec>();
    if (!slot || slot->carrier.size() < 2) return;
    if (!(distance(slot->carrier.front(), from) > distance(slot->carrier.back(), from))) return;
    assembly::SlotSpec turned = *slot;
    std::reverse(turned.carrier.begin(), turned.carrier.end());
    steps.back().spec = make_spec(std::move(turned));
}

// Where a toroidal-clear entry leaves the tool: the end of its carrier, at depth and a tool radius clear
// of the walls.  The clearing after it starts there; left to itself it would start on the first vertex of
// the cleared band's outline, and the band's ends reach into the wall's tool-radius band.
std::optional<Point2> ramped_entry_end(const std::vector<PlanStep>& entry_steps) {
    if (entry_steps.empty()) return std::nullopt;
    const auto* t = entry_steps.back().spec->as_any().get<assembly::ToroidalClearSpec>();
    if (!t || t->carrier.empty()) return std::nullopt;
    return t->carrier.back();
}

assembly::adaptive::AdaptiveClearingSpec clearing_spec(const ClearingOptions& o, std::optional<Point2> start) {
    assembly::adaptive::AdaptiveClearingSpec s;
    if (start) s.start_pos = geo::Point3{start->x, start->y, o.target_z};
    s.tool_radius = o.tool_radius;
    s.step_over = o.step_over;
    s.step_length = o.step_length;
    s.target_z = o.target_z;
    s.safe_z = o.safe_z;
    s.max_deflection_deg = o.max_deflection_deg;
    s.wall_margin = o.wall_margin;
    s.area_tolerance = o.area_tolerance;
    s.expansion_batch_size = 20;
    s.tolerance = 0.01;
    s.cut_direction = assembly::adaptive::CutDirection::CounterClockwise;
    return s;
}

enum class Arrival : std::uint8_t { Root, Narrow, Slot, Unreachable };

Arrival arrival_of(NarrowClass c) {
    switch (c) {
        case NarrowClass::Narrow: return Arrival::Narrow;
        case NarrowClass::Slot: return Arrival::Slot;
        case NarrowClass::Unreachable: break;
    }
    return Arrival::Unreachable;
}

struct BfsItem {
    std::optional<Point2> start;
    std::size_t region = 0;
    Arrival arrival = Arrival::Root;
};

// The narrowest width across a passage, from one cross-section per 2 mm of the carrier a -> b: the
// longest inside piece of a long probe line square to the carrier.  The largest double for a carrier
// without length.
double narrowest_width(const Polygon& passage, Point2 a, Point2 b) {
    const Point2 d{b.x - a.x, b.y - a.y};
    const double len = std::hypot(d.x, d.y);
    if (len < 1e-12) return std::numeric_limits<double>::max();
    const std::size_t n = bounded_count(0.5 * len, 0, k_max_width_probes);
    const Point2 u{d.x / len, d.y / len};
    const double u_len = std::hypot(u.x, u.y);
    const Point2 v{-u.y / u_len * 10000.0, u.x / u_len * 10000.0};
    const geo::algo::clipping::Regions regions(std::span<const Polygon>(&passage, 1));
    std::vector<std::pair<Point2, Point2>> pieces;
    std::vector<geo::algo::clipping::TRange> ranges;
    std::vector<double> cuts;
    double w = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i <= n; ++i) {
        const double s = n == 0 ? 0.0 : static_cast<double>(i) / static_cast<double>(n);
        const Point2 p{a.x + s * d.x, a.y + s * d.y};
        geo::algo::clipping::clip_line_segment_with_polygons_2d_into({p.x + v.x, p.y + v.y}, {p.x - v.x, p.y - v.y},
                                                                    regions, true, pieces, ranges, cuts);
        double longest = 0;
        for (const auto& [p1, p2] : pieces) longest = std::max(longest, distance(p1, p2));
        w = std::min(w, longest);
    }
    return w;
}

std::optional<std::pair<Point2, Point2>> emit_narrow(std::vector<PlanStep>& steps, const NarrowRegion& narrow,
                                                     std::span<const Polygon> islands, std::optional<Point2> hint,
                                                     double tool_radius, double target_z, double safe_z,
                                                     std::string_view face_id) {
    const auto carrier = ops::feature::find_ramp_carrier(narrow.polygon, islands, tool_radius, k_passage_ramp_angle_deg);
    if (!carrier) return std::nullopt;
    const auto [a0, b0] = *carrier;
    const double len = distance(a0, b0);
    const double w = narrowest_width(narrow.polygon, a0, b0);
    const double half = w == std::numeric_limits<double>::max() ? 0.0 : w / 2;
    const double room = std::fmax(half - tool_radius - 0.2, 0.0);
    Point2 a = a0, b = b0;
    if (hint && len >= 1e-12 && room > 0) {
        const Point2 u{(b0.x - a0.x) / len, (b0.y - a0.y) / len};
        if (distance(b, *hint) > distance(a, *hint)) b = {b.x - room * u.x, b.y - room * u.y};
        else a = {a.x + room * u.x, a.y + room * u.y};
    }
    steps.push_back(PlanStep{
        .face_id = std::string(face_id),
        .region = std::nullopt,
        .spec = make_spec(assembly::ToroidalClearSpec{
            .carrier = {a, b},
            .start = {(a0.x + b0.x) / 2, (a0.y + b0.y) / 2, safe_z},
            .target_z = target_z,
            .tool_radius = tool_radius,
            .step_over = std::fmax(2 * room * k_sin_15_deg, 0.05),
            .max_ramp_angle_deg = k_passage_ramp_angle_deg,
            .angular_step = 0.1,
            .direction = assembly::HelixDirection::CW}),
    });
    return std::pair{a0, b0};
}

std::optional<std::pair<Point2, Point2>> emit_slot(std::vector<PlanStep>& steps, const NarrowRegion& narrow,
                                                   double tool_radius, double target_z, std::string_view face_id) {
    auto path = ops::feature::find_slot_path(narrow.polygon, narrow.entry_edge_indices,
                                             polygon::get_polygon_centroid(narrow.polygon), tool_radius);
    if (!path || path->empty()) return std::nullopt;
    const std::pair ends{path->front(), path->back()};
    steps.push_back(PlanStep{
        .face_id = std::string(face_id),
        .region = std::nullopt,
        .spec = make_spec(assembly::SlotSpec{.carrier = std::move(*path), .tool_radius = tool_radius, .target_z = target_z}),
    });
    return ends;
}

bool non_finite(double v) { return !std::isfinite(v); }

// Regions for the pieces of the tool-centre area that no found region holds: the analysis may call every
// side of a ring of stock a narrow passage and leave no wide region, or leave out bays whose inscribed
// circle is smaller than their share of the tool's reach.  Each such piece becomes the region its centres
// sweep (the piece grown by the radius, within the outline), entered at its pole.  Fails when no region
// was found and the tool fits nowhere: its centre area is at most the area tolerance, where a walk has
// nothing to do.
Status add_regions_with_room(std::vector<Region>& regions, std::span<const Point2> boundary,
                             std::span<const Polygon> centres, double centre_area, double tool_radius,
                             double area_tolerance, std::string_view face_id) {
    // Room as the walk counts it: a tool-centre area above the area tolerance.
    if (regions.empty() && !(centre_area > area_tolerance)) {
        char radius[64];
        std::snprintf(radius, sizeof radius, "%g", tool_radius);
        return fail(KelvaneError::value_error(std::string("a tool of radius ") + radius + " mm fits nowhere in face " +
                                              quoted(face_id)));
    }
    const Polygon outline(boundary.begin(), boundary.end());
    if (!(centre_area > area_tolerance)) return {};
    for (const Polygon& shell : centres) {
        if (shell.size() < 3 || !(polygon::signed_area(shell) > 0)) continue;
        PolygonGroup holes;
        for (const Polygon& h : centres)
            if (h.size() >= 3 && polygon::signed_area(h) < 0 && polygon::is_point_in_polygon(shell, h[0].x, h[0].y))
                holes.push_back(h);
        // The precision a fraction of the piece's narrower side: a bay may leave the centre a strip far
        // narrower than the tool.
        const geo::Rect box = polygon::get_polygon_bounds(shell);
        const double side = std::min(box.x_max - box.x_min, box.y_max - box.y_min);
        const double precision = std::clamp(0.05 * side, 1e-6, std::max(1e-3, 0.01 * tool_radius));
        auto pole = geo::algo::polylabel::find_largest_circle(shell, holes, precision);
        // The pole search finds no cell in some thin pieces; their centroid serves when it lies inside.
        if (!pole) {
            const Point2 g = polygon::get_polygon_centroid(shell);
            const auto edge = polygon::get_polygons_closest_point(centres, g.x, g.y);
            if (!polygon::is_point_in_polygon(shell, g.x, g.y) || !edge) continue;
            pole.emplace(g, std::sqrt(edge->distance_sq));
        }
        const Point2 c = pole->first;
        const bool held = std::any_of(regions.begin(), regions.end(), [&](const Region& r) {
            return polygon::is_point_in_polygon(r.polygon, c.x, c.y);
        });
        if (held) continue;
        const PolygonGroup grown = polygon::get_polygons_group_intersection(
            polygon::offset_polygon(shell, tool_radius, polygon::JoinStyle::Round), std::span(&outline, 1));
        const Polygon* largest = nullptr;
        for (const Polygon& g : grown)
            if (g.size() >= 3 && polygon::signed_area(g) > 0 &&
                (!largest || polygon::signed_area(g) > polygon::signed_area(*largest)))
                largest = &g;
        if (!largest) continue;
        regions.push_back(Region{.polygon = *largest,
                                 .area = polygon::get_polygon_area(*largest),
                                 .entry_pt = c,
                                 .r_max = pole->second + tool_radius});
    }
    return {};
}

// The passages a passage step's carrier runs through.
std::vector<const Polygon*> machined_passages(std::span<const NarrowRegion> narrows, std::span<const PlanStep> steps) {
    std::vector<Point2> carried;
    for (const PlanStep& step : steps) {
        const std::vector<Point2>* carrier = nullptr;
        if (const auto* slot = step.spec->as_any().get<assembly::SlotSpec>()) carrier = &slot->carrier;
        else if (const auto* t = step.spec->as_any().get<assembly::ToroidalClearSpec>()) carrier = &t->carrier;
        if (!carrier || carrier->empty()) continue;
        const Point2 a = carrier->front(), b = carrier->back();
        carried.push_back({(a.x + b.x) / 2, (a.y + b.y) / 2});
        carried.push_back((*carrier)[carrier->size() / 2]);
    }
    std::vector<const Polygon*> machined;
    for (const NarrowRegion& n : narrows)
        if (std::any_of(carried.begin(), carried.end(),
                        [&](Point2 c) { return polygon::is_point_in_polygon(n.polygon, c.x, c.y); }))
            machined.push_back(&n.polygon);
    return machined;
}

using ops::assembly::adaptive::reach_of;

double rings_area(std::span<const Polygon> rings) {
    double area = 0;
    for (const Polygon& ring : rings)
        if (ring.size() >= 3) area += polygon::signed_area(ring);
    return area;
}

// Whether the rings hold some piece wider than 2 x `opening`: the shells shrunk by it, less the holes
// grown by it, hold more than `least_area`.
bool holds_a_piece_wider_than(std::span<const Polygon> rings, double opening, double least_area) {
    // A shell whose inset holds a point holds the disk about it, of the opening less the inset's chord
    // tolerance and rounding: a shell of less area than a disk of 0.9 times the opening (a sliver along
    // a region's margin) leaves nothing once shrunk.
    const double least_shell_area = std::numbers::pi * (0.9 * opening) * (0.9 * opening);
    PolygonGroup outers, holes;
    for (const Polygon& ring : rings) {
        if (ring.size() < 3) continue;
        if (const double a = polygon::signed_area(ring); a > 0) {
            if (a >= least_shell_area) outers.push_back(ring);
        } else {
            const Polygon hole(ring.rbegin(), ring.rend());
            for (Polygon& out : polygon::offset_polygon(hole, opening, polygon::JoinStyle::Round))
                holes.push_back(std::move(out));
        }
    }
    if (outers.empty()) return false;
    // A shrunk shell lies in its shell: where the grown holes leave of the shells less than half the
    // least core, they leave less of the shrunk shells, whose insets (slow on needle-thin pieces, as the
    // roots of a star's spikes) are then not needed.
    if (!holes.empty() && !(rings_area(polygon::get_polygons_group_difference(outers, holes)) > 0.5 * least_area))
        return false;
    PolygonGroup shells;
    for (const Polygon& ring : outers)
        for (Polygon& in : polygon::offset_polygon(ring, -opening, polygon::JoinStyle::Round))
            shells.push_back(std::move(in));
    if (shells.empty()) return false;
    const PolygonGroup core = holes.empty() ? polygon::get_polygons_union(shells)
                                            : polygon::get_polygons_group_difference(shells, holes);
    return rings_area(core) > least_area;
}

// Whether stock the tool can reach lies outside every region and every passage the plan machines: the
// regions are the pocket less its passages (and a margin round them), so where a passage gets no passage
// step (an unreachable one the tool still reaches into, or one no slot or ramp fits) its stock is in no
// step's reach.  The stock the tool centres sweep, less the regions and the machined passages,
// holds more than the area tolerance, and some of it is wider than the tool radius: that drops the
// regions' margins and the wedges at the mouths of passages narrower than the tool, which the regions'
// walks and the finishing profile reach.
bool stock_outside_the_regions(std::span<const Region> regions, std::span<const NarrowRegion> narrows,
                               std::span<const PlanStep> steps, std::span<const Point2> boundary,
                               std::span<const Polygon> islands, std::span<const Polygon> centres,
                               double centre_area, const ClearingOptions& o) {
    const double r = o.tool_radius;
    const double k_margin_opening = 0.5 * r;
    constexpr double k_least_core_area = 0.01;
    if (!(centre_area > 0)) return false;
    // A passage counts as machined when a passage step's carrier runs through it.  Without a passage left
    // unmachined the regions and passages leave only their margins.
    const std::vector<const Polygon*> machined = machined_passages(narrows, steps);
    if (machined.size() == narrows.size()) return false;
    PolygonGroup reach = reach_of(centres, r);
    const Polygon outline(boundary.begin(), boundary.end());
    reach = polygon::get_polygons_group_intersection(reach, std::span(&outline, 1));
    PolygonGroup covered;
    for (const Region& g : regions) covered.push_back(g.polygon);
    for (const Polygon* m : machined) covered.push_back(*m);

    for (const Polygon& i : islands) covered.push_back(i);
    const PolygonGroup left = polygon::get_polygons_group_difference(reach, covered);
    if (!(rings_area(left) > o.area_tolerance)) return false;
    return holds_a_piece_wider_than(left, k_margin_opening, k_least_core_area);
}

// Tool-centre regions of one plan, each set of islands grown once per radius: the regions of the face and
// of its steps keep clear of the same islands.
class CentreRegions {
public:
    std::pair<PolygonGroup, double> operator()(std::span<const Point2> boundary, std::span<const Polygon> islands,
                                               double radius) {
        return geo::algo::offset::compute_inset_region(boundary, radius, [&]() -> const PolygonGroup& {
            for (const Grown& g : grown_)
                if (g.radius == radius && std::ranges::equal(g.islands, islands)) return g.rings;
            grown_.push_back({radius, PolygonGroup(islands.begin(), islands.end()),
                              geo::algo::offset::grow_obstacles(islands, radius)});
            return grown_.back().rings;
        });
    }

private:
    struct Grown {
        double radius;
        PolygonGroup islands, rings;
    };
    std::deque<Grown> grown_;  // references to its entries stay valid as it grows
};

// Without a finishing profile nothing takes the stock that lies along a region's edge where the face goes
// on: a region's walk counts only the stock of its own region, away from its edges by the walk's
// completion inset and within its own tool centres' reach, and leaves the rest as it leaves the band
// along a wall.  Whether what a walk of the whole face counts holds more than the area tolerance, in
// pieces wider than a sliver, that neither the regions' walks count nor a passage step machines.
bool stock_the_region_walks_leave(std::span<const NarrowRegion> narrows, std::span<const PlanStep> steps,
                                  std::span<const Point2> boundary, std::span<const Polygon> islands,
                                  std::span<const Polygon> centres, double centre_area, const ClearingOptions& o,
                                  CentreRegions& centre_regions) {
    // Under the booleans' slivers and the replay's own: a piece half as wide is no stock.
    constexpr double k_sliver_opening = 0.1;
    constexpr double k_least_core_area = 0.01;
    const double r = o.tool_radius, inset = 1.5 * o.step_length;
    if (!(centre_area > 0)) return false;
    PolygonGroup counted;
    bool any_walk = false;
    for (const PlanStep& step : steps) {
        if (step.spec->name() != "adaptive_clearing") continue;
        // A step without a region walks the whole face.
        if (!step.region) return false;
        any_walk = true;
        const ops::part::StockRegion& g = *step.region;
        const auto valid = centre_regions(g.boundary, g.islands, r).first;
        if (valid.empty()) continue;
        const auto zone = centre_regions(g.boundary, g.islands, inset).first;
        for (Polygon& p : polygon::get_polygons_group_intersection(zone, reach_of(valid, r)))
            counted.push_back(std::move(p));
    }
    if (!any_walk) return false;
    for (const Polygon* m : machined_passages(narrows, steps)) counted.push_back(*m);
    // A passage step sweeps its carrier's tool-radius band (a toroidal clear more), mouths included.
    for (const PlanStep& step : steps) {
        const std::vector<Point2>* carrier = nullptr;
        if (const auto* slot = step.spec->as_any().get<assembly::SlotSpec>()) carrier = &slot->carrier;
        else if (const auto* t = step.spec->as_any().get<assembly::ToroidalClearSpec>()) carrier = &t->carrier;
        if (!carrier || carrier->size() < 2) continue;
        for (Polygon& p : polygon::get_polygons_union(polygon::get_polyline_swept_polygon(*carrier, r)))
            counted.push_back(std::move(p));
    }
    const auto zone = centre_regions(boundary, islands, inset).first;
    const PolygonGroup face = polygon::get_polygons_group_intersection(zone, reach_of(centres, r));
    const PolygonGroup left = polygon::get_polygons_group_difference(face, polygon::get_polygons_union(counted));
    if (!(rings_area(left) > o.area_tolerance)) return false;
    return holds_a_piece_wider_than(left, k_sliver_opening, k_least_core_area);
}

}  // namespace

Status check_clearing_options(const ClearingOptions& o) {
    for (const auto& [name, v] : {std::pair<const char*, double>{"tool_radius", o.tool_radius}, {"step_over", o.step_over}})
        if (auto refused = not_finite(name, v)) return fail(KelvaneError::value_error(*refused));
    if (!(o.step_length > 0) || non_finite(o.step_length))
        return fail(KelvaneError::value_error("step_length must be a positive finite number"));
    for (const auto& [name, v] : {std::pair<const char*, double>{"target_z", o.target_z}, {"safe_z", o.safe_z}})
        if (auto refused = not_finite(name, v)) return fail(KelvaneError::value_error(*refused));
    if (!(o.max_deflection_deg >= 0))
        return fail(KelvaneError::value_error("max_deflection_deg must be a non-negative number"));
    if (auto ok = ops::assembly::check_tool_and_heights(o.tool_radius, o.step_over, o.target_z, o.safe_z); !ok)
        return ok;
    if (auto refused = ops::cut::refused_step_length(o.step_length, o.tool_radius))
        return fail(KelvaneError::value_error(std::move(*refused)));
    return {};
}

std::vector<PassageEdge> find_passage_edges(std::span<const Region> regions, std::span<const NarrowRegion> narrows) {
    return build_graph(regions, narrows).edges;
}

std::vector<std::size_t> sort_regions_by_size(std::span<const Region> regions) {
    std::vector<std::size_t> order(regions.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A NaN area is ordered before no other area and no other before it.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return regions[a].area > regions[b].area; });
    return order;
}

// Where no edge of the region meets a box, the region holds all of the box or none of it; the margin
// keeps the grid's rounding of both from bringing a grown passage onto an edge.
bool passages_inside(const Polygon& region, std::span<const Polygon> passages, double grow) {
    constexpr double k_margin = 1e-4;
    if (region.size() < 3 || !(polygon::signed_area(region) > 0) || !geo::algo::SegmentIndex::usable(std::span(&region, 1)))
        return false;
    const polygon::PreparedRing ring(region);
    const geo::Rect outer = polygon::get_polygon_bounds(region);
    std::optional<geo::algo::SegmentIndex> edges;
    std::vector<geo::algo::RingEdge> hits;
    const double reach = grow + k_margin;
    for (const Polygon& passage : passages) {
        if (passage.empty()) continue;
        const geo::Rect b = polygon::get_polygon_bounds(passage);
        const geo::Rect box{b.x_min - reach, b.y_min - reach, b.x_max + reach, b.y_max + reach};
        if (!(box.x_min > outer.x_min && box.y_min > outer.y_min && box.x_max < outer.x_max && box.y_max < outer.y_max))
            return false;
        if (!ring.contains(passage[0])) return false;
        if (!edges) edges.emplace(std::span(&region, 1), 0.0);
        edges->meeting(box, hits);
        if (!hits.empty()) return false;
    }
    return true;
}

Polygon region_with_dead_ends(const Polygon& region, std::span<const Polygon> passages, std::span<const Point2> outline,
                              std::span<const Polygon> islands, DeadEndShortcut shortcut) {
    // The region finder keeps 0.1 mm between a region and each passage; a little more overlaps them.
    constexpr double k_bridge = 0.15;
    if (passages.empty() || outline.size() < 3) return region;
    PolygonGroup pieces{region};
    // When every grown passage lies inside the region they add nothing to the union, and with the region
    // alone the union meets no crossing that the scanbeams of theirs could have placed differently.
    if (!(shortcut == DeadEndShortcut::Taken && passages_inside(region, passages, k_bridge))) {
        const std::vector<std::span<const Point2>> rings(passages.begin(), passages.end());
        for (Polygon& g : polygon::offset_polygons(rings, k_bridge, polygon::JoinStyle::Round)) pieces.push_back(std::move(g));
    }
    const Polygon pocket(outline.begin(), outline.end());
    PolygonGroup within = polygon::get_polygons_group_intersection(polygon::get_polygons_union(pieces), std::span(&pocket, 1));
    if (!islands.empty()) within = polygon::get_polygons_group_difference(within, islands);
    const Polygon* shell = nullptr;
    for (const Polygon& p : within) {
        if (polygon::signed_area(p) <= 0) continue;
        if (shell) return region;
        shell = &p;
    }
    return shell ? *shell : region;
}

ops::part::StockRegion region_with_islands(const Polygon& region, std::span<const Polygon> islands) {
    ops::part::StockRegion out{.boundary = region, .islands = {}};
    for (const Polygon& island : islands) {
        const Point2 c = polygon::get_polygon_centroid(island);
        if (polygon::is_point_in_polygon(region, c.x, c.y)) out.islands.push_back(island);
    }
    return out;
}

std::optional<std::pair<Point2, Point2>> emit_passage_step(std::vector<PlanStep>& steps, const NarrowRegion& narrow,
                                                           std::span<const Polygon> islands, std::optional<Point2> hint,
                                                           double tool_radius, double target_z, double safe_z,
                                                           std::string_view face_id) {
    KELVANE_PROFILE("kelvane::cnc::plan::clearing::emit_passage_step");
    switch (narrow.narrow_class) {
        case NarrowClass::Slot: return emit_slot(steps, narrow, tool_radius, target_z, face_id);
        case NarrowClass::Narrow:
            return emit_narrow(steps, narrow, islands, hint, tool_radius, target_z, safe_z, face_id);
        case NarrowClass::Unreachable: break;
    }
    return std::nullopt;
}

Result<std::vector<PlanStep>> plan_region_steps(std::span<const Region> regions, std::span<const NarrowRegion> narrows,
                                                std::span<const Polygon> face_islands, std::string_view face_id,
                                                const ClearingOptions& o, std::span<const Point2> outline) {
    const PassageGraph graph = build_graph(regions, narrows);
    // Per region, the unreachable passages that touch only it.
    std::vector<std::vector<Polygon>> dead_ends(regions.size());
    if (!outline.empty())
        for (const PassageEdge& e : graph.edges)
            if (e.region_a == e.region_b && narrows[e.narrow].narrow_class == NarrowClass::Unreachable)
                dead_ends[e.region_a].push_back(narrows[e.narrow].polygon);
    std::vector<char> bridge(narrows.size(), 0), emitted(narrows.size(), 0);
    for (const PassageEdge& e : graph.edges)
        if (e.region_a != e.region_b) bridge[e.narrow] = 1;
    const std::vector<std::size_t> order = sort_regions_by_size(regions);

    const EntryWorkplanOptions entry_options{.islands = PolygonGroup(face_islands.begin(), face_islands.end()),
                                             .tool_radius = o.tool_radius,
                                             .step_over = o.step_over,
                                             .safe_z = o.safe_z,
                                             .target_z = o.target_z,
                                             .plunge_pitch = o.plunge_pitch,
                                             .safe_margin = o.safe_margin,
                                             .angular_step = o.angular_step};
    std::vector<std::optional<ops::part::StockRegion>> scoped(regions.size());
    const auto scoped_region = [&](std::size_t r) -> const ops::part::StockRegion& {
        if (!scoped[r])
            scoped[r] = region_with_islands(dead_ends[r].empty() ? regions[r].polygon
                                                                 : region_with_dead_ends(regions[r].polygon, dead_ends[r],
                                                                                         outline, face_islands),
                                            face_islands);
        return *scoped[r];
    };
    std::vector<std::optional<Point2>> centroids(regions.size());
    const auto centroid = [&](std::size_t r) {
        if (!centroids[r]) centroids[r] = polygon::get_polygon_centroid(regions[r].polygon);
        return *centroids[r];
    };

    std::vector<PlanStep> steps;
    std::vector<char> visited(regions.size(), 0);
    std::deque<BfsItem> queue;
    struct Candidate {
        std::size_t region, edge;
        double distance;
    };
    std::vector<Candidate> candidates;
    // Every walk starts at the largest region not yet visited, so a region no edge joins to an earlier
    // root becomes a root of its own.
    for (std::size_t next_root = 0; next_root < order.size(); ++next_root) {
        if (visited[order[next_root]]) continue;
        visited[order[next_root]] = 1;
        queue.push_back({std::nullopt, order[next_root], Arrival::Root});
        while (!queue.empty()) {
            const BfsItem item = queue.front();
            queue.pop_front();
            const std::size_t r = item.region;
            const Region& region = regions[r];

            const bool entry = item.arrival == Arrival::Root || item.arrival == Arrival::Unreachable;
            std::optional<Point2> entry_end;
            if (entry) {
                auto entry_steps = plan_entry(region, entry_options, face_id);
                if (!entry_steps) return fail(std::move(entry_steps.error()));
                entry_end = ramped_entry_end(*entry_steps);
                for (PlanStep& s : *entry_steps) {
                    s.region = scoped_region(r);
                    steps.push_back(std::move(s));
                }
            }
            const bool from_passage = item.arrival == Arrival::Narrow || item.arrival == Arrival::Slot;
            steps.push_back(PlanStep{
                .face_id = std::string(face_id),
                .region = entry ? std::optional<ops::part::StockRegion>(scoped_region(r)) : std::nullopt,
                .spec = make_adaptive_clearing_spec(clearing_spec(o, from_passage ? item.start : entry_end)),
            });

            for (std::size_t j : graph.touching[r]) {
                if (bridge[j] || emitted[j]) continue;
                const std::size_t before = steps.size();
                emit_passage_step(steps, narrows[j], face_islands, region.entry_pt, o.tool_radius, o.target_z, o.safe_z,
                                  face_id);
                start_slot_from(steps, before, region.entry_pt);
                emitted[j] = 1;
            }

            candidates.clear();
            for (std::size_t e : graph.incident[r]) {
                const PassageEdge& edge = graph.edges[e];
                std::optional<std::size_t> other;
                if (edge.region_a == r && !visited[edge.region_b]) other = edge.region_b;
                else if (edge.region_b == r && !visited[edge.region_a]) other = edge.region_a;
                if (other) candidates.push_back({*other, e, distance(region.entry_pt, centroid(*other))});
            }
            std::stable_sort(candidates.begin(), candidates.end(),
                             [](const Candidate& a, const Candidate& b) { return a.distance < b.distance; });
            for (const Candidate& c : candidates) {
                visited[c.region] = 1;
                const std::size_t n = graph.edges[c.edge].narrow;
                const Arrival arrival = arrival_of(narrows[n].narrow_class);
                if (arrival == Arrival::Unreachable) {
                    queue.push_back({std::nullopt, c.region, arrival});
                    continue;
                }
                const std::size_t before = steps.size();
                const auto ends = emit_passage_step(steps, narrows[n], face_islands, std::nullopt, o.tool_radius,
                                                    o.target_z, o.safe_z, face_id);
                start_slot_from(steps, before, region.entry_pt);
                if (!ends) {
                    queue.push_back({std::nullopt, c.region, arrival});
                    continue;
                }
                emitted[n] = 1;
                const auto [p, q] = *ends;
                const Point2 start = distance(p, region.entry_pt) > distance(q, region.entry_pt) ? p : q;
                queue.push_back({start, c.region, arrival});
            }
        }
    }

    if (o.finishing) {
        const bool per_region = std::any_of(narrows.begin(), narrows.end(), [](const NarrowRegion& n) {
            return n.narrow_class == NarrowClass::Unreachable;
        });
        const auto finishing_step = [&](std::optional<ops::part::StockRegion> region) {
            steps.push_back(PlanStep{.face_id = std::string(face_id),
                                     .region = std::move(region),
                                     .spec = SpecPtr(assembly::make_assembler(finishing_spec(o)))});
        };
        if (per_region) {
            for (std::size_t r = 0; r < regions.size(); ++r) finishing_step(scoped_region(r));
        } else {
            finishing_step(std::nullopt);
        }
    }
    return steps;
}

Result<Plan> plan_clearing(const ops::part::Part& part, std::string_view face_id, const ClearingOptions& o) {
    KELVANE_PROFILE("kelvane::cnc::plan::clearing::plan_clearing");
    if (auto ok = check_clearing_options(o); !ok) return fail(KelvaneError::internal_error(ok.error().message()));
    const ops::part::FaceState* face = part.face(face_id);
    if (!face) return fail(KelvaneError::internal_error("Part has no face " + quoted(face_id)));
    if (!face->geometry) return fail(KelvaneError::internal_error("Face has no boundary geometry"));
    auto [found_boundary, islands] = ops::part::FaceState::boundary_and_islands(*face->geometry);
    if (!found_boundary || found_boundary->size() < 3)
        return fail(KelvaneError::internal_error("Face has no boundary geometry"));

    Plan plan{.steps = {}, .pocket_boundary = std::move(*found_boundary), .islands = std::move(islands), .safe_z = o.safe_z};
    const Polygon& boundary = plan.pocket_boundary;

    // The regions are cut from the pocket analysis the later steps read (tolerance 0.5, no minimum slot
    // width): it is made once.
    auto [regions, narrows] = ops::feature::find_regions_and_passages(boundary, plan.islands, o.tool_radius, 0.5);
    CentreRegions centre_regions;
    const auto [centres, centre_area] = centre_regions(boundary, plan.islands, o.tool_radius);
    if (auto added = add_regions_with_room(regions, boundary, centres, centre_area, o.tool_radius, o.area_tolerance,
                                           face_id);
        !added)
        return fail(std::move(added.error()));
    if (regions.empty()) return plan;

    auto steps = plan_region_steps(regions, narrows, plan.islands, face_id, o, boundary);
    if (!steps) return fail(std::move(steps.error()));
    // Stock no region's step reaches gets one more clearing step over the whole face, before the
    // finishing steps: it starts from everything the steps before it cut.  Where only the regions' edges
    // hold it, that step starts over the largest region's entry, on cut ground far from the walls: the
    // first vertex of the frontier lies on the band a wall's scallops leave, where a drop meets them.
    const bool outside =
        stock_outside_the_regions(regions, narrows, *steps, boundary, plan.islands, centres, centre_area, o);
    if (outside ||
        (!o.finishing && stock_the_region_walks_leave(narrows, *steps, boundary, plan.islands, centres, centre_area, o,
                                                      centre_regions))) {
        auto first_finish = std::find_if(steps->begin(), steps->end(), [](const PlanStep& s) {
            return s.spec->name() == "profile_inner";
        });
        const std::optional<Point2> start =
            outside ? std::nullopt : std::optional<Point2>(regions[sort_regions_by_size(regions).front()].entry_pt);
        steps->insert(first_finish,
                      PlanStep{.face_id = std::string(face_id),
                               .region = ops::part::StockRegion{.boundary = boundary, .islands = plan.islands},
                               .spec = make_adaptive_clearing_spec(clearing_spec(o, start))});
    }
    plan.steps = std::move(*steps);
    return plan;
}

}  // namespace kelvane::cnc::plan
