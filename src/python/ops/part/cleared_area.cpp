// kelvane.ops.part.cleared_area: the cleared-area tracker.
//
// Each method converts its arguments in order, then borrows the tracker (shared for the queries,
// exclusive for the mutations) and the region for the call.  Work over about 2,048 points or more runs
// with the interpreter lock released; the borrows stay held across it.
#include "ops/part/cleared_area.hpp"

#include <string>

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"

namespace kelvane::python::ops::part {
namespace {

namespace core = ::kelvane::ops::part;
using Area = core::ClearedArea;
using Region = core::StockRegion;
using Point = bind::PyPoint2D;  // any 2- or 3-sequence
using Points = bind::Seq<bind::PyPoint2D>;
using Rings = bind::PolygonsArg;
using RegionArg = bind::Shared<Region>;

// Inputs of this many points or more release the interpreter lock.
constexpr std::size_t k_long_work_points = 2048;

std::size_t points_of(const std::vector<::kelvane::geo::Polygon>& rings) {
    std::size_t n = 0;
    for (const auto& r : rings) n += r.size();
    return n;
}
std::size_t points_of(const Region& r) { return r.boundary.size() + points_of(r.islands); }

template <class F>
auto run(std::size_t points, F&& f) {
    if (points >= k_long_work_points) return bind::without_gil(f);
    return f();
}

bind::Ref engagement_tuple(const ::kelvane::geo::algo::engagement::Engagement& e) {
    return bind::tuple_of(e.angle_rad, e.area, e.chord_depth);
}

Area make_cleared_area(PyTypeObject*, const bind::Call& a) {
    if (auto initial = a.get_optional<Rings>(0)) return Area::with_fragments(*initial);
    return Area();
}

// ---- mutations ---------------------------------------------------------------------------------

bind::Out cut(const bind::Call& a) {
    const auto polygons = a.get<Rings>(0);
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + points_of(polygons), [&] { self->cut(polygons); });
    return bind::none();
}

bind::Out cut_fast(const bind::Call& a) {
    const auto polygons = a.get<Rings>(0);
    bind::Exclusive<Area> self(a.self);
    return run(self->point_count() + points_of(polygons), [&] { return self->cut_fast(polygons); });
}

bind::Out expand(const bind::Call& a) {
    const auto [path, radius] = a.get_all<Points, double>();
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + path.size() * 64, [&] { self->expand(path, radius); });
    return bind::none();
}

bind::Out expand_step(const bind::Call& a) {
    const auto [prev, next, radius] = a.get_all<Point, Point, double>();
    bind::Exclusive<Area> self(a.self);
    run(self->point_count(), [&] { self->expand_step(prev, next, radius); });
    return bind::none();
}

bind::Out begin_batch(const bind::Call& a) {
    bind::Exclusive<Area>(a.self)->begin_batch();
    return bind::none();
}

bind::Out expand_batched(const bind::Call& a) {
    const auto [prev, next, radius] = a.get_all<Point, Point, double>();
    bind::unwrap(bind::Exclusive<Area>(a.self)->expand_batched(prev, next, radius));
    return bind::none();
}

bind::Out commit_batch(const bind::Call& a) {
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + self->batch_path().size() * 64, [&] { self->commit_batch(); });
    return bind::none();
}

bind::Out commit_batch_local(const bind::Call& a) {
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + self->batch_path().size() * 64, [&] { self->commit_batch_local(); });
    return bind::none();
}

bind::Out compact_if_needed(const bind::Call& a) {
    auto [region, tol] = a.get_all<RegionArg, double>();
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + points_of(*region), [&] { self->compact_if_needed(*region, tol); });
    return bind::none();
}

bind::Out compact_if_needed_threshold(const bind::Call& a) {
    auto [region, tol, threshold] = a.get_all<RegionArg, double, std::uint64_t>();
    bind::Exclusive<Area> self(a.self);
    run(self->point_count() + points_of(*region),
        [&] { self->compact_if_needed_threshold(*region, static_cast<std::size_t>(threshold), tol); });
    return bind::none();
}

// ---- queries -----------------------------------------------------------------------------------

bind::Out is_empty(const bind::Call& a) { return bind::Shared<Area>(a.self)->is_empty(); }

bind::Out fragments(const bind::Call& a) { return bind::Shared<Area>(a.self)->fragments(); }

