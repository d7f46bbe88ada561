// kelvane.geo.algo.nest2d.placement
#include "geo/algo/nest2d/placement.hpp"

#include <cmath>

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"
#include "python/geo/algo/nest2d/arrays.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace placement_core = ::kelvane::geo::algo::nest2d::placement;
using ::kelvane::geo::Point2;
using Grid = ::kelvane::geo::algo::spatial_grid2d::SpatialGrid;
using Polygons = bind::Seq<bind::Seq<bind::PyPoint2D>>;
using Groups = bind::Seq<Polygons>;

// The quad order is (x_min, y_min, x_max, y_max); every bounds argument in this module goes
// through here.
Rect rect_of(const std::array<double, 4>& a) { return {a[0], a[1], a[2], a[3]}; }

// The walks refuse what would never end or not fit: an infinite bound, a step that is not positive, more
// than k_max_candidates points.  Checked before anything is allocated.
void check_finite(const Rect& r, const char* name) {
    // Looks at all four bounds, for infinities of either sign, and names the argument so the
    // caller can tell ifp_bounds from part_bounds.
    if (std::isinf(r.x_min) || std::isinf(r.y_min) || std::isinf(r.x_max) || std::isinf(r.y_max))
        bind::raise_format(PyExc_ValueError, "argument '%s': bounds must be finite", name);
}

void check_count(std::uint64_t n, const char* name) {
    // The limit itself is still allowed; only a larger count raises.
    if (n > placement_core::k_max_candidates)
        bind::raise_format(PyExc_ValueError, "argument '%s': the walk would give more than %llu candidates", name,
                           static_cast<unsigned long long>(placement_core::k_max_candidates));
}

// Only the region's bounds are checked for infinities, because the walk does not read the part's
// bounds. They are still converted, so a malformed quad raises.
bind::Out generate_grid_candidates(const bind::Call& a) {
    const auto [ifp_q, part_q, spacing] = a.get_all<bind::StrictQuad, bind::StrictQuad, double>();
    const Rect ifp = rect_of(ifp_q), part = rect_of(part_q);
    check_finite(ifp, "ifp_bounds");
    // The number of points is worked out before the walk starts. A region of 100 by 50 mm at
    // spacing 10 has 11 columns and 6 rows, 66 candidates, as both ends are included.
    check_count(placement_core::grid_candidate_count(ifp, spacing), "ifp_bounds");
    return placement_core::generate_grid_candidates(ifp, part, spacing);
}

// Unlike the plain grid, the walk takes its steps from the part's size, so both rectangles must be
// finite before the steps are computed.
bind::Out generate_bottom_left_candidates(const bind::Call& a) {
    const auto [ifp_q, part_q, spacing] = a.get_all<bind::StrictQuad, bind::StrictQuad, double>();
    const Rect ifp = rect_of(ifp_q), part = rect_of(part_q);
    check_finite(ifp, "ifp_bounds");
    check_finite(part, "part_bounds");
    // Each step is the part's size plus the spacing: a 20 by 10 mm part at spacing 5 steps by 25
    // and 15. A spacing of -10 would give 10 and 0, which is refused below.
    const Point2 step = placement_core::bottom_left_steps(part, spacing);
    // A zero or negative step would never reach the far side of the region. The message uses %R,
    // which needs Python objects; the temporaries made for it live until the call has ended.
    if (step.x <= 0 || step.y <= 0)
        bind::raise_format(PyExc_ValueError, "argument 'spacing': the bottom-left steps must be positive, got %R and %R",
                           bind::to_py(step.x).get(), bind::to_py(step.y).get());
    // Placed after the step check, so the count is not asked for with a step of zero or below.
    check_count(placement_core::bottom_left_candidate_count(ifp, part, spacing), "ifp_bounds");
    return placement_core::generate_bottom_left_candidates(ifp, part, spacing);
}

