// kelvane.ops.part.cleared_area: the cleared-area tracker.
//
// Each method converts its arguments in order, then borrows the tracker (shared for the queries,
// exclusive for the mutations) and the region for the call.  Work over about 2,048 points or more runs
// with the interpreter lock released; the borrows stay held across it.
#include "ops/part/cleared_area.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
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

// Sums vertex counts over the rings, giving 0 for an empty list. The result is only a measure of
// work for run, so overlapping or repeated rings are simply counted again.
std::size_t points_of(const std::vector<::kelvane::geo::Polygon>& rings) {
    std::size_t n = 0;
    for (const auto& r : rings) n += r.size();
    return n;
}
// A 4-point boundary with two 4-point islands counts as 12.
std::size_t points_of(const Region& r) { return r.boundary.size() + points_of(r.islands); }

// Callers take their borrows before this call and build Python objects after it, because f may run
// without the interpreter lock and so must touch only C++ data. Both branches return what f
// returns, which lets the same helper serve void mutations and queries with a result.
template <class F>
auto run(std::size_t points, F&& f) {
    // The limit is inclusive: 2,047 points run under the lock, 2,048 release it.
    if (points >= k_long_work_points) return bind::without_gil(f);
    return f();
}

// Creates Python objects, so it needs the interpreter lock and has to stay outside any callable
// given to run. Python callers unpack the tuple by position, so the order angle, area, chord depth
// is part of the interface.
bind::Ref engagement_tuple(const ::kelvane::geo::algo::engagement::Engagement& e) {
    return bind::tuple_of(e.angle_rad, e.area, e.chord_depth);
}

// The parameters of the constructor and the methods, each door taking its own rows.  The region is
// borrowed for the call.
struct AreaCall {
    // Optional, so that an omitted argument can be told from an empty list; make_cleared_area
    // takes a different path for each.
    std::optional<std::vector<::kelvane::geo::Polygon>> initial;
    std::vector<::kelvane::geo::Polygon> polygons;
    // Plain C++ copies of the arguments, which is what allows the work to read them while the
    // interpreter lock is released.
    std::vector<::kelvane::geo::Point2> path;
    ::kelvane::geo::Point2 prev, next, c1, c2, center;
    // A field whose row is not read for a call keeps its zero, so a method must use only the
    // fields its own table names.
    double radius = 0, tol = 0, inset_distance = 0, tool_radius = 0, simplify_tol = 0, step_over = 0, x = 0, y = 0;
    std::uint64_t threshold = 0;
    // In the order x_min, y_min, x_max, y_max, which query_window passes on by index.
    std::array<double, 4> bbox{};
    // Filled by read_region and empty otherwise, so only methods whose table includes k_region may
    // dereference it. The borrow lasts as long as this struct, which must therefore be a named
    // local that outlives the work using the region.
    std::optional<RegionArg> region;
};

// The borrow is constructed in place inside the optional, looked up under the row's own name. This
// reader exists because the value to keep is a borrow of the Python object and not a converted
// copy.
void read_region(const bind::Call& a, AreaCall& c, const bind::Row<AreaCall>& row) {
    c.region.emplace(a.get<RegionArg>(row.name));
}

using bind::arg_row;
using Rows = std::span<const bind::Row<AreaCall>>;

// The default text None goes with the optional field: leaving the argument out leaves initial
// unset.
constexpr auto k_initial = arg_row<Rings, &AreaCall::initial>("initial", "None", "Optional pre-seeded cleared polygons.");
constexpr auto k_polygons = arg_row<Rings, &AreaCall::polygons>("polygons", nullptr, "Polygons, each ``[(x, y), ...]``.");
// Wording 1 is path_engagement's.
constexpr auto k_path = arg_row<Points, &AreaCall::path>("path", nullptr,
                                                         "Polyline ``[(x, y), ...]``; fewer than 2 points add nothing.")
                            .param_text("Polyline ``[(x, y), ...]``.", 1);
