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
        "area_tolerance=1.0, max_deflection_deg=30.0, finishing=False)\n--\n\n"
        "Plan the clearing of one face of a Part: the face's pocket is split into wide regions and the\n"
        "narrow passages between them; the largest region (and every region reached only across a\n"
        "passage too narrow for the tool) gets an entry from above, every region one adaptive-clearing\n"
        "step, each passage a slot or ramped toroidal-clear step, and, when asked, inner finishing\n"
        "profile steps close the plan.  Lengths are in mm in the part's x/y plane, z up; the part is\n"
        "only read.\n\n"
        ":param part: The Part whose face is planned (shared borrow).\n"
        ":param face_id: Name of the face (``''`` is the default face).\n"
        ":param tool_radius: Tool radius in mm.\n"
        ":param step_over: Radial engagement in mm (not a fraction of the tool).\n"
        ":param step_length: Forward step of the clearing and finishing walks in mm.\n"
        ":param target_z: Cutting depth in mm; ``...`` (Ellipsis, the default) means -5.0.\n"
        ":param safe_z: Clearance height in mm for lifted travel; also the plan's ``safe_z``.\n"
        ":param wall_margin: Distance kept from the walls by the clearing, in mm.\n"
        ":param safe_margin: Distance the entries keep from walls and islands, in mm.\n"
        ":param stock_to_leave: Material the finishing profiles leave on the walls, in mm.\n"
        ":param plunge_pitch: Depth per turn of a helical entry, in mm.\n"
        ":param angular_step: Angle between the points of circular entries, in radians.\n"
        ":param area_tolerance: Areas (mm²) at or below it count as nothing left to clear.\n"
        ":param max_deflection_deg: Largest steering angle of the clearing walk, in degrees.\n"
        ":param finishing: Add inner finishing profile steps at the end of the plan.\n"
        ":returns: A Plan whose steps run in order.");
}

}  // namespace kelvane::python::cnc::plan
