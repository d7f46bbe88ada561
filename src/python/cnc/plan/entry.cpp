// kelvane.cnc.plan.entry: the entry planner of one region.
#include "cnc/plan/entry.hpp"

#include "python/cnc/plan.hpp"
#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
using ops::feature::finite_polygon;
using ops::feature::finite_polygons_or_empty;

// The region and the options of one entry plan.
struct EntryArgs {
    ::kelvane::ops::feature::Region region;
    // Also holds the islands, which read_islands fills, while the outline goes into the region
    // above.
    core::EntryWorkplanOptions options;
};

// Writes through to the nested polygon, which the row names as region and then polygon. The
// argument's position is found from the row's name.
void read_polygon(const bind::Call& a, EntryArgs& e, const bind::Row<EntryArgs>& row) {
    e.region.polygon = finite_polygon(a, a.index_of(row.name));
}
// The islands land in the options and not in the region, so code that needs the whole outline has
// to look in both.
void read_islands(const bind::Call& a, EntryArgs& e, const bind::Row<EntryArgs>& row) {
    e.options.islands = finite_polygons_or_empty(a, a.index_of(row.name));
}

using ::kelvane::ops::feature::Region;
using O = core::EntryWorkplanOptions;
using ops::feature::named_row;

// Fixes the first step of the member path to EntryArgs::options, leaving each row to name the
// option, its default and its text.
template <class Conv, auto M>
constexpr bind::Row<EntryArgs> option(const char* name, const char* dflt, const char* doc) {
    return named_row<Conv, &EntryArgs::options, M>(name, dflt, doc);
}

// The region and the options, each read by name, its conversion errors naming the argument.
constexpr bind::Row<EntryArgs> k_entry_fields[] = {
    bind::row<void, &EntryArgs::region, &Region::polygon>("region_polygon", nullptr,
                                                          "Outline of the region, ``(x, y)`` points in mm.")
        .read_by(read_polygon),
    named_row<bind::PyPoint2D, &EntryArgs::region, &Region::entry_pt>(
        "entry_point", nullptr, "``(x, y)`` centre of the entry (the region's largest inscribed circle)."),
    named_row<double, &EntryArgs::region, &Region::r_max>(
        "r_max", nullptr, "Radius in mm of the largest circle around entry_point inside the region."),
    bind::row<void, &EntryArgs::options, &O::islands>("islands", "None",
                                                      "Optional island outlines inside the region (None: no islands).")
        .read_by(read_islands),
    option<double, &O::tool_radius>("tool_radius", "3.0", "Tool radius in mm (must be positive)."),
    option<double, &O::step_over>("step_over", "2.0", "Radial engagement of the spiral in mm; 0 leaves out the spiral."),
    option<double, &O::safe_z>("safe_z", "2.0", "Height in mm where the entry starts."),
    option<double, &O::target_z>("target_z", "...", "Depth in mm where the entry ends; ``...`` (the default) means -5.0."),
    option<double, &O::plunge_pitch>("plunge_pitch", "1.0", "Depth per helix turn in mm."),
    option<double, &O::safe_margin>("safe_margin", "1.0", "Distance kept from the region's walls and islands in mm."),
    option<double, &O::angular_step>("angular_step", "0.1", "Angle between points of circular moves in radians."),
};

// Holds no borrow, unlike plan_clearing: the outline, islands and options are copied into the
// record, so the planner works on values of its own.
bind::Out plan_entry(const bind::Call& a) {
    const EntryArgs e = bind::read_record(a, k_entry_fields);
    const Region& region = e.region;
    const core::EntryWorkplanOptions& o = e.options;
    // The work is measured in points of the outline and the islands together. An outline of 4
    // points with two islands of 10 gives 24, and this number decides whether the interpreter lock
    // is released.
    const std::size_t points = region.polygon.size() + ops::feature::total_points(o.islands);
    // The steps get an empty face id, since this call is given a region and not a face of a part.
    // The options go to the planner directly, so its result carries any failure.
    auto steps = ops::feature::released_if_large(points, [&] { return core::plan_entry(region, o, ""); });
    // Opened after the lambda has returned, with the interpreter lock held, so that a failure can
    // be raised in Python. The steps are then moved into a list without cloning their specs.
    return new_step_list(bind::unwrap(std::move(steps)));
}

}  // namespace

// The docstring is built from k_entry_fields, the table plan_entry reads its arguments by, so
// names and defaults agree in both.
void fill_entry(bind::Module& m) {
    m.def<plan_entry>(
        bind::Door("plan_entry")
            .fields(k_entry_fields)
            .summary("Plan the entry into one region from above: a helix (followed by a spiral that opens the hole\n"
                     "further when step_over > 0), a toroidal clear, or a ramp, whichever the region's size allows.\n"
                     "Lengths in mm, z up.")
            .closing(":returns: A list of one or two PlanSteps (face ``''``).")
            .text());
}

}  // namespace kelvane::python::cnc::plan