// One row shared by the path, segment, cut-area and disk tables, so an edit to its text shows up
// in the docstrings of all the methods using them.
constexpr auto k_radius = arg_row<double, &AreaCall::radius>("radius", nullptr, "Disk radius (mm).");
constexpr auto k_prev = arg_row<Point, &AreaCall::prev>("prev", nullptr, "Start point ``(x, y)`` of the segment.");
constexpr auto k_next = arg_row<Point, &AreaCall::next>("next", nullptr, "End point ``(x, y)`` of the segment.");
// The value type is void because no converter applies here; read_by hands the whole job to
// read_region.
constexpr auto k_region = arg_row<void, &AreaCall::region>("region", nullptr,
                                                           "StockRegion defining the boundary and islands.")
                              .read_by(read_region);
constexpr auto k_tol = arg_row<double, &AreaCall::tol>("tol", nullptr, "Vertex simplification tolerance in mm.");
// Read as an unsigned 64-bit integer and cast to std::size_t where the core is called.
constexpr auto k_threshold = arg_row<std::uint64_t, &AreaCall::threshold>("threshold", nullptr,
                                                                          "Vertex count (a non-negative int).");
constexpr auto k_bbox = arg_row<bind::StrictQuad, &AreaCall::bbox>("bbox", nullptr,
                                                                   "Bounding box ``(x_min, y_min, x_max, y_max)``.");
constexpr auto k_inset = arg_row<double, &AreaCall::inset_distance>("inset_distance", nullptr,
                                                                    "Inset of the actionable zone in mm.");
constexpr auto k_tool_radius = arg_row<double, &AreaCall::tool_radius>("tool_radius", nullptr, "Tool radius (mm).");
// Wording 1 is bites'.
constexpr auto k_simplify_tol =
    arg_row<double, &AreaCall::simplify_tol>("simplify_tol", nullptr, "Tolerance in mm for polyline simplification.")
        .param_text("Tolerance in mm for frontier simplification.", 1);
constexpr auto k_step_over = arg_row<double, &AreaCall::step_over>("step_over", nullptr, "Lateral step-over in mm.");
constexpr auto k_c1 = arg_row<Point, &AreaCall::c1>("c1", nullptr, "Previous centre ``(x, y)``.");
constexpr auto k_c2 = arg_row<Point, &AreaCall::c2>("c2", nullptr, "Next centre ``(x, y)``.");
constexpr auto k_center = arg_row<Point, &AreaCall::center>("center", nullptr, "Query point ``(x, y)``.");
constexpr auto k_x = arg_row<double, &AreaCall::x>("x", nullptr, "Query point x (mm).");
constexpr auto k_y = arg_row<double, &AreaCall::y>("y", nullptr, "Query point y (mm).");

// These tables feed both the argument reader and the docstring builder. Their order is the
// parameter order Python callers see, so moving a row changes what positional arguments mean.
constexpr bind::Row<AreaCall> k_init_fields[] = {k_initial};
constexpr bind::Row<AreaCall> k_polygons_fields[] = {k_polygons};
// Serves expand and path_engagement. The two differ only in the text for path, since the note
// about fewer than 2 points adding nothing applies to the sweep alone; path_engagement picks the
// other text with wording 1.
constexpr bind::Row<AreaCall> k_path_fields[] = {k_path, k_radius};
constexpr bind::Row<AreaCall> k_segment_fields[] = {k_prev, k_next, k_radius};
constexpr bind::Row<AreaCall> k_region_fields[] = {k_region};
// compact_if_needed documents just the first two rows, through a count of 2, so threshold has to
// stay last.
constexpr bind::Row<AreaCall> k_compact_fields[] = {k_region, k_tol, k_threshold};  // threshold: the second form
constexpr bind::Row<AreaCall> k_bbox_fields[] = {k_bbox};
constexpr bind::Row<AreaCall> k_actionable_fields[] = {k_region, k_inset};
constexpr bind::Row<AreaCall> k_envelope_fields[] = {k_region, k_tool_radius};
constexpr bind::Row<AreaCall> k_frontier_fields[] = {k_region, k_simplify_tol};
constexpr bind::Row<AreaCall> k_bites_fields[] = {k_region, k_step_over, k_tool_radius, k_simplify_tol};
constexpr bind::Row<AreaCall> k_cut_area_fields[] = {k_c1, k_c2, k_radius};
constexpr bind::Row<AreaCall> k_disk_fields[] = {k_center, k_radius};
constexpr bind::Row<AreaCall> k_xy_fields[] = {k_x, k_y};

