// kelvane.cnc.plan.clearing: the clearing planner of one face of a Part.
#include "cnc/plan/clearing.hpp"

#include "python/fill.hpp"
#include "python/ops/feature/arguments.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
using ops::feature::arg;

bind::Out plan_clearing(const bind::Call& a) {
    const ops::part::PartRead part = a.get<ops::part::PartArg>(0);
    const std::string face_id = a.get<std::string>(1, std::string());
    core::ClearingOptions o;
    o.tool_radius = arg<double>(a, 2, 3.0);
    o.step_over = arg<double>(a, 3, 2.0);
    o.step_length = arg<double>(a, 4, 0.6);
    o.target_z = arg<double>(a, 5, -5.0);
    o.safe_z = arg<double>(a, 6, 2.0);
    o.wall_margin = arg<double>(a, 7, 0.0);
    o.safe_margin = arg<double>(a, 8, 1.0);
    o.stock_to_leave = arg<double>(a, 9, 0.0);
    o.plunge_pitch = arg<double>(a, 10, 1.0);
    o.angular_step = arg<double>(a, 11, 0.1);
    o.area_tolerance = arg<double>(a, 12, 1.0);
    o.max_deflection_deg = arg<double>(a, 13, 30.0);
    o.finishing = a.get<bool>(14, false);
    bind::unwrap(core::check_clearing_options(o));
    // The shared borrow holds the part while the lock is released.  Long work is the face's points or the
    // samples of its pocket analysis (a small spiky outline takes seconds).
    const auto* face = part->face(face_id);
    const std::size_t work =
        face ? ops::feature::pocket_analysis_work(face->stock_region.boundary, face->stock_region.islands, o.tool_radius) : 0;
    auto plan = ops::feature::released_if_large(work, [&] { return core::plan_clearing(*part, face_id, o); });
    return bind::wrap(bind::unwrap(std::move(plan)));
}

}  // namespace

void fill_clearing(bind::Module& m) {
    m.def<plan_clearing>(
        "plan_clearing(part, face_id='', tool_radius=3.0, step_over=2.0, step_length=0.6, target_z=..., "
        "safe_z=2.0, wall_margin=0.0, safe_margin=1.0, stock_to_leave=0.0, plunge_pitch=1.0, angular_step=0.1, "
        "area_tolerance=1.0, max_deflection_deg=30.0, finishing=False)\n--\n\n");
}

}  // namespace kelvane::python::cnc::plan
