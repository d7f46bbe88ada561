// kelvane.geo.algo.nest2d.collision
#include "geo/algo/nest2d/collision.hpp"
#include "geo/shape/polygon/bounds.hpp"

#include <optional>

#include "python/bind/bind.hpp"
#include "python/geo/algo/nest2d/arrays.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace collision_core = ::kelvane::geo::algo::nest2d::collision;
using Grid = ::kelvane::geo::algo::spatial_grid2d::SpatialGrid;
using Points = bind::Seq<bind::PyPoint2D>;
using Polygons = bind::Seq<bind::Seq<bind::PyPoint2D>>;

// Both arguments are converted in full before the test runs, so a malformed point in any polygon
// raises even when another polygon would already settle the answer.
bind::Out is_contained(const bind::Call& a) {
    const auto [inner, outer] = a.get_all<Polygons, Points>();
    return collision_core::is_contained(inner, outer);
}

// The flat variant: every placed polygon is converted up front, whereas the hierarchical functions
// below read placed parts on demand through ArrayPlaced.
bind::Out does_any_overlap(const bind::Call& a) {
    const auto [candidate, placed, min_area] = a.get_all<Points, Polygons, double>();
    return collision_core::does_any_overlap(candidate, placed, min_area);
}

// Placed parts given as sequences of array lists.  The outer sequences are taken up front; a part's
// arrays are checked and read when the part is first looked at, so a test touching a few of many
// placed parts costs what those parts cost.
class ArrayPlaced {
public:
    // Takes hold of both outer sequences and records their sizes once. The slot and cache vectors
    // are sized from those counts and start out empty; no inner array is looked at here, so a
    // malformed group raises only when it is first used.
    ArrayPlaced(PyObject* polys, PyObject* hulls)
        : polys_(outer(polys, "placed_polys_groups")), hulls_(outer(hulls, "placed_hulls_groups")),
          polys_n_(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(polys_.get()))),
          hulls_n_(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(hulls_.get()))),
          polys_arrays_(polys_n_), hulls_arrays_(hulls_n_), polys_cache_(polys_n_), hulls_cache_(hulls_n_) {}

    // The size recorded at construction, not a fresh look at the Python list, so part numbers stay
    // within the slot vectors even if the list grows during the call.
    std::size_t polys_count() const { return polys_n_; }
    std::size_t hulls_count() const { return hulls_n_; }
    // Runs the array check for part i on first use, so a malformed group raises here. No points
    // are converted.
    bool has_polys(std::size_t i) { return !arrays(polys_, polys_arrays_, i, "placed_polys_groups").empty(); }
    // The comparisons are inclusive, so boxes that merely touch count as meeting: x ranges 0..10
    // and 10..20 pass because 10 <= 10.
    bool boxes_meet(std::size_t i, const Rect& c) {
        // The box comes straight from the array rows, so a part rejected here never has its
        // polygons built. It is computed again on each call.
        const Rect g = numpy_group_bbox(arrays(polys_, polys_arrays_, i, "placed_polys_groups"));
        return g.x_min <= c.x_max && c.x_min <= g.x_max && g.y_min <= c.y_max && c.y_min <= g.y_max;
    }
    // Converts part i on first use and then serves the cached polygons. The span points into
    // polys_cache_, which is not resized after construction, so it stays valid as long as this
    // object lives. The index must be below polys_count().
    std::span<const Polygon> polys(std::size_t i) {
        return read(arrays(polys_, polys_arrays_, i, "placed_polys_groups"), polys_cache_[i]);
    }
    // Works as polys() does but on its own slots, so hulls are checked and converted separately
    // from the polygons. The index must be below hulls_count().
    std::span<const Polygon> hulls(std::size_t i) {
        return read(arrays(hulls_, hulls_arrays_, i, "placed_hulls_groups"), hulls_cache_[i]);
    }

private:
    // Any failure is raised again with the argument's name. The catch branch returns nothing, so
    // it relies on reraise_for_argument throwing.
    static bind::Ref outer(PyObject* seq, const char* name) {
        try {
            bind::check_sequence(seq);
            // PySequence_Fast hands back a list or tuple itself and copies other sequences into a
            // new list. The held object can therefore be the caller's own mutable list.
            return bind::own(PySequence_Fast(seq, "expected a sequence"));
        } catch (const bind::Error&) {
            bind::reraise_for_argument(name);
        }
    }
    // The checked arrays of group i (the fast sequence holds the group; the group's own items are held).
    static const std::vector<bind::Ref>& arrays(const bind::Ref& fast, std::vector<std::optional<std::vector<bind::Ref>>>& slots,
                                                std::size_t i, const char* name) {
        // An empty slot means the group has not been looked at yet; later calls return the stored
        // arrays without touching the Python sequence.
        if (!slots[i]) {
            // PySequence_Fast_GET_ITEM does no bounds check, and Python code run during the call
            // could have shortened the caller's list, so the size is read again before the access.
            if (static_cast<Py_ssize_t>(i) >= PySequence_Fast_GET_SIZE(fast.get()))
                bind::raise(PyExc_RuntimeError, "placed groups changed during the call");
            // The macro returns a borrowed reference. Holding a strong one keeps the group alive
            // while array_list works on it, even if the list drops it meanwhile.
            bind::Ref group = bind::Ref::borrow(PySequence_Fast_GET_ITEM(fast.get(), static_cast<Py_ssize_t>(i)));
            // The slot is filled only once array_list has returned, so a group that fails its
            // check is not recorded as checked.
            slots[i] = array_list(group.get(), name);
        }
        return *slots[i];
    }
    // The optional tells "not read yet" apart from "read and empty", so a group without polygons
    // is not processed again.
    static std::span<const Polygon> read(const std::vector<bind::Ref>& arrays, std::optional<PolygonGroup>& cache) {
        if (!cache) {
            cache.emplace();
            cache->reserve(arrays.size());
            for (const bind::Ref& r : arrays) cache->push_back(polygon_from_array_rows(r.get()));
        }
        return *cache;
    }

    // Members are initialised in declaration order: the sequences come first because the counts
    // are read from them, and the counts come before the vectors they size. Keep this order.
    bind::Ref polys_, hulls_;
    std::size_t polys_n_, hulls_n_;
    // Each group passes through two stages, checked arrays and then converted polygons. The box
    // test needs only the first.
    std::vector<std::optional<std::vector<bind::Ref>>> polys_arrays_, hulls_arrays_;
    std::vector<std::optional<PolygonGroup>> polys_cache_, hulls_cache_;
};