// The arguments of a call, in its own parameter order (a table holds rows for several doors).
AreaCall args(const bind::Call& a, Rows rows) { return bind::read_record(a, rows); }

// An explicit empty list still goes through with_fragments; only an unset initial gives the
// default tracker. The seeding is done with the interpreter lock held, whatever the size of the
// input.
Area make_cleared_area(PyTypeObject*, const bind::Call& a) {
    AreaCall c = args(a, k_init_fields);
    if (c.initial) return Area::with_fragments(*c.initial);
    return Area();
}

// ---- mutations ---------------------------------------------------------------------------------

bind::Out cut(const bind::Call& a) {
    // Arguments are converted before the exclusive borrow is taken. Reading a Python sequence can
    // run Python code, and if that code used this same tracker it would run into a borrow already
    // held.
    const AreaCall c = args(a, k_polygons_fields);
    bind::Exclusive<Area> self(a.self);
    // The estimate adds stored and incoming vertices, since the union involves both: 1,500 stored
    // and 600 new make 2,100, enough to release the lock.
    run(self->point_count() + points_of(c.polygons), [&] { self->cut(c.polygons); });
    return bind::none();
}

bind::Out cut_fast(const bind::Call& a) {
    const AreaCall c = args(a, k_polygons_fields);
    bind::Exclusive<Area> self(a.self);
    // run returns the new rings as C++ data, and they become a Python list only on the way out of
    // this function, after the lock has been taken back.
    return run(self->point_count() + points_of(c.polygons), [&] { return self->cut_fast(c.polygons); });
}

bind::Out expand(const bind::Call& a) {
    const AreaCall c = args(a, k_path_fields);
    bind::Exclusive<Area> self(a.self);
    // Each path vertex is weighted as 64 points, so a long path counts as long work even on an
    // empty tracker: 32 vertices give 2,048 and release the lock, while 31 give 1,984 and need 64
    // stored points to reach the limit.
    run(self->point_count() + c.path.size() * 64, [&] { self->expand(c.path, c.radius); });
    return bind::none();
}

bind::Out expand_step(const bind::Call& a) {
    const AreaCall c = args(a, k_segment_fields);
    bind::Exclusive<Area> self(a.self);
    // A single segment adds nothing to the estimate, so the stored points alone decide whether the
    // lock is released.
    run(self->point_count(), [&] { self->expand_step(c.prev, c.next, c.radius); });
    return bind::none();
}

bind::Out begin_batch(const bind::Call& a) {
    // The borrow is a temporary that ends with this statement, so it is not held between the calls
    // that make up a batch. Other methods can use the tracker while a batch is open.
    bind::Exclusive<Area>(a.self)->begin_batch();
    return bind::none();
}

bind::Out expand_batched(const bind::Call& a) {
    const AreaCall c = args(a, k_segment_fields);
    // The core reports a missing batch through its return value, and unwrap turns that into the
    // Python exception. Queuing does no union, so the call does not go through run.
    bind::unwrap(bind::Exclusive<Area>(a.self)->expand_batched(c.prev, c.next, c.radius));
    return bind::none();
}

bind::Out commit_batch(const bind::Call& a) {
    bind::Exclusive<Area> self(a.self);
    // The size of the queued path is read before run starts the commit, while the batch is still
    // there to be measured. With 20 queued vertices and 768 stored points the estimate is 1,280 +
    // 768 = 2,048, which releases the lock.
    run(self->point_count() + self->batch_path().size() * 64, [&] { self->commit_batch(); });
    return bind::none();
}

bind::Out commit_batch_local(const bind::Call& a) {
    bind::Exclusive<Area> self(a.self);
    // The estimate still counts the whole tracker although only nearby fragments are merged. A
    // small local commit on a large tracker therefore releases the lock too.
    run(self->point_count() + self->batch_path().size() * 64, [&] { self->commit_batch_local(); });
    return bind::none();
}

bind::Out compact_if_needed(const bind::Call& a) {
    const AreaCall c = args(a, k_compact_fields);
    // The first dereference opens the optional and the second the borrow. The reference stays
    // valid because c, which owns the borrow, lives to the end of the function.
    const Region& region = **c.region;
    bind::Exclusive<Area> self(a.self);
    // Region vertices are added to the estimate because the boundary and islands take part in the
    // compaction. c.threshold is not used in this form.
    run(self->point_count() + points_of(region), [&] { self->compact_if_needed(region, c.tol); });
    return bind::none();
}