bind::Out total_area(const bind::Call& a) { return bind::Shared<Area>(a.self)->total_area(); }

bind::Out query_window(const bind::Call& a) {
    const auto q = a.get<bind::StrictQuad>(0);
    const bind::Shared<Area> self(a.self);
    const auto found = self->query_window({q[0], q[1], q[2], q[3]});
    bind::Ref out = bind::own(PyList_New(0));
    for (const ::kelvane::geo::Polygon* ring : found) bind::check_status(PyList_Append(out.get(), bind::to_py(*ring).get()));
    return out;
}

bind::Out remaining(const bind::Call& a) {
    auto region = a.get<RegionArg>(0);
    const bind::Shared<Area> self(a.self);
    return run(self->point_count() + points_of(*region), [&] { return self->remaining(*region); });
}

bind::Out remaining_area(const bind::Call& a) {
    auto region = a.get<RegionArg>(0);
    const bind::Shared<Area> self(a.self);
    return run(self->point_count() + points_of(*region), [&] { return self->remaining_area(*region); });
}

bind::Out actionable_remaining(const bind::Call& a) {
    auto [region, inset] = a.get_all<RegionArg, double>();
    const bind::Shared<Area> self(a.self);
    return run(self->point_count() + points_of(*region), [&] { return self->actionable_remaining(*region, inset); });
}

bind::Out envelope(const bind::Call& a) {
    auto [region, tool_radius] = a.get_all<RegionArg, double>();
    const bind::Shared<Area> self(a.self);
    return run(points_of(*region), [&] { return self->envelope(*region, tool_radius); });
}

bind::Out frontier(const bind::Call& a) {
    auto [region, tol] = a.get_all<RegionArg, double>();
    const bind::Shared<Area> self(a.self);
    return run(self->point_count() + points_of(*region), [&] { return self->frontier(*region, tol); });
}

bind::Out bites(const bind::Call& a) {
    auto [region, step_over, tool_radius, tol] = a.get_all<RegionArg, double, double, double>();
    const bind::Shared<Area> self(a.self);
    return run(self->point_count() + points_of(*region),
               [&] { return self->bites(*region, step_over, tool_radius, tol); });
}

bind::Out cut_area(const bind::Call& a) {
    const auto [c1, c2, radius] = a.get_all<Point, Point, double>();
    return bind::Shared<Area>(a.self)->cut_area(c1, c2, radius);
}

bind::Out get_angular_engagement(const bind::Call& a) {
    const auto [center, radius] = a.get_all<Point, double>();
    return bind::Shared<Area>(a.self)->get_angular_engagement(center, radius);
}

bind::Out signed_boundary_distance(const bind::Call& a) {
    const auto [x, y] = a.get_all<double, double>();
    return bind::Shared<Area>(a.self)->signed_boundary_distance({x, y});
}

bind::Out get_point_engagement(const bind::Call& a) {
    const auto [center, radius] = a.get_all<Point, double>();
    return engagement_tuple(bind::Shared<Area>(a.self)->get_point_engagement(center, radius));
}

bind::Out path_engagement(const bind::Call& a) {
    const auto [path, radius] = a.get_all<Points, double>();
    const bind::Shared<Area> self(a.self);
    const auto values = run(path.size() + self->point_count(), [&] { return self->path_engagement(path, radius); });
    bind::Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(values.size())));
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), engagement_tuple(values[i]).release());
    return out;
}

bind::Out len_method(const bind::Call& a) {
    return static_cast<std::uint64_t>(bind::Shared<Area>(a.self)->len());
}

Py_ssize_t len_slot(PyObject* self) {
    return bind::guard([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(bind::Shared<Area>(self)->len()); },
                       Py_ssize_t{-1});
}

PyObject* repr_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const std::string text = "ClearedArea(" + std::to_string(bind::Shared<Area>(self)->len()) + " fragments)";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

#define REGION_DOC ":param region: StockRegion defining the boundary and islands.\n"
#define RADIUS_DOC ":param radius: Disk radius (mm).\n"
#define SEGMENT_DOC \
    ":param prev: Start point ``(x, y)`` of the segment.\n:param next: End point ``(x, y)`` of the segment.\n"
#define POLYGONS_DOC ":param polygons: Polygons, each ``[(x, y), ...]``.\n"
#define CLOSED_DOC \
    "After this call the batch is closed (the caller may start a new\none with ``begin_batch``)."

