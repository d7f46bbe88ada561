#pragma once
// Holding tabs: the stretches of a cut outline where the cut is interrupted (gap mode) or cut at a lower
// power (power mode).  These are the distance and curve helpers both modes share.  None of them fails.
#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"
#include "geo/types.hpp"
#include "ops/container/structure.hpp"
#include "ops/transform/select.hpp"
#include "ops/transform/specs.hpp"

namespace kelvane::ops::transform {

// Curve parameters within these of 0 and 1 count as the ends of a segment.
inline constexpr double k_tab_t_lo = 1e-9;
inline constexpr double k_tab_t_hi = 0.999999999;

// The parts of [d0, d1] outside every region, in order: the pieces start as [(d0, d1)] and each overlap
// (gs, ge) of a region with the stretch trims every piece (p, q) to (p, min(q, gs)) when p < gs and to
// (max(p, ge), q) when q > ge (both, one or neither).
std::vector<std::pair<double, double>> compute_kept_ranges(std::span<const TabRegion> regions, double d0, double d1);

// The part of the cubic Bézier p0..p3 between the parameters t0 and t1, by exact de Casteljau splits.
std::array<geo::Point3, 4> extract_bezier_subsegment_3d(geo::Point3 p0, geo::Point3 p1, geo::Point3 p2,
                                                        geo::Point3 p3, double t0, double t1);

// The XY length of the 200-chord polyline through the cubic at t = i/200.
double bezier_chord_length(geo::Point3 p0, geo::Point3 p1, geo::Point3 p2, geo::Point3 p3);

// The parameter at distance `dist` along the 200-chord polyline of the cubic (1 when it is not reached).
double bezier_t_at_distance(geo::Point3 p0, geo::Point3 p1, geo::Point3 p2, geo::Point3 p3, double dist);

// Appends the regions of one tab of `width` centred at path distance `centre` on a path of length
// `total`: on a closed path a tab across the start wraps round to the end; on an open one it is cut off
// at both ends.
void append_clip_regions(std::vector<TabRegion>& out, double centre, double width, double total, bool closed);

// A tab boundary met on one stretch of path.
enum class EventType { TabStart = 0, TabEnd = 1 };
struct TabEvent {
    double position = 0;
    EventType type = EventType::TabStart;
    bool operator==(const TabEvent&) const = default;
};

// The boundaries of the regions overlapping [d0, d1] (each cut to the stretch), sorted by position with
// equal positions kept in region order.
std::vector<TabEvent> collect_events(std::span<const TabRegion> regions, double d0, double d1);

// A sub-path: its range's place among the section ranges, and its place among the range's sub-paths.
struct SubpathKey {
    std::uint64_t section = 0, subpath = 0;
    bool operator==(const SubpathKey&) const = default;
};
struct SubpathKeyHash {
    std::size_t operator()(const SubpathKey& k) const {
        return std::hash<std::uint64_t>{}(k.section * 0x9E3779B97F4A7C15ull ^ k.subpath);
    }
};
using ClipAssignment = std::unordered_map<SubpathKey, std::vector<TabClip>, SubpathKeyHash>;

// The first point of the geometry nearest (x, y) in XY (a later command must be strictly nearer): the
// index of its command, the parameter on it and the squared XY distance.  None without a drawing command.
struct GeometryHit {
    std::size_t index = 0;
    double t = 0, distance_sq = 0;
};
std::optional<GeometryHit> closest_on_geometry(const geo::Geometry& g, geo::Point2 q);

// Each usable clip goes to the first nearest sub-path of the VECTOR_OUTLINE ranges (range order, then
// sub-path order; a later one must be strictly nearer), when it lies within 2 × width of it.  A clip
// whose x, y or width is not finite, or whose width is negative, is ignored; a sub-path at a NaN distance
// (NaN coordinates) is passed over.
ClipAssignment assign_clips_to_subpaths(const Ops& ops, std::span<const container::structure::OpsSectionRange> ranges,
                                        std::span<const TabClip> clips);

// The tab regions of a linearised sub-path `p` (with `g` its geometry), measured along its LineTo chain
// from its first MoveTo, and that chain's length.  A clip that lies farther than 2 × width from `g`, or
// is not usable, gives no region.
struct TabMeasure {
    std::vector<TabRegion> regions;
    double total = 0;
};
TabMeasure polyline_tab_regions(const Ops& p, const geo::Geometry& g, std::span<const TabClip> clips);

// The gap-mode form of a sub-path without curves: linearised with the running state attached, the tab
// regions cut out (build_clipped_subpath), and a travel to the sub-path's end unless that end lies in a
// tab.  Without any region, the state-attached copy.
Ops polyline_tab_gaps(const Ops& subpath, std::span<const TabClip> clips);

// Rebuilds `ops` range by range: each VECTOR_OUTLINE sub-path that receives clips is replaced by
// `tabbed(subpath, its clips)`; every other command keeps its place and each section's markers still
// bracket its content.  last_move_to becomes the end of the last MoveTo (kept when there is none).
// Nothing happens for no clips or an empty Ops.
using TabbedForm = std::function<Ops(const Ops& subpath, std::span<const TabClip> clips)>;
void rebuild_with_tabs(Ops& ops, std::span<const TabClip> clips, const TabbedForm& tabbed);

// The section ranges of iter_section_ranges, found on the pool (the markers per fixed chunk of commands,
// joined in order; each range's run of content indices written in fixed chunks).
std::vector<container::structure::OpsSectionRange> tab_section_ranges(const Ops& ops);

// A sub-path holding cubic Béziers with its quadratic curves and scan lines as straight moves
// (linearize_node), so that every moving command has a geometry command and all follow their shape.
// Those before the first moving command start at the end of the first MoveTo, else at the origin.
Ops straighten_quadratics_and_scans(const Ops& subpath);

// The length of a moving command from `start` as the curve-aware walk measures it: a line's XY length,
// a cubic's 200-chord length, an arc's true length.  Other commands measure their XY chord.
double curve_aware_length(const OpNode& n, Point3 start);

// The tab regions of a (straightened) sub-path measured along its moving commands by their curve-aware
// lengths, in clip order.  A clip with no reachable command, or out of reach of 2 × width, gives none.
std::vector<TabRegion> compute_gap_regions_from_original(const Ops& subpath, std::span<const TabClip> clips);

// The gap-mode form of a sub-path holding cubic Béziers: each moving command is cut to its kept ranges
// along the curve-aware measure (cubics as exact sub-curves, an arc that a tab touches as straight
// pieces along its true length), with travel moves across the gaps and to the end unless the end lies in
// a tab.  State and marker commands inside a tab are held until the next command is appended (or the
// closing travel).  Without any region, the sub-path unchanged.
Ops curve_tab_gaps(const Ops& subpath, std::span<const TabClip> clips);

// Cuts a gap of each clip's width at its nearest point on the nearest VECTOR_OUTLINE sub-path, in
// place: sub-paths holding Béziers by the curve-aware walk, the others along their linearised chain.
void apply_tab_gaps(Ops& ops, std::span<const TabClip> clips);

// The regions sorted by start with overlapping or touching ones joined, so that the power stays low
// across a union of tabs.
std::vector<TabRegion> merge_tab_regions(std::vector<TabRegion> regions);

// The power-mode form of a sub-path holding cubic Béziers: along the curve-aware measure every stretch
// inside a tab is cut at `tab_power`, with SET_POWER commands where a tab begins (tab_power) and ends
// (original_power); the running power starts at original_power and a switch within 1e-9 of it inserts
// nothing.  Lines are split at the boundaries (the line itself always follows), cubics become exact
// pieces, an arc that a tab touches becomes straight pieces along its true length.  Without any region,
// the sub-path unchanged.
Ops insert_power_commands_curve_aware(const Ops& subpath, std::span<const TabClip> clips, double tab_power,
                                      double original_power);

// The power-mode form of a sub-path without curves, along its linearised chain: each LineTo split at the
// tab boundaries with the power switches between the pieces.  The sub-path unchanged when it has fewer
// than two vertices or its clips give no region.
Ops insert_power_commands(const Ops& subpath, std::span<const TabClip> clips, double tab_power,
                          double original_power);

// Cuts every stretch of a VECTOR_OUTLINE sub-path inside a tab at `tab_power` instead of cutting a gap,
// in place; each tabbed sub-path is taken to cut at `original_power` and returns to it after each tab.
void apply_tab_power(Ops& ops, std::span<const TabClip> clips, double tab_power, double original_power);

// ---- pieces shared by the gap form (tabs_gaps.cpp) and the power form (tabs_power.cpp) ----------

inline Point3 lerp(Point3 a, Point3 b, double u) { return a + (b - a) * u; }
inline double xy_dist(Point3 a, Point3 b) { return std::hypot(b.x - a.x, b.y - a.y); }
// Finite position and width, the width not negative.
bool usable_clip(const TabClip& c);
// The clip's nearest point on `g` when it lies within twice the clip's width; nothing for an unusable clip.
std::optional<GeometryHit> hit_in_reach(const geo::Geometry& g, const TabClip& clip);
// Whether the geometry starts with a move and ends within 1e-6 of that point.
bool geometry_closed(const geo::Geometry& g);
bool within_region(std::span<const TabRegion> regions, double d);
std::optional<Point3> last_moving_end(const Ops& o);
// Whether the sub-path holds a cubic or quadratic Bézier.
bool has_curves(const Ops& o);
// The length of the sub-path in the measure of its walk, so that a tab reaching the end covers the
// last command whole (a cubic's 200-chord length differs from its kernel length).
double curve_aware_total(const Ops& subpath);
// An arc as the straight pieces of linearize_node, each placed at its share of the arc's true length
// `len` from distance d0: points[0] is the start, at[j] the distance of points[j] (the last at d0 + len).
struct ArcPieces {
    std::vector<Point3> points;
    std::vector<double> at;
};
ArcPieces arc_pieces(const OpNode& arc, Point3 start, double d0, double len);

// Power mode for a positive tab power (lowered to tab_power × original_power), else gaps; a NaN tab
// power is not positive.
void apply_tabs(Ops& ops, const TabsSpec& spec);

}  // namespace kelvane::ops::transform