bind::Out compact_if_needed_threshold(const bind::Call& a) {
    const AreaCall c = args(a, k_compact_fields);
    const Region& region = **c.region;
    bind::Exclusive<Area> self(a.self);
    // Differs from compact_if_needed only in handing the caller's threshold to the core; the
    // borrows and the estimate are the same.
    run(self->point_count() + points_of(region),
        [&] { self->compact_if_needed_threshold(region, static_cast<std::size_t>(c.threshold), c.tol); });
    return bind::none();
}

// ---- queries -----------------------------------------------------------------------------------

bind::Out is_empty(const bind::Call& a) { return bind::Shared<Area>(a.self)->is_empty(); }

// The result is turned into a Python value within the return expression, before the temporary
// borrow ends, so the fragments cannot change while they are being converted.
bind::Out fragments(const bind::Call& a) { return bind::Shared<Area>(a.self)->fragments(); }

bind::Out total_area(const bind::Call& a) { return bind::Shared<Area>(a.self)->total_area(); }

bind::Out query_window(const bind::Call& a) {
    const auto q = args(a, k_bbox_fields).bbox;
    // Must stay alive until the list is complete, because the query returns pointers to rings and
    // not copies of them.
    const bind::Shared<Area> self(a.self);
    const auto found = self->query_window({q[0], q[1], q[2], q[3]});
    bind::Ref out = bind::own(PyList_New(0));
    // PyList_Append takes its own reference, so the temporary made by to_py can drop its one
    // straight after. If an append fails, check_status leaves the loop and out releases the
    // partial list. With no rings found the result is an empty list.
    for (const ::kelvane::geo::Polygon* ring : found) bind::check_status(PyList_Append(out.get(), bind::to_py(*ring).get()));
    return out;
}

// A query of the tracker over a stock region, its further arguments read by Fields: the tracker and the
// region borrowed for the call, the lock released for long work, counted over the region and, unless
// the query reads the region alone, the fragments.
template <const auto& Fields, auto Query, bool region_alone = false>
bind::Out region_query(const bind::Call& a) {
    // The table is a template argument, so reading and documenting a query use the same rows;
    // query_row passes it to both.
    const AreaCall c = args(a, Fields);
    const Region& region = **c.region;
    const bind::Shared<Area> self(a.self);
    // When region_alone is set the tracker's size is ignored: with 12 region points the query
    // keeps the lock even if the tracker holds 3,000. Query runs inside run, so it must return C++
    // data, which is converted to Python afterwards.
    return run((region_alone ? 0 : self->point_count()) + points_of(region), [&] { return Query(*self, region, c); });
}

bind::Out cut_area(const bind::Call& a) {
    const AreaCall c = args(a, k_cut_area_fields);
    // Runs under the interpreter lock whatever the tracker's size. The two centres have the same
    // type, so swapping them would compile yet measure the opposite move.
    return bind::Shared<Area>(a.self)->cut_area(c.c1, c.c2, c.radius);
}

bind::Out get_angular_engagement(const bind::Call& a) {
    const AreaCall c = args(a, k_disk_fields);
    return bind::Shared<Area>(a.self)->get_angular_engagement(c.center, c.radius);
}

bind::Out signed_boundary_distance(const bind::Call& a) {
    const AreaCall c = args(a, k_xy_fields);
    // The two scalars are joined into one point here; this is the one query that takes its
    // position as separate x and y arguments.
    return bind::Shared<Area>(a.self)->signed_boundary_distance({c.x, c.y});
}

bind::Out get_point_engagement(const bind::Call& a) {
    const AreaCall c = args(a, k_disk_fields);
    // The tuple is built under the interpreter lock, as this query does not go through run.
    return engagement_tuple(bind::Shared<Area>(a.self)->get_point_engagement(c.center, c.radius));
}