void add_mutations(bind::Class<Area>& c) {
    c.method<cut>("cut($self, polygons)\n--\n\nAdd pre-computed polygons to the cleared set.\n\n"
                  "The polygons are united with every stored fragment.\n\n" POLYGONS_DOC
                  ":complexity: one union of all fragments")
        .method<cut_fast>("cut_fast($self, polygons)\n--\n\nAdd polygons, returning only the newly-added portion.\n\n"
                          "The new portion is merged with the fragments near it only.\n\n" POLYGONS_DOC
                          ":returns: The polygons minus what was already cleared, ``[[(x, y), ...], ...]``.")
        .method<expand>("expand($self, path, radius)\n--\n\nSweep a disk along a polyline, adding the swept area to the\n"
                        "cleared set.\n\n:param path: Polyline ``[(x, y), ...]``; fewer than 2 points add nothing.\n" RADIUS_DOC)
        .method<expand_step>("expand_step($self, prev, next, radius)\n--\n\n"
                             "Expand the cleared area by sweeping a disk of *radius* along a\nsingle segment.\n\n" SEGMENT_DOC
                             RADIUS_DOC)
        .method<begin_batch>("begin_batch($self)\n--\n\nBegin buffering single-segment expansions.\n\n"
                             "Queued segments form one polyline, swept and merged by the next commit.\n"
                             "Calling this while a batch is already active is a no-op.")
        .method<expand_batched>("expand_batched($self, prev, next, radius)\n--\n\n"
                                "Queue a single-segment expansion into the current batch.\n\n"
                                "``begin_batch`` must be called first: without an open batch this raises\n"
                                "RuntimeError and queues nothing.\n\n" SEGMENT_DOC RADIUS_DOC)
        .method<commit_batch>("commit_batch($self)\n--\n\nUnion all buffered sweeps with stored fragments in a single pass,\n"
                              "as one polyline swept by the batch radius.\n\n" CLOSED_DOC)
        .method<commit_batch_local>("commit_batch_local($self)\n--\n\n"
                                    "Union only the buffered sweeps with nearby overlapping fragments,\n"
                                    "found through the spatial grid; distant fragments stay as they are.\n\n" CLOSED_DOC)
        .method<compact_if_needed>("compact_if_needed($self, region, tol)\n--\n\n"
                                   "Compact fragments if total vertex count exceeds the default\n"
                                   "threshold (75), replacing them by the simplified frontier.\n\n" REGION_DOC
                                   ":param tol: Vertex simplification tolerance in mm.")
        .method<compact_if_needed_threshold>("compact_if_needed_threshold($self, region, tol, threshold)\n--\n\n"
                                             "Compact with an explicit vertex-count threshold.\n\n"
                                             "Compaction starts when the total equals the threshold.\n\n" REGION_DOC
                                             ":param tol: Vertex simplification tolerance in mm.\n"
                                             ":param threshold: Vertex count (a non-negative int).");
}