// The candidate is converted at once because the test needs it throughout; the placed parts are
// only wrapped and are read as the test reaches them.
bind::Out does_any_overlap_hierarchical(const bind::Call& a) {
    const PolygonGroup cand = polygon_group_from_numpy_arrs(a.raw(0), "candidate_polys");
    const PolygonGroup cand_hulls = polygon_group_from_numpy_arrs(a.raw(1), "candidate_hulls");
    ArrayPlaced placed(a.raw(2), a.raw(3));
    const double min_area = a.get<double>(4);
    // Comes after all conversions, so a bad argument still raises when the candidate is empty.
    if (cand.empty()) return false;
    std::vector<std::uint64_t> parts(placed.polys_count());
    // With no grid to narrow the search, every placed part is listed: three groups give 0, 1, 2.
    for (std::size_t i = 0; i < parts.size(); ++i) parts[i] = i;
    const Rect box = ::kelvane::geo::shape::polygon::get_polygon_group_bounds(cand);
    return collision_core::detail::hierarchical_overlap(cand, cand_hulls, box, parts, placed, min_area);
}

// Differs from the plain variant only in where the part numbers come from: the grid picks those
// near the candidate's box.
bind::Out does_any_overlap_hierarchical_grid(const bind::Call& a) {
    const PolygonGroup cand = polygon_group_from_numpy_arrs(a.raw(0), "candidate_polys");
    const PolygonGroup cand_hulls = polygon_group_from_numpy_arrs(a.raw(1), "candidate_hulls");
    ArrayPlaced placed(a.raw(2), a.raw(3));
    // Held by name until the function returns, so the grid is still held during the query below.
    const auto grid = a.get<bind::Shared<Grid>>(4);
    Rect box = a.get<bind::RectArg>(5);
    const double min_area = a.get<double>(6);
    if (cand.empty()) return false;
    // An infinite or NaN x_min makes the box be worked out from the candidate's polygons; a finite
    // one means the given box is used as it is.
    if (!std::isfinite(box.x_min)) box = ::kelvane::geo::shape::polygon::get_polygon_group_bounds(cand);
    // The returned ids serve as indexes into the placed groups, so the grid must have been filled
    // with the same numbering as placed_polys_groups.
    const std::vector<std::uint64_t> parts = grid->query_sorted(box);
    return collision_core::detail::hierarchical_overlap(cand, cand_hulls, box, parts, placed, min_area);
}

}  // namespace

void fill_collision(bind::Module& m) {
    // The text up to the "--" line is the form CPython reads as a signature, so parameter names
    // there must follow the order in which the function takes its arguments.
    m.def<is_contained>("is_contained(inner, outer)\n--\n\n"
        "Whether every polygon of a part lies inside an outer polygon.\n\n"
        ":param inner: The part's polygons.\n"
        ":param outer: The outer polygon as points.\n"
        ":returns: True when all do.");
    m.def<does_any_overlap>("does_any_overlap(candidate, placed, min_area)\n--\n\n"
        "Whether a candidate polygon overlaps any placed polygon by more than min_area.\n\n"
        ":param candidate: Candidate polygon as points.\n"
        ":param placed: List of placed polygons.\n"
        ":param min_area: Area threshold in mm².\n"
        ":returns: True on an overlap.");
    m.def<does_any_overlap_hierarchical>(
        "does_any_overlap_hierarchical(candidate_polys, candidate_hulls, placed_polys_groups, placed_hulls_groups, "
        "min_area)\n--\n\n"
        "Whether a candidate part overlaps a placed one: boxes, then hulls, then the polygons.\n\n"
        ":param candidate_polys: The candidate's polygons (N×2 arrays).\n"
        ":param candidate_hulls: The candidate's hulls.\n"
        ":param placed_polys_groups: The polygons of each placed part.\n"
        ":param placed_hulls_groups: The hulls of each placed part.\n"
        ":param min_area: Area threshold in mm².\n"
        ":returns: True on an overlap.");
    m.def<does_any_overlap_hierarchical_grid>(
        "does_any_overlap_hierarchical_grid(candidate_polys, candidate_hulls, placed_polys_groups, "
        "placed_hulls_groups, spatial_grid, candidate_bbox, min_area)\n--\n\n"
        "Hierarchical overlap with spatial grid: bbox -> hull -> detailed polygon.\n\n"
        ":param candidate_polys: Candidate polygon vertices.\n:param candidate_hulls: Candidate convex hulls.\n"
        ":param placed_polys_groups: Groups of already-placed polygon vertices.\n"
        ":param placed_hulls_groups: Groups of already-placed convex hulls.\n"
        ":param candidate_bbox: Bounding box of the candidate.\n:param min_area: Minimum overlap area to consider.\n"
        ":param spatial_grid: A SpatialGrid over the placed groups (read only).\n"
        ":returns: ``True`` if any overlap is detected.");
}

}  // namespace kelvane::python::geo::algo::nest2d