// The bindings are not const so that the groups can be moved into the core's form. No count check
// is needed: the result has eight positions per group, so three groups give 24.
bind::Out generate_perimeter_candidates(const bind::Call& a) {
    auto [groups, part_q, spacing] = a.get_all<Groups, bind::StrictQuad, double>();
    return placement_core::generate_perimeter_candidates(polys_list_from_py(std::move(groups)), rect_of(part_q), spacing);
}

// The bounds are converted although the filter does not use them, so a malformed quad is still
// refused. The cast to void only keeps the compiler from warning about an unused name.
bind::Out filter_candidates_multi_resolution(const bind::Call& a) {
    const auto [candidates, ifp_q, min_dist] = a.get_all<bind::Seq<bind::PyPoint2D>, bind::StrictQuad, double>();
    (void)ifp_q;
    return placement_core::filter_candidates_multi_resolution(candidates, min_dist);
}

// The arguments of the three searches, converted in order.
struct SearchArgs {
    // search_args fills this struct by position, so the order of the members must match its return
    // statement. The polygons are owned here, which lets both searches read them from one
    // conversion.
    PolygonGroup ifp, part, hulls;
    std::vector<PolygonGroup> placed, placed_hulls;
    // Keeps hold of the grid for as long as the struct lives, which covers the whole search.
    bind::Shared<Grid> grid;
    Point2 offset;
    placement_core::PlacementSettings settings;
};

// Each argument is converted in its own statement, from first to last, so when several are wrong
// the error reported is that of the earliest one.
SearchArgs search_args(const bind::Call& a) {
    auto ifp = a.get<Polygons>(0);
    auto part = a.get<Polygons>(1);
    auto hulls = a.get<Polygons>(2);
    // The nested lists are converted and then reshaped into the core's groups; the temporary is
    // passed straight on rather than kept.
    auto placed = polys_list_from_py(a.get<Groups>(3));
    auto placed_hulls = polys_list_from_py(a.get<Groups>(4));
    auto grid = a.get<bind::Shared<Grid>>(5);
    const Point2 offset = a.get<bind::PyPoint2D>(6);
    placement_core::PlacementSettings s;
    // These defaults are repeated in the text of KELVANE_SEARCH_PARAMS and again in place_parts.
    // Change them together, or the signature shown in Python will no longer match the behaviour.
    s.spacing = a.get<double>(7, 1.0);
    s.min_area = a.get<double>(8, 1.0);
    s.curve_tolerance = a.get<double>(9, 0.5);
    // The values must stand in the order of the members of SearchArgs. Several neighbours share a
    // type, so swapping part and hulls would compile without complaint.
    return {std::move(ifp), std::move(part), std::move(hulls), std::move(placed), std::move(placed_hulls),
            std::move(grid), offset, s};
}

// The spacing is passed twice, by itself and inside the settings, and both come from the same
// field, so they cannot disagree.
std::optional<Point2> scored(const SearchArgs& s) {
    return placement_core::find_valid_position_scored(s.ifp, s.part, s.hulls, s.placed, s.placed_hulls, *s.grid, s.offset,
                                            s.settings.spacing, s.settings);
}

// Takes the same arguments as scored, which lets find_valid_position try both on one SearchArgs.
std::optional<Point2> by_nfp(const SearchArgs& s) {
    return placement_core::find_valid_position_nfp(s.ifp, s.part, s.hulls, s.placed, s.placed_hulls, *s.grid, s.offset,
                                         s.settings.spacing, s.settings);
}

// The arguments are converted once and serve both searches; the second runs only when the first
// finds nothing.
bind::Out find_valid_position(const bind::Call& a) {
    const SearchArgs s = search_args(a);
    if (auto p = scored(s)) return *p;
    // When this search finds nothing either, the empty optional is the result, which Python sees
    // as None.
    return by_nfp(s);
}

// The temporary SearchArgs lives until the search has returned, and the result is a point held by
// value, so nothing refers back to it.
bind::Out find_valid_position_scored(const bind::Call& a) { return scored(search_args(a)); }

