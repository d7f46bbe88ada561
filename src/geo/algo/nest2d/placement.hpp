#pragma once
// Placement search of nesting: candidate positions for one part on one sheet, the search for the valid
// candidate with the lowest key y * 100 + x, and the fitness of a finished layout.  A candidate is the
// translation applied to the part (for a part normalised to a box minimum of (0, 0), the position of
// that minimum).  Nothing here fails.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "geo/algo/spatial_grid2d.hpp"
#include "geo/types.hpp"

namespace kelvane::geo::algo::nest2d::placement {

// The settings of a nesting run; the position search reads only curve_tolerance (the thinning distance).
struct PlacementSettings {
    double spacing = 1.0;
    double min_area = 1.0;
    double curve_tolerance = 0.5;
    bool operator==(const PlacementSettings&) const = default;
};

// The most points one candidate rule may give.  A rule whose walk would give more (huge bounds, an
// infinite bound, a step that no longer advances a coordinate, a step that is not positive) gives none.
inline constexpr std::uint64_t k_max_candidates = 10'000'000;

// The exact number of points of the walks below, computed without walking the rows (k_max_candidates + 1
// when the walk would give more, or never end).
std::uint64_t grid_candidate_count(const Rect& ifp_bounds, double spacing);
// The bottom-left steps (max(w + spacing, spacing), max(h + spacing, spacing)); NaN only for a NaN spacing.
Point2 bottom_left_steps(const Rect& part_bounds, double spacing);
std::uint64_t bottom_left_candidate_count(const Rect& ifp_bounds, const Rect& part_bounds, double spacing);

// Rows from (min_x, min_y) by repeated addition of max(spacing, 1.0) (NaN: 1.0) while a coordinate is at
// most the maximum + 1e-6.  part_bounds has no influence.  Empty over k_max_candidates.
std::vector<Point2> generate_grid_candidates(const Rect& ifp_bounds, const Rect& part_bounds, double spacing);
// Part-sized slots `spacing` apart, row by row from the minimum corner, each box inside ifp_bounds
// (within 1e-6).  Empty when the part does not fit and over k_max_candidates (a step <= 0 included).
std::vector<Point2> generate_bottom_left_candidates(const Rect& ifp_bounds, const Rect& part_bounds, double spacing);
// Eight translations around the box of every group with at least one polygon, `spacing` away: right
// (bottoms, tops aligned), left (likewise), above (left, right edges aligned), below (likewise).
std::vector<Point2> generate_perimeter_candidates(std::span<const PolygonGroup> placed_groups,
                                                  const Rect& part_bounds, double spacing);
// One-level thinning: a candidate strictly closer than min_dist to the point kept last in one of the
// nine cells around its own (cell = floor(p / min_dist), saturated to 32 bits, NaN giving 0) is dropped;
// a kept one takes over its cell.  Input order kept; a copy for min_dist <= 0 or NaN.
std::vector<Point2> filter_candidates_multi_resolution(std::span<const Point2> candidates, double min_dist);
// The thinning at 2 * max(tolerance, 0.1) (NaN counting as 0.1).
std::vector<Point2> filter_dist(std::span<const Point2> candidates, double tolerance);

// The first candidate of lowest key that lies in (or on) one of ifp_polygons (common frame) and whose
// moved part overlaps no placed part by more than 10 grid area units.  Candidates whose key is not below
// the best so far are not tested.  The part moves by c - part_bounds.min; its box for the overlap test
// is (c, c + part size).  A positive spacing is kept from the placed parts: the part and its hulls are
// tested grown by the spacing (gravity::add_grown), the box widened by it.
std::optional<Point2> evaluate_candidates(std::span<const Point2> candidates, std::span<const Polygon> ifp_polygons,
                                          std::span<const Polygon> part_polygons, std::span<const Polygon> part_hulls,
                                          std::span<const PolygonGroup> placed_polys_list,
                                          std::span<const PolygonGroup> placed_hulls_list,
                                          const spatial_grid2d::SpatialGrid& grid, const Rect& part_bounds,
                                          double spacing = 0.0);
// The region's vertices (moved by sheet_world_offset), bottom-left slots and a grid at 10 mm, every
// placed vertex and the perimeter positions of the placed parts near the region, thinned, then evaluated.
// Nothing for an empty region or part.
std::optional<Point2> find_valid_position_scored(std::span<const Polygon> ifp_polygons,
                                                 std::span<const Polygon> part_polygons,
                                                 std::span<const Polygon> part_hulls,
                                                 std::span<const PolygonGroup> placed_polys_list,
                                                 std::span<const PolygonGroup> placed_hulls_list,
                                                 const spatial_grid2d::SpatialGrid& grid, Point2 sheet_world_offset,
                                                 double spacing, const PlacementSettings& settings);
// Corners around the nearby placed parts and the vertices of the region minus their no-fit polygons
// (grown by spacing when it is positive), then the region's vertices, sorted by key, thinned, evaluated.
// Nothing for an empty region, part or placed list.
std::optional<Point2> find_valid_position_nfp(std::span<const Polygon> ifp_polygons,
                                              std::span<const Polygon> part_polygons,
                                              std::span<const Polygon> part_hulls,
                                              std::span<const PolygonGroup> placed_polys_list,
                                              std::span<const PolygonGroup> placed_hulls_list,
                                              const spatial_grid2d::SpatialGrid& grid, Point2 sheet_world_offset,
                                              double spacing, const PlacementSettings& settings);

// Lower is better: empty box area per part area, spread (height weighing 10), placement, a rotation
// penalty for four-point parts and 1000 per missing part.  Sheets are tallied only for the indices the
// groups use (missing entries of rotations and sheet_indices count as 0).  +inf for no groups or a
// total area below 1e-9.
double calculate_fitness(std::span<const PolygonGroup> polygon_groups, std::span<const double> rotations,
                         std::span<const std::uint64_t> sheet_indices, std::uint64_t num_parts);

// One part of a run: its outline polygons (none: never placed) and the hulls that the position search
// uses for its coarse tests (rotated and moved with the part, never computed here).
struct PartDesc {
    PolygonGroup polygons;
    PolygonGroup hulls;
    bool operator==(const PartDesc&) const = default;
};

// One sheet: its outline in its own frame and the translation from that frame into the common frame.
struct SheetDesc {
    Polygon polygon;
    Point2 world_offset;
    bool operator==(const SheetDesc&) const = default;
};

// One placed part, in the common frame; position is the translation applied to the normalised part.
struct PlacedPart {
    PolygonGroup polygons;
    PolygonGroup hulls;
    std::uint64_t part_index = 0;
    std::uint64_t rotation_index = 0;
    Point2 position;
    bool operator==(const PlacedPart&) const = default;
};

// The layout of one sheet: its parts in placement order, the parts placed on no sheet (ascending, the
// same in every result of a run), the sheet's index and its layout fitness.
struct NestResult {
    std::vector<PlacedPart> placements;
    std::vector<std::uint64_t> unused_part_indices;
    std::uint64_t sheet_index = 0;
    double fitness = 0.0;
};

// One greedy pass: parts by decreasing total absolute area (stable), each at its angle (entry i of
// rotations, 0 past the end), mirrored first by flips_h[i] (x -> -x) and flips_v[i] (y -> -y) in its own
// frame, normalised to a box minimum of (0, 0), and committed where the position search gives the lowest
// local score y * 100 + x over all sheets (ties to the earlier sheet and region polygon).  Then gravity on
// every sheet with two or more parts, and one result per sheet.  Empty for no parts or no sheets.
std::vector<NestResult> place_parts(std::span<const PartDesc> parts, std::span<const SheetDesc> sheets,
                                    std::span<const double> rotations, const PlacementSettings& settings,
                                    const std::vector<bool>& flips_h, const std::vector<bool>& flips_v);

namespace detail {
// Whether place_parts skips the searches of a part that certainly has no room (on by default; tests
// compare the runs with and without).
void set_room_proofs(bool on);
// How many times a search was skipped so far (all threads).
std::size_t room_proofs_made();
// The memory place_parts may keep for the no-fit pieces of the pairs it has built, reused when a later
// search meets a pair again (k_pair_cache_bytes by default; 0: none kept; tests compare the runs).
inline constexpr std::size_t k_pair_cache_bytes = std::size_t{64} << 20;
void set_pair_cache_bytes(std::size_t bytes);
// How many pairs were taken from that memory so far (all threads).
std::size_t pair_cache_hits();
}  // namespace detail

}  // namespace kelvane::geo::algo::nest2d::placement