bind::Out path_engagement(const bind::Call& a) {
    const AreaCall c = args(a, k_path_fields);
    const bind::Shared<Area> self(a.self);
    // Path vertices count once here, not 64 times as in expand: 1,000 path points and 1,048 stored
    // ones are needed to reach the limit. The values are collected as plain structs first, and the
    // tuples follow once the lock is held again.
    const auto values = run(c.path.size() + self->point_count(), [&] { return self->path_engagement(c.path, c.radius); });
    // Created at full length with its slots still null, so the list must not be handed out before
    // the loop has filled them.
    bind::Ref out = bind::own(PyList_New(static_cast<Py_ssize_t>(values.size())));
    // PyList_SET_ITEM takes over the reference, hence the release on each tuple. If a tuple cannot
    // be built midway, out frees the list, and CPython accepts null slots when it does so.
    for (std::size_t i = 0; i < values.size(); ++i)
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), engagement_tuple(values[i]).release());
    return out;
}

bind::Out len_method(const bind::Call& a) {
    // Backs the explicitly registered __len__, whereas the built-in len() reaches the tracker
    // through len_slot. Both read the same count and should stay in step.
    return static_cast<std::uint64_t>(bind::Shared<Area>(a.self)->len());
}

// A length slot reports an error by returning -1, so that is what guard gives back after an
// exception. An empty tracker has length 0 and is therefore false in a Python condition.
Py_ssize_t len_slot(PyObject* self) {
    return bind::guard([&]() -> Py_ssize_t { return static_cast<Py_ssize_t>(bind::Shared<Area>(self)->len()); },
                       Py_ssize_t{-1});
}

PyObject* repr_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        // Three stored fragments print as ClearedArea(3 fragments). The borrow lasts only while
        // the text is put together.
        const std::string text = "ClearedArea(" + std::to_string(bind::Shared<Area>(self)->len()) + " fragments)";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

// The docstring of a method taking `rows` (or their first `count`, in `wording`) after its receiver.
struct MethodText {
    // The tables below fill this struct with designated initializers, which C++ requires in
    // declaration order: summary, closing, after, wording, count. A null closing or after is left
    // out of the docstring, and the default count, the largest std::size_t, stands for all rows.
    const char* summary;
    const char* closing = nullptr;
    const char* after = nullptr;
    std::size_t wording = 0;
    std::size_t count = static_cast<std::size_t>(-1);
};
// Puts $self first, then the selected rows. For compact_if_needed a count of 2 over three rows
// gives the parameters region and tol.
const char* method_doc(const char* name, Rows rows, const MethodText& t) {
    bind::Door d(name);
    d.param({"$self"}).wording(t.wording).fields(rows, 0, t.count).summary(t.summary);
    if (t.closing) d.closing(t.closing);
    if (t.after) d.after(t.after);
    // The Door is a local, so callers rely on the returned text outliving it.
    return d.text();
}

constexpr const char* k_rings_returned = ":returns: ``[[(x, y), ...], ...]``.";
constexpr const char* k_area_returned = ":returns: Area in mm².";
// Shared by both commit methods, which end the batch in the same way.
constexpr const char* k_batch_closed =
    "After this call the batch is closed (the caller may start a new\none with ``begin_batch``).";

// Each docstring should be built from the table its method body reads, or the documented
// parameters and the accepted ones drift apart. The two commit methods pass an empty table because
// they take nothing beyond the receiver.
void add_mutations(bind::Class<Area>& c) {
    c.method<cut>(method_doc(
            "cut", k_polygons_fields,
            {.summary = "Add pre-computed polygons to the cleared set.\n\n"
                        "The polygons are united with every stored fragment.",
             .closing = ":complexity: one union of all fragments"}))
        .method<cut_fast>(method_doc(
            "cut_fast", k_polygons_fields,
            {.summary = "Add polygons, returning only the newly-added portion.\n\n"
                        "The new portion is merged with the fragments near it only.",
             .closing = ":returns: The polygons minus what was already cleared, ``[[(x, y), ...], ...]``."}))
        .method<expand>(method_doc(
            "expand", k_path_fields,
            {.summary = "Sweep a disk along a polyline, adding the swept area to the\ncleared set."}))
        .method<expand_step>(method_doc(
            "expand_step", k_segment_fields,
            {.summary = "Expand the cleared area by sweeping a disk of *radius* along a\nsingle segment."}))
        .method<begin_batch>("begin_batch($self)\n--\n\nBegin buffering single-segment expansions.\n\n"
                             "Queued segments form one polyline, swept and merged by the next commit.\n"
                             "Calling this while a batch is already active is a no-op.")
        .method<expand_batched>(method_doc(
            "expand_batched", k_segment_fields,
            {.summary = "Queue a single-segment expansion into the current batch.\n\n"
                        "``begin_batch`` must be called first: without an open batch this raises\n"
                        "RuntimeError and queues nothing."}))
        .method<commit_batch>(method_doc(
            "commit_batch", {},
            {.summary = "Union all buffered sweeps with stored fragments in a single pass,\n"
                        "as one polyline swept by the batch radius.",
             .after = k_batch_closed}))
        .method<commit_batch_local>(method_doc(
            "commit_batch_local", {},
            {.summary = "Union only the buffered sweeps with nearby overlapping fragments,\n"
                        "found through the spatial grid; distant fragments stay as they are.",
             .after = k_batch_closed}))
        .method<compact_if_needed>(method_doc(
            "compact_if_needed", k_compact_fields,
            {.summary = "Compact fragments if total vertex count exceeds the default\n"
                        "threshold (75), replacing them by the simplified frontier.",
             .count = 2}))
        .method<compact_if_needed_threshold>(method_doc(
            "compact_if_needed_threshold", k_compact_fields,
            {.summary = "Compact with an explicit vertex-count threshold.\n\n"
                        "Compaction starts when the total equals the threshold."}));
}

