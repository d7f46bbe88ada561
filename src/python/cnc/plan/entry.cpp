// kelvane.cnc.plan.entry: the entry planner of one region.
#include "cnc/plan/entry.hpp"

#include "python/cnc/plan.hpp"
#include "python/fill.hpp"
#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
using ops::feature::arg;
using ops::feature::finite_polygon;
using ops::feature::finite_polygons_or_empty;

bind::Out plan_entry(const bind::Call& a) {
    ::kelvane::ops::feature::Region region;
    region.polygon = finite_polygon(a, 0);
    region.entry_pt = arg<bind::Pair>(a, 1);
    region.r_max = arg<double>(a, 2);
    core::EntryWorkplanOptions o;
    o.islands = finite_polygons_or_empty(a, 3);
    o.tool_radius = arg<double>(a, 4, 3.0);
    o.step_over = arg<double>(a, 5, 2.0);
    o.safe_z = arg<double>(a, 6, 2.0);
    o.target_z = arg<double>(a, 7, -5.0);
    o.plunge_pitch = arg<double>(a, 8, 1.0);
    o.safe_margin = arg<double>(a, 9, 1.0);
    o.angular_step = arg<double>(a, 10, 0.1);
    const std::size_t points = region.polygon.size() + ops::feature::total_points(o.islands);
    auto steps = ops::feature::released_if_large(points, [&] { return core::plan_entry(region, o, ""); });
    return new_step_list(bind::unwrap(std::move(steps)));
}

}  // namespace

void fill_entry(bind::Module& m) {
    m.def<plan_entry>(
        "plan_entry(region_polygon, entry_point, r_max, islands=None, tool_radius=3.0, step_over=2.0, safe_z=2.0, "
        "target_z=..., plunge_pitch=1.0, safe_margin=1.0, angular_step=0.1)\n--\n\n");
}

}  // namespace kelvane::python::cnc::plan
