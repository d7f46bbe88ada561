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
    core::EntryWorkplanOptions options;
};

template <class Conv, class M>
auto option(std::string_view name, M core::EntryWorkplanOptions::*member) {
    return ops::feature::named_field<Conv>(name, &EntryArgs::options, member);
}

bind::Out plan_entry(const bind::Call& a) {
    using ::kelvane::ops::feature::Region;
    using O = core::EntryWorkplanOptions;
    const auto polygon = [](const bind::Call& call, EntryArgs& e) {
        e.region.polygon = finite_polygon(call, call.index_of("region_polygon"));
    };
    const auto islands = [](const bind::Call& call, EntryArgs& e) {
        e.options.islands = finite_polygons_or_empty(call, call.index_of("islands"));
    };
    EntryArgs e = bind::read_record<EntryArgs>(
        a, bind::custom_field<EntryArgs>("region_polygon", polygon),
        ops::feature::named_field<bind::PyPoint2D>("entry_point", &EntryArgs::region, &Region::entry_pt),
        ops::feature::named_field<double>("r_max", &EntryArgs::region, &Region::r_max),
        bind::custom_field<EntryArgs>("islands", islands), option<double>("tool_radius", &O::tool_radius),
        option<double>("step_over", &O::step_over), option<double>("safe_z", &O::safe_z),
        option<double>("target_z", &O::target_z), option<double>("plunge_pitch", &O::plunge_pitch),
        option<double>("safe_margin", &O::safe_margin), option<double>("angular_step", &O::angular_step));
    const Region& region = e.region;
    const core::EntryWorkplanOptions& o = e.options;
    const std::size_t points = region.polygon.size() + ops::feature::total_points(o.islands);
    auto steps = ops::feature::released_if_large(points, [&] { return core::plan_entry(region, o, ""); });
    return new_step_list(bind::unwrap(std::move(steps)));
}

}  // namespace

void fill_entry(bind::Module& m) {
    m.def<plan_entry>(
        "plan_entry(region_polygon, entry_point, r_max, islands=None, tool_radius=3.0, step_over=2.0, safe_z=2.0, "
        "target_z=..., plunge_pitch=1.0, safe_margin=1.0, angular_step=0.1)\n--\n\n"
        "Plan the entry into one region from above: a helix (followed by a spiral that opens the hole\n"
        "further when step_over > 0), a toroidal clear, or a ramp, whichever the region's size allows.\n"
        "Lengths in mm, z up.\n\n"
        ":param region_polygon: Outline of the region, ``(x, y)`` points in mm.\n"
        ":param entry_point: ``(x, y)`` centre of the entry (the region's largest inscribed circle).\n"
        ":param r_max: Radius in mm of the largest circle around entry_point inside the region.\n"
        ":param islands: Optional island outlines inside the region (None: no islands).\n"
        ":param tool_radius: Tool radius in mm (must be positive).\n"
        ":param step_over: Radial engagement of the spiral in mm; 0 leaves out the spiral.\n"
        ":param safe_z: Height in mm where the entry starts.\n"
        ":param target_z: Depth in mm where the entry ends; ``...`` (the default) means -5.0.\n"
        ":param plunge_pitch: Depth per helix turn in mm.\n"
        ":param safe_margin: Distance kept from the region's walls and islands in mm.\n"
        ":param angular_step: Angle between points of circular moves in radians.\n"
        ":returns: A list of one or two PlanSteps (face ``''``).");
}

}  // namespace kelvane::python::cnc::plan