void add_queries(bind::Class<Area>& c) {
    c.method<is_empty>("is_empty($self)\n--\n\nTrue when no fragments have been recorded.")
        .method<fragments>("fragments($self)\n--\n\nReturn the union of all polygons currently tracked as cleared.\n\n"
                           ":returns: The fragments in stored order, ``[[(x, y), ...], ...]``.")
        .method<total_area>("total_area($self)\n--\n\nTotal cleared area.\n\n"
                            ":returns: Sum of the signed fragment areas in mm², at least 0.")
        .method<query_window>("query_window($self, bbox)\n--\n\nReturn fragments whose bounding box overlaps the query window.\n\n"
                              "The test is cell-granular: fragments sharing a grid cell with the window\nare returned too.\n\n"
                              ":param bbox: Bounding box ``(x_min, y_min, x_max, y_max)``.\n"
                              ":returns: Copies of the fragments found, in stored order.\n"
                              ":complexity: O(cells + k) for k fragments found")
        .method<remaining>("remaining($self, region)\n--\n\nSubtract cleared fragments from the stock, returning the uncut\n"
                           "regions (rings under 0.01 mm² dropped).\n\n" REGION_DOC
                           ":returns: ``[[(x, y), ...], ...]``.")
        .method<remaining_area>("remaining_area($self, region)\n--\n\nRemaining uncut area (boundary minus islands minus cleared\n"
                                "fragments), cached until the next change.\n\n" REGION_DOC ":returns: Area in mm².")
        .method<actionable_remaining>(
            "actionable_remaining($self, region, inset_distance)\n--\n\n"
            "Uncleared area **inside the actionable zone** of the pocket.\n\n"
            "The zone is the boundary inset by *inset_distance* minus the islands grown\n"
            "by it.  *inset_distance* is typically the stepper's step length, so that\n"
            "wall-band slivers thinner than it do not gate convergence.\n\n" REGION_DOC
            ":param inset_distance: Inset of the actionable zone in mm.\n:returns: Area in mm².")
        .method<envelope>("envelope($self, region, tool_radius)\n--\n\nThe tool-centre envelope (inset of boundary by\n"
                          "*tool_radius*, minus islands grown by it).\n\n" REGION_DOC ":param tool_radius: Tool radius (mm).\n"
                          ":returns: ``[[(x, y), ...], ...]``.")
        .method<frontier>("frontier($self, region, simplify_tol)\n--\n\nReturn a unioned, simplified snapshot of the current outer\n"
                          "boundary of the cleared set, clipped to the stock.\n\n" REGION_DOC
                          ":param simplify_tol: Tolerance in mm for polyline simplification.\n"
                          ":returns: ``[[(x, y), ...], ...]``.")
        .method<bites>("bites($self, region, step_over, tool_radius, simplify_tol)\n--\n\n"
                       "Return the bites: new material reachable by expanding the\n"
                       "frontier by *step_over*, inside the tool-centre envelope.\n\n" REGION_DOC
                       ":param step_over: Lateral step-over in mm.\n:param tool_radius: Tool radius (mm).\n"
                       ":param simplify_tol: Tolerance in mm for frontier simplification.\n"
                       ":returns: ``[[(x, y), ...], ...]``.")
        .method<cut_area>("cut_area($self, c1, c2, radius)\n--\n\nIncremental cut area when the tool moves from *c1* to *c2*.\n\n"
                          ":param c1: Previous centre ``(x, y)``.\n:param c2: Next centre ``(x, y)``.\n" RADIUS_DOC
                          ":returns: The fresh area in mm² (disk at *c2* minus disk at *c1* minus cleared).\n"
                          ":complexity: O(1) for a step asked again; otherwise the fragments near *c1*")
        .method<get_angular_engagement>("get_angular_engagement($self, center, radius)\n--\n\n"
                                        "Compute angular engagement by exact circle-polygon intersection.\n\n"
                                        ":param center: Query point ``(x, y)``.\n" RADIUS_DOC
                                        ":returns: The uncleared part of the disk as an angle in [0, 2π].")
        .method<signed_boundary_distance>("signed_boundary_distance($self, x, y)\n--\n\n"
                                          "Signed perpendicular distance to the nearest cleared boundary.\n\n"
                                          ":param x: Query point x (mm).\n:param y: Query point y (mm).\n"
                                          ":returns: Positive in uncut material, negative inside the cleared set.")
        .method<get_point_engagement>("get_point_engagement($self, center, radius)\n--\n\n"
                                      "Evaluate engagement at a point using the signed distance to this\n"
                                      "area's boundary.\n\n:param center: Query point ``(x, y)``.\n" RADIUS_DOC
                                      ":returns: ``(angle_rad, area, chord_depth)``.")
        .method<path_engagement>("path_engagement($self, path, radius)\n--\n\nEvaluate engagement along a polyline.\n\n"
                                 ":param path: Polyline ``[(x, y), ...]``.\n" RADIUS_DOC
                                 ":returns: One ``(angle, area, chord_depth)`` per point.");
}

}  // namespace

void fill_cleared_area(bind::Module& m) {
    bind::Class<Area> c("kelvane.ops.part.cleared_area.ClearedArea",
                        "ClearedArea(initial=None)\n--\n\nCreate an empty ClearedArea.\n\n"
                        ":param initial: Optional pre-seeded cleared polygons.");
    c.init<make_cleared_area>("ClearedArea(initial=None)")
        .slot_method<len_method>("__len__($self, /)\n--\n\nNumber of cleared fragments.")
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .unhashable();
    add_mutations(c);
    add_queries(c);
    c.finish(m, "ClearedArea");
}

}  // namespace kelvane::python::ops::part
