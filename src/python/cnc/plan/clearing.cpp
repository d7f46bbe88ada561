// kelvane.cnc.plan.clearing: the clearing planner of one face of a Part.
#include "cnc/plan/clearing.hpp"

#include <optional>
#include <string>

#include "python/ops/feature/arguments.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
using Options = core::ClearingOptions;

// The call: the part (borrowed for the call), the face and the options.
struct ClearingCall {
    // Optional because the record starts out empty and read_part fills this in later. Once set,
    // the borrow lives as long as the record, which is what keeps the part readable for the whole
    // call.
    std::optional<ops::part::PartRead> part;
    std::string face_id;
    Options options;
};

// A custom reader is needed because the field is a borrow to be set up, not a value to be
// assigned. The argument is fetched by the row's name.
void read_part(const bind::Call& a, ClearingCall& c, const bind::Row<ClearingCall>& row) {
    c.part.emplace(a.get<ops::part::PartArg>(row.name));
}

// Builds a row for a member nested one level down: first ClearingCall::options, then the option M.
// Conv chooses the conversion of the Python value, so the rows below need to state just the
// option, its default and its text.
template <class Conv, auto M>
constexpr bind::Row<ClearingCall> option_row(const char* name, const char* dflt, const char* doc) {
    return ops::feature::named_row<Conv, &ClearingCall::options, M>(name, dflt, doc);
}

// The options are each read by name, their ValueError or OverflowError naming the argument as the
// feature finders' do.
constexpr bind::Row<ClearingCall> k_fields[] = {
    bind::arg_row<void, &ClearingCall::part>("part", nullptr, "The Part whose face is planned (shared borrow).")
        .read_by(read_part),
    bind::arg_row<std::string, &ClearingCall::face_id>("face_id", "''", "Name of the face (``''`` is the default face)."),
    option_row<double, &Options::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
    option_row<double, &Options::step_over>("step_over", "2.0",
        "Radial engagement in mm (not a fraction of the tool)."),
    option_row<double, &Options::step_length>("step_length", "0.6",
        "Forward step of the clearing and finishing walks in mm."),
    option_row<double, &Options::target_z>("target_z", "...",
        "Cutting depth in mm; ``...`` (Ellipsis, the default) means -5.0."),
    option_row<double, &Options::safe_z>("safe_z", "2.0",
        "Clearance height in mm for lifted travel; also the plan's ``safe_z``."),
    option_row<double, &Options::wall_margin>("wall_margin", "0.0",
        "Distance kept from the walls by the clearing, in mm."),
    option_row<double, &Options::safe_margin>("safe_margin", "1.0",
        "Distance the entries keep from walls and islands, in mm."),
    option_row<double, &Options::stock_to_leave>(
        "stock_to_leave", "0.0", "Material the finishing profiles leave on the walls, in mm."),
    option_row<double, &Options::plunge_pitch>("plunge_pitch", "1.0", "Depth per turn of a helical entry, in mm."),
    option_row<double, &Options::angular_step>("angular_step", "0.1",
        "Angle between the points of circular entries, in radians."),
    option_row<double, &Options::area_tolerance>(
        "area_tolerance", "1.0", "Areas (mm²) at or below it count as nothing left to clear."),
    option_row<double, &Options::max_deflection_deg>(
        "max_deflection_deg", "30.0", "Largest steering angle of the clearing walk, in degrees."),
    option_row<bool, &Options::finishing>("finishing", "False",
        "Add inner finishing profile steps at the end of the plan."),
};

// Reads the arguments, checks the options, estimates the work, plans, and wraps the result. The
// order matters: the estimate already uses the tool radius, and the planner runs on plain core
// values without touching a Python object.
bind::Out plan_clearing(const bind::Call& a) {
    // The record must outlive the planner call, since the part, face id and options below are
    // references into it.
    const ClearingCall call = bind::read_record(a, k_fields);
    const ops::part::PartRead& part = *call.part;
    const std::string& face_id = call.face_id;
    const Options& o = call.options;
    // Options that fail the check end the call here, before the tool radius enters the work
    // estimate.
    bind::unwrap(core::check_clearing_options(o));
    // The shared borrow holds the part while the lock is released.  Long work is the face's points or the
    // samples of its pocket analysis (a small spiky outline takes seconds).
    const auto* face = part->face(face_id);
    // A name that matches no face counts as zero work. The planner is still called with that name,
    // so the outcome for an unknown face is decided there and not here.
    const std::size_t work =
        face ? ops::feature::pocket_analysis_work(face->stock_region.boundary, face->stock_region.islands, o.tool_radius) : 0;
    // The lambda captures by reference, which holds because it runs within this statement while
    // the record is still alive. It returns the planner's result unopened, so a failure is not yet
    // turned into a Python error inside it.
    auto plan = ops::feature::released_if_large(work, [&] { return core::plan_clearing(*part, face_id, o); });
    // Unwrapped only now, with the interpreter lock held again, because raising a Python exception
    // needs it. The plan is then moved into its Python object.
    return bind::wrap(bind::unwrap(std::move(plan)));
}

}  // namespace

// The signature and argument texts come from the same k_fields table that plan_clearing reads, so
// a new option needs one row there and no edit here.
void fill_clearing(bind::Module& m) {
    m.def<plan_clearing>(
        bind::Door("plan_clearing")
            .fields(k_fields)
            .summary("Plan the clearing of one face of a Part: the face's pocket is split into wide regions and the\n"
                     "narrow passages between them; the largest region (and every region reached only across a\n"
                     "passage too narrow for the tool) gets an entry from above, every region one adaptive-clearing\n"
                     "step, each passage a slot or ramped toroidal-clear step, and, when asked, inner finishing\n"
                     "profile steps close the plan.  Lengths are in mm in the part's x/y plane, z up; the part is\n"
                     "only read.")
            .closing(":returns: A Plan whose steps run in order.")
            .text());
}

}  // namespace kelvane::python::cnc::plan