bind::Out find_valid_position_nfp(const bind::Call& a) { return by_nfp(search_args(a)); }

// The groups are read here instead of through get_all because each may hold point lists or arrays,
// which polygon_group_from_numpy_arrs handles.
bind::Out calculate_fitness(const bind::Call& a) {
    std::vector<PolygonGroup> groups;
    {
        // The block ends the hold on the outer sequence once all groups have been copied, before
        // the remaining arguments are converted.
        PyObject* seq = a.raw(0);
        bind::Ref fast;
        // This catch covers only the outer sequence. An error inside a group is raised later with
        // the name given to polygon_group_from_numpy_arrs.
        try {
            bind::check_sequence(seq);
            fast = bind::own(PySequence_Fast(seq, "expected a sequence"));
        } catch (const bind::Error&) {
            bind::reraise_for_argument("polygon_groups");
        }
        // The size is only a hint for the allocation; push_back sets the real count.
        groups.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        bind::for_each_item(fast.get(), [&](PyObject* g) {
            groups.push_back(polygon_group_from_numpy_arrs(g, "polygon_groups"));
        });
    }
    // The lengths of rotations and sheets are not compared with the number of groups, because a
    // missing entry counts as 0.
    const auto rotations = a.get<bind::Seq<double>>(1);
    const auto sheets = a.get<bind::Seq<std::uint64_t>>(2);
    // With the default of 0 no part counts as missing. With 5 asked for and 3 groups given, the
    // two missing parts add 2000 to the fitness.
    const auto num_parts = a.get<std::uint64_t>(3, 0);
    return placement_core::calculate_fitness(groups, rotations, sheets, num_parts);
}

// PyDict_SetItemString takes its own reference, unlike PyList_SET_ITEM, so the caller's Ref keeps
// its own and releases it as usual. A failing status is turned into an exception.
void set_key(const bind::Ref& d, const char* key, const bind::Ref& value) {
    bind::check_status(PyDict_SetItemString(d.get(), key, value.get()));
}

// The key names are what Python callers look up and are also listed in the docstring of
// place_parts, so renaming one here breaks both.
bind::Ref placement_dict(const placement_core::PlacedPart& p) {
    bind::Ref d = bind::own(PyDict_New());
    set_key(d, "part_index", bind::to_py(p.part_index));
    set_key(d, "rotation_index", bind::to_py(p.rotation_index));
    set_key(d, "position", bind::to_py(p.position));
    // Points become plain tuples rather than arrays, the form in which the point-list arguments of
    // this module accept them back.
    set_key(d, "polygons", bind::points_to_tuples(p.polygons));
    set_key(d, "hulls", bind::points_to_tuples(p.hulls));
    return d;
}

bind::Ref sheet_dict(const placement_core::NestResult& r) {
    bind::Ref d = bind::own(PyDict_New());
    // Runs placement_dict on each placement, so the list keeps the order the core produced. A
    // sheet that received no part gets an empty list.
    set_key(d, "placements", bind::list_of(r.placements, placement_dict));
    set_key(d, "sheet_index", bind::to_py(r.sheet_index));
    // Reported with each sheet's result, so parts that found no room can be read from the returned
    // dicts and need no exception.
    set_key(d, "unused_part_indices", bind::to_py(r.unused_part_indices));
    set_key(d, "fitness", bind::to_py(r.fitness));
    return d;
}

// Raises ValueError naming both arguments and their lengths, so the caller sees which list is
// short.
void check_pair_lengths(std::size_t a, std::size_t b, const char* first, const char* second) {
    if (a != b)
        bind::raise_format(PyExc_ValueError, "%s and %s must have the same length (got %zu and %zu)", first, second,
                           a, b);
}

