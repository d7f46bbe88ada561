// kelvane.cnc.plan.clearing: the clearing planner of one face of a Part.
#include "cnc/plan/clearing.hpp"

#include "python/ops/feature/arguments.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
using Options = core::ClearingOptions;

// One option read by name, its ValueError or OverflowError naming the argument as the feature finders' do.
template <class M>
auto option(std::string_view name, M Options::*member) {
    return ops::feature::named_field<M>(name, member);
}

bind::Out plan_clearing(const bind::Call& a) {
    const ops::part::PartRead part = a.get<ops::part::PartArg>(0);
    const std::string face_id = a.get<std::string>(1, std::string());
    const Options o = bind::read_record<Options>(
        a, option("tool_radius", &Options::tool_radius), option("step_over", &Options::step_over),
        option("step_length", &Options::step_length), option("target_z", &Options::target_z),
        option("safe_z", &Options::safe_z), option("wall_margin", &Options::wall_margin),
        option("safe_margin", &Options::safe_margin), option("stock_to_leave", &Options::stock_to_leave),
        option("plunge_pitch", &Options::plunge_pitch), option("angular_step", &Options::angular_step),
        option("area_tolerance", &Options::area_tolerance), option("max_deflection_deg", &Options::max_deflection_deg),
        option("finishing", &Options::finishing));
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