// The queries over a stock region, in the order the class lists them: each row's body and docstring.
struct RegionQuery {
    // A function pointer, because the method body is a template argument of Class::method and a
    // loop over rows cannot supply one at run time. The row keeps the pieces of the docstring and
    // add_queries assembles the text.
    bind::Class<Area>& (*add)(bind::Class<Area>& c, const char* doc);
    const char* name;
    Rows fields;
    MethodText text;
};

// Wraps the registration of one body in a plain function, so that instances for different bodies
// share a signature and fit the add pointer.
template <bind::Body F>
bind::Class<Area>& add_method(bind::Class<Area>& c, const char* doc) {
    return c.method<F>(doc);
}

template <const auto& Fields, auto Query, bool region_alone = false>
constexpr RegionQuery query_row(const char* name, const MethodText& text) {
    // Instantiates region_query for this table and query and stores the address of its registering
    // function. Since Fields also goes into the row, the docstring lists the same parameters the
    // body reads.
    return {&add_method<&region_query<Fields, Query, region_alone>>, name, Fields, text};
}

using QueryArgs = const AreaCall&;

// Each lambda only forwards to the core, passing on the extra arguments it needs from the call
// record. envelope alone sets region_alone, as the tool-centre envelope depends on the stock and
// the tool radius and not on what has been cleared.
constexpr RegionQuery k_region_queries[] = {
    query_row<k_region_fields, [](const Area& s, const Region& r, QueryArgs) { return s.remaining(r); }>(
        "remaining", {.summary = "Subtract cleared fragments from the stock, returning the uncut\n"
                                 "regions (rings under 0.01 mm² dropped).",
                      .closing = k_rings_returned}),
    query_row<k_region_fields, [](const Area& s, const Region& r, QueryArgs) { return s.remaining_area(r); }>(
        "remaining_area", {.summary = "Remaining uncut area (boundary minus islands minus cleared\n"
                                      "fragments), cached until the next change.",
                           .closing = k_area_returned}),
    query_row<k_actionable_fields,
              [](const Area& s, const Region& r, QueryArgs c) { return s.actionable_remaining(r, c.inset_distance); }>(
        "actionable_remaining",
        {.summary = "Uncleared area **inside the actionable zone** of the pocket.\n\n"
                    "The zone is the boundary inset by *inset_distance* minus the islands grown\n"
                    "by it.  *inset_distance* is typically the stepper's step length, so that\n"
                    "wall-band slivers thinner than it do not gate convergence.",
         .closing = k_area_returned}),
    query_row<k_envelope_fields,
              [](const Area& s, const Region& r, QueryArgs c) { return s.envelope(r, c.tool_radius); }, true>(
        "envelope", {.summary = "The tool-centre envelope (inset of boundary by\n"
                                "*tool_radius*, minus islands grown by it).",
                     .closing = k_rings_returned}),
    query_row<k_frontier_fields,
              [](const Area& s, const Region& r, QueryArgs c) { return s.frontier(r, c.simplify_tol); }>(
        "frontier", {.summary = "Return a unioned, simplified snapshot of the current outer\n"
                                "boundary of the cleared set, clipped to the stock.",
                     .closing = k_rings_returned}),
    query_row<k_bites_fields, [](const Area& s, const Region& r, QueryArgs c) {
        // All three numbers are doubles, so a mistaken order would compile unnoticed. The order
        // here matches the rows of k_bites_fields, and wording 1 below selects the frontier text
        // for simplify_tol.
        return s.bites(r, c.step_over, c.tool_radius, c.simplify_tol);
    }>("bites", {.summary = "Return the bites: new material reachable by expanding the\n"
                            "frontier by *step_over*, inside the tool-centre envelope.",
                 .closing = k_rings_returned,
                 .wording = 1}),
};