// Works in three stages: convert every argument in order, check and pair the lists into part and
// sheet records, then run the core and turn its results into dicts.
bind::Out place_parts(const bind::Call& a) {
    // The polygon lists are not const because their contents are moved into the records below.
    auto part_polys = polys_list_from_py(a.get<Groups>(0));
    auto part_hulls = polys_list_from_py(a.get<Groups>(1));
    auto sheet_polys = a.get<Polygons>(2);
    const auto sheet_offsets = a.get<bind::Seq<bind::PyPoint2D>>(3);
    const auto rotations = a.get<bind::Seq<double>>(4);
    // Stored as std::vector<bool>, the type the core takes, so the converted sequence needs no
    // second copy at the call.
    const std::vector<bool> flips_h = a.get<bind::Seq<bool>>(5);
    const std::vector<bool> flips_v = a.get<bind::Seq<bool>>(6);
    placement_core::PlacementSettings settings;
    // The same three defaults as in search_args; the signature text in fill_placement states them
    // once more.
    settings.spacing = a.get<double>(7, 1.0);
    settings.min_area = a.get<double>(8, 1.0);
    settings.curve_tolerance = a.get<double>(9, 0.5);
    // The loops below take their length from the first list of each pair and index the second
    // without a bounds check, so a shorter second list would be read past its end. Rotations are
    // not checked: a part past the end of that list gets 0.
    check_pair_lengths(part_polys.size(), part_hulls.size(), "part_polys", "part_hulls");
    check_pair_lengths(sheet_polys.size(), sheet_offsets.size(), "sheet_polys", "sheet_offsets");

    std::vector<placement_core::PartDesc> parts(part_polys.size());
    // Pairs polygons and hulls by index and moves them, which leaves part_polys and part_hulls
    // hollow. Neither may be read after this loop; the position in parts is still the caller's
    // part number.
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = {std::move(part_polys[i]), std::move(part_hulls[i])};
    std::vector<placement_core::SheetDesc> sheets(sheet_polys.size());
    // The outline is moved, while the offset is a small point that is simply copied from its const
    // list.
    for (std::size_t i = 0; i < sheets.size(); ++i) sheets[i] = {std::move(sheet_polys[i]), sheet_offsets[i]};
    // The core takes the flips after the settings, whereas the Python signature has them before
    // the spacing. Both flip lists have the same type, so a swap would compile unnoticed.
    const std::vector<placement_core::NestResult> results = placement_core::place_parts(parts, sheets, rotations, settings, flips_h, flips_v);
    // Each result becomes one dict through sheet_dict, which in turn builds the placement dicts.
    return bind::list_of(results, sheet_dict);
}

// The parameters the three searches share, after each one's name.
#define KELVANE_SEARCH_PARAMS                                                                                   \
    "(ifp_polygons, part_polygons, part_hulls, placed_polys_list, placed_hulls_list, grid, sheet_world_offset, " \
    "spacing=1.0, min_area=1.0, curve_tolerance=0.5)\n--\n\n"

// Their parameters, after each one's summary.
#define KELVANE_SEARCH_DOC                                                                                      \
    "\n\n"                                                                                                       \
    ":param ifp_polygons: The inner-fit region of the part on the sheet (the positions its box minimum may\n"   \
    "    take), in the sheet's own frame.\n"                                                                     \
    ":param part_polygons: The part's outline polygons, normalised to a box minimum of (0, 0).\n"               \
    ":param part_hulls: The part's hulls for the coarse overlap tests (the caller computes them).\n"            \
    ":param placed_polys_list: The polygons of each part already placed, in the common frame.\n"               \
    ":param placed_hulls_list: The hulls of each part already placed.\n"                                       \
    ":param grid: A SpatialGrid over the placed parts (read only).\n"                                           \
    ":param sheet_world_offset: ``(x, y)`` translation from the sheet's frame into the common frame.\n"        \
    ":param spacing: Gap in mm kept between parts (tested by growing the part when positive).\n"               \
    ":param min_area: Carried with the settings; not read by the search.\n"                                     \
    ":param curve_tolerance: Thinning distance in mm of the candidate positions.\n"                             \
    ":returns: The ``(x, y)`` translation of the best valid position, or None."

}  // namespace