void add_queries(bind::Class<Area>& c) {
    c.method<is_empty>("is_empty($self)\n--\n\nTrue when no fragments have been recorded.")
        .method<fragments>("fragments($self)\n--\n\nReturn the union of all polygons currently tracked as cleared.\n\n"
                           ":returns: The fragments in stored order, ``[[(x, y), ...], ...]``.")
        .method<total_area>("total_area($self)\n--\n\nTotal cleared area.\n\n"
                            ":returns: Sum of the signed fragment areas in mm², at least 0.")
        .method<query_window>(method_doc(
            "query_window", k_bbox_fields,
            {.summary = "Return fragments whose bounding box overlaps the query window.\n\n"
                        "The test is cell-granular: fragments sharing a grid cell with the window\n"
                        "are returned too.",
             .closing = ":returns: Copies of the fragments found, in stored order.\n"
                        ":complexity: O(cells + k) for k fragments found"}));
    // Adding a row to the table is enough to register another region query. The loop's position
    // places these queries after query_window and before cut_area in the class.
    for (const RegionQuery& q : k_region_queries) q.add(c, method_doc(q.name, q.fields, q.text));
    c.method<cut_area>(method_doc(
         "cut_area", k_cut_area_fields,
         {.summary = "Incremental cut area when the tool moves from *c1* to *c2*.",
          .closing = ":returns: The fresh area in mm² (disk at *c2* minus disk at *c1* minus cleared).\n"
                     ":complexity: O(1) for a step asked again; otherwise the fragments near *c1*"}))
        .method<get_angular_engagement>(method_doc(
            "get_angular_engagement", k_disk_fields,
            {.summary = "Compute angular engagement by exact circle-polygon intersection.",
             .closing = ":returns: The uncleared part of the disk as an angle in [0, 2π]."}))
        .method<signed_boundary_distance>(method_doc(
            "signed_boundary_distance", k_xy_fields,
            {.summary = "Signed perpendicular distance to the nearest cleared boundary.",
             .closing = ":returns: Positive in uncut material, negative inside the cleared set."}))
        .method<get_point_engagement>(method_doc(
            "get_point_engagement", k_disk_fields,
            {.summary = "Evaluate engagement at a point using the signed distance to this\narea's boundary.",
             .closing = ":returns: ``(angle_rad, area, chord_depth)``."}))
        .method<path_engagement>(method_doc(
            "path_engagement", k_path_fields,
            {.summary = "Evaluate engagement along a polyline.",
             .closing = ":returns: One ``(angle, area, chord_depth)`` per point.",
             .wording = 1}));
}

}  // namespace

void fill_cleared_area(bind::Module& m) {
    // No $self is added here, so the signature reads as a constructor call. The same text serves
    // as the docstring of the class and of its initializer.
    const char* doc = bind::Door("ClearedArea").fields(k_init_fields).summary("Create an empty ClearedArea.").text();
    bind::Class<Area> c("kelvane.ops.part.cleared_area.ClearedArea", doc);
    c.init<make_cleared_area>(doc)
        .slot_method<len_method>("__len__($self, /)\n--\n\nNumber of cleared fragments.")
        .slot(Py_sq_length, reinterpret_cast<void*>(&len_slot))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot))
        .unhashable();
    // Both groups have to be registered before finish, which puts the class into the module.
    add_mutations(c);
    add_queries(c);
    c.finish(m, "ClearedArea");
}

}  // namespace kelvane::python::ops::part