void fill_placement(bind::Module& m) {
    // The conditions stated here are enforced by the wrapper before the walk starts, so text and
    // checks need to change together.
    m.def<generate_bottom_left_candidates>("generate_bottom_left_candidates(ifp_bounds, part_bounds, spacing)\n--\n\n"
        "Part-sized slots ``spacing`` apart, row by row from the minimum corner of the inner-fit bounds,\n"
        "each part box inside them (within 1e-6).  Bounds are ``(x_min, y_min, x_max, y_max)`` tuples in mm.\n\n"
        ":param ifp_bounds: Bounds of the inner-fit region (finite, else ValueError).\n"
        ":param part_bounds: Bounds of the part (finite, else ValueError).\n"
        ":param spacing: Gap in mm between slots; the steps w + spacing and h + spacing must be positive.\n"
        ":returns: A list of ``(x, y)`` candidate positions (empty when the part does not fit).");
    // The step never falls below 1.0 mm: a spacing of 0.2 still walks in steps of 1.0, so a
    // spacing of zero or less cannot stall it.
    m.def<generate_grid_candidates>("generate_grid_candidates(ifp_bounds, part_bounds, spacing)\n--\n\n"
        "Grid positions covering the inner-fit bounds, rows from ``(x_min, y_min)`` at a step of\n"
        "max(spacing, 1.0) mm while a coordinate is at most the maximum + 1e-6.  Bounds are\n"
        "``(x_min, y_min, x_max, y_max)`` tuples in mm.\n\n"
        ":param ifp_bounds: Bounds of the inner-fit region (finite, else ValueError).\n"
        ":param part_bounds: Bounds of the part (not read by the walk).\n"
        ":param spacing: Grid step in mm (at least 1.0 is used).\n"
        ":returns: A list of ``(x, y)`` candidate positions.");
    m.def<generate_perimeter_candidates>("generate_perimeter_candidates(placed_groups, part_bounds, spacing)\n--\n\n"
        "Eight positions around the box of every placed group, ``spacing`` away: right and left (bottoms,\n"
        "then tops aligned), above and below (left, then right edges aligned).\n\n"
        ":param placed_groups: The polygons of each placed part, a list of polygon lists.\n"
        ":param part_bounds: ``(x_min, y_min, x_max, y_max)`` bounds of the part to place, in mm.\n"
        ":param spacing: Gap in mm kept from each placed box.\n"
        ":returns: A list of ``(x, y)`` candidate positions.");
    // The bounds stay in the signature although they are not read, so callers must still pass
    // three arguments.
    m.def<filter_candidates_multi_resolution>(
        "filter_candidates_multi_resolution(candidates, ifp_bounds, min_dist)\n--\n\n"
        "Thin candidate positions: one strictly closer than min_dist to the last kept point of one of the\n"
        "nine cells around its own (cells min_dist wide) is dropped.  Input order is kept; a copy for\n"
        "min_dist <= 0 or NaN.\n\n"
        ":param candidates: ``(x, y)`` tuples in mm.\n"
        ":param ifp_bounds: ``(x_min, y_min, x_max, y_max)`` bounds of the inner-fit region (not read).\n"
        ":param min_dist: Smallest distance in mm between kept candidates.\n"
        ":returns: The kept ``(x, y)`` tuples.");
    // The docstring is joined at compile time from four pieces: the name, the shared parameters
    // with the "--" line, the summary, and the shared description. The name must touch the opening
    // bracket in the macro, so no space may follow it.
    m.def<find_valid_position>("find_valid_position" KELVANE_SEARCH_PARAMS
        "Find where a part goes on a sheet: the scored search first, the no-fit-polygon search when it finds\n"
        "nothing.  A valid position lies in the inner-fit region and overlaps no placed part; the lowest\n"
        "key y * 100 + x wins (bottom-left first)." KELVANE_SEARCH_DOC);
    // Gives access to the first stage alone. The key weighs height first: a position (50, 1)
    // scores 150 and beats (0, 2), which scores 200.
    m.def<find_valid_position_scored>("find_valid_position_scored" KELVANE_SEARCH_PARAMS
        "Search the region's vertices, bottom-left slots, a 10 mm grid and the positions around the placed\n"
        "parts for the valid position of lowest key y * 100 + x." KELVANE_SEARCH_DOC);
    // Gives access to the fallback alone. With no placed parts it returns None, so it is no
    // substitute for the scored search on an empty sheet.
    m.def<find_valid_position_nfp>("find_valid_position_nfp" KELVANE_SEARCH_PARAMS
        "Search the corners of the inner-fit region minus the no-fit polygons of the nearby placed parts\n"
        "for the valid position of lowest key y * 100 + x; None without placed parts." KELVANE_SEARCH_DOC);
    // Spelled out in full because its parameters differ from those the macros describe; the
    // defaults in the signature must match those in the wrapper.
    m.def<place_parts>(
        "place_parts(part_polys, part_hulls, sheet_polys, sheet_offsets, rotations, flips_h, flips_v, spacing=1.0, "
        "min_area=1.0, curve_tolerance=0.5)\n--\n\n"
        "Nest parts on sheets in one greedy pass: parts by decreasing area, each at its rotation and flips,\n"
        "go to the sheet and position with the lowest bottom-left score (y * 100 + x in the common\n"
        "frame); then the parts of each sheet are slid together by gravity.  Never fails: a part with\n"
        "no room is reported unused.  Lengths in mm, angles in radians.\n\n"
        "The hulls are supplied by the caller (for each part, the polygons the coarse overlap tests use,\n"
        "such as convex hulls of its outline pieces); they are rotated and moved with the part but never\n"
        "computed here.  ``min_area`` is carried with the settings and not read by the run.\n\n"
        ":param part_polys: For each part, its outline polygons (a list of point lists).\n"
        ":param part_hulls: For each part, its hull polygons (same length as part_polys, else ValueError).\n"
        ":param sheet_polys: The outline polygon of each sheet, in its own frame.\n"
        ":param sheet_offsets: For each sheet, the ``(x, y)`` translation of its frame into the common\n"
        "    frame (same length as sheet_polys, else ValueError).\n"
        ":param rotations: Rotation of each part in radians (0 past the end of the list).\n"
        ":param flips_h: For each part, whether it is mirrored x -> -x before rotating.\n"
        ":param flips_v: For each part, whether it is mirrored y -> -y before rotating.\n"
        ":param spacing: Gap in mm kept between parts.\n"
        ":param min_area: Carried with the settings; not read.\n"
        ":param curve_tolerance: Thinning distance in mm of the candidate positions.\n"
        ":returns: One dict per sheet: ``placements`` (dicts with ``part_index``, ``rotation_index``,\n"
        "    ``position``, ``polygons`` and ``hulls`` in the common frame), ``sheet_index``,\n"
        "    ``unused_part_indices`` (ascending) and ``fitness`` (lower is better).");
    // The num_parts=0 in the signature repeats the default used by the wrapper, and a caller who
    // leaves it out gets no penalty for missing parts.
    m.def<calculate_fitness>("calculate_fitness(polygon_groups, rotations, sheet_indices, num_parts=0)\n--\n\n"
        "Score a finished layout; lower is better: empty box area per part area, the spread (height\n"
        "weighing 10), the placement, a rotation penalty for four-point parts and 1000 per missing part.\n"
        "+inf for no groups or a total area below 1e-9.\n\n"
        ":param polygon_groups: The placed polygons of each part (point lists or N×2 float64 arrays).\n"
        ":param rotations: Rotation of each part in radians (missing entries count as 0).\n"
        ":param sheet_indices: Sheet index of each part (missing entries count as 0).\n"
        ":param num_parts: Number of parts asked for; each one not placed adds 1000.\n"
        ":returns: The fitness as a float.");
}

}  // namespace kelvane::python::geo::algo::nest2d
