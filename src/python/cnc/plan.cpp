// kelvane.cnc.plan: Plan, the planners' ordered steps with their pocket and safe height, and PlanStep,
// one assembler spec on one face.
#include "python/cnc/plan.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "lib/float_format.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/profile/options.hpp"
#include "ops/assembly/ramp.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "ops/assembly/toroid.hpp"
#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::cnc::plan {
namespace {

namespace core = ::kelvane::cnc::plan;
namespace assembly = ::kelvane::ops::assembly;
using ops::feature::finite_polygon;
using ops::feature::finite_polygons_or_empty;

// ---- PlanStep ---------------------------------------------------------------------------------------

const char* direction_text(assembly::HelixDirection d) { return d == assembly::HelixDirection::CW ? "CW" : "CCW"; }

// Collects name/value pairs into one Python dict. Calls to put chain because each returns the
// object itself, and take ends its use by handing the dict over.
class Params {
public:
    Params() : dict_(bind::own(PyDict_New())) {}
    // Accepts a value of whatever type bind::to_py can convert, so numbers, points, point lists
    // and direction texts all go through the same call.
    template <class V>
    Params& put(const char* key, const V& value) {
        // The dict takes its own reference to the value, so this one is held in a Ref and released
        // on return, also when check_status raises.
        bind::Ref v = bind::to_py(value);
        bind::check_status(PyDict_SetItemString(dict_.get(), key, v.get()));
        return *this;
    }
    // Moves the dict out and leaves the builder without one, so no put may follow.
    bind::Ref take() { return std::move(dict_); }

private:
    bind::Ref dict_;
};

// "kind", then the fields of the spec types that report theirs, in a fixed order.
void add_spec_fields(Params& p, const assembly::SpecRef spec) {
    // The types are tried one after another and the first match adds its fields. A spec of a type
    // not tested here adds nothing, and its dict then holds just "kind". Helix, spiral and ramp
    // keep their values in a params member, while the toroidal, slot and adaptive specs hold them
    // directly.
    if (const auto* h = spec.get<assembly::HelixSpec>()) {
        const auto* s = &h->params;
        p.put("center", s->center).put("start_radius", s->start_radius).put("z_start", s->z_start);
        p.put("z_end", s->z_end).put("pitch", s->pitch).put("direction", direction_text(s->direction));
        p.put("angular_step", s->angular_step);
    } else if (const auto* sp = spec.get<assembly::SpiralSpec>()) {
        const auto* s = &sp->params;
        p.put("center", s->center).put("z", s->z).put("start_radius", s->start_radius);
        p.put("end_radius", s->end_radius).put("revolutions", s->revolutions);
        p.put("direction", direction_text(s->direction)).put("angular_step", s->angular_step);
        p.put("start_angle", s->start_angle);
    } else if (const auto* r = spec.get<assembly::RampSpec>()) {
        const auto* s = &r->params;
        p.put("start", s->start).put("end", s->end).put("z_start", s->z_start).put("z_end", s->z_end);
        p.put("max_ramp_angle_deg", s->max_ramp_angle_deg).put("lateral_amplitude", s->lateral_amplitude);
    } else if (const auto* s = spec.get<assembly::ToroidalClearSpec>()) {
        p.put("carrier", s->carrier).put("start", s->start).put("target_z", s->target_z);
        p.put("tool_radius", s->tool_radius).put("step_over", s->step_over);
        p.put("max_ramp_angle_deg", s->max_ramp_angle_deg).put("direction", direction_text(s->direction));
        p.put("angular_step", s->angular_step);
    } else if (const auto* s = spec.get<assembly::SlotSpec>()) {
        p.put("carrier", s->carrier).put("tool_radius", s->tool_radius).put("target_z", s->target_z);
    } else if (const auto* s = spec.get<assembly::adaptive::AdaptiveClearingSpec>()) {
        p.put("tool_radius", s->tool_radius).put("step_over", s->step_over).put("step_length", s->step_length);
        p.put("target_z", s->target_z).put("safe_z", s->safe_z).put("max_deflection_deg", s->max_deflection_deg);
        p.put("wall_margin", s->wall_margin).put("area_tolerance", s->area_tolerance).put("tolerance", s->tolerance);
    } else if (const auto* s = spec.get<assembly::ProfileSpec>()) {
        // The profile's values come from two places: step_over, wall_margin and the kind sit on
        // the spec itself, the others in its params.
        const assembly::ProfileParams& w = s->params;
        // "kind" already holds the spec's name from spec_params, so the profile's own kind gets
        // the key "kind_name". Putting it under "kind" would overwrite the name.
        p.put("kind_name", assembly::profile_kind_text(s->kind)).put("tool_radius", w.tool_radius);
        p.put("step_over", s->step_over).put("step_length", w.step_length).put("target_z", w.target_z);
        p.put("safe_z", w.safe_z).put("wall_margin", s->wall_margin).put("stock_to_leave", w.stock_to_leave);
    }
}

// Returns a new dict on each call, so a caller who edits it does not change the step.
bind::Out spec_params(const bind::Call& a) {
    // The borrow lasts for the whole method, because add_spec_fields reads through pointers into
    // the step's spec.
    bind::Shared<core::PlanStep> self(a.self);
    Params p;
    // Put first because a dict keeps insertion order, so "kind" leads whatever fields follow.
    p.put("kind", self->spec->name());
    add_spec_fields(p, self->spec->as_any());
    return p.take();
}

// The view points at the text returned by the spec's name(), without copying it.
std::string_view step_kind(const core::PlanStep& s) { return s.spec->name(); }

// Shows the face id and the spec's name, not its parameters; those come from spec_params. An
// exception raised inside the guard ends as a null return, which is how a repr slot reports an
// error.
PyObject* step_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        std::string text = "PlanStep(face_id=";
        {
            // The inner block ends the borrow once the text is copied, before the Python string is
            // made.
            bind::Shared<core::PlanStep> g(self);
            text += g->face_id;
            text += ", spec=";
            text += g->spec->name();
        }
        text += ')';
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

// ---- Plan -------------------------------------------------------------------------------------------

void read_boundary(const bind::Call& a, core::Plan& p, const bind::Row<core::Plan>& row) {
    // The argument is looked up by the row's own name, so renaming the row in k_plan_fields needs
    // no change here.
    p.pocket_boundary = finite_polygon(a, a.index_of(row.name));
}
void read_islands(const bind::Call& a, core::Plan& p, const bind::Row<core::Plan>& row) {
    p.islands = finite_polygons_or_empty(a, a.index_of(row.name));
}

// The outline and islands are kept but not shown.
constexpr bind::Row<core::Plan> k_plan_fields[] = {
    bind::row<void, &core::Plan::pocket_boundary>("pocket_boundary", nullptr, nullptr).read_by(read_boundary).hidden(),
    bind::row<void, &core::Plan::islands>("islands", "None", nullptr).read_by(read_islands).hidden(),
    ops::feature::named_row<double, &core::Plan::safe_z>("safe_z", "2.0", "The safe Z height for retract moves."),
};

// Only the boundary, the islands and the safe height are read, so a Plan made from Python starts
// without steps and gets them through extend.
core::Plan make_plan(PyTypeObject*, const bind::Call& a) { return bind::read_record(a, k_plan_fields); }

// Independent copies: the face id, a clone of the spec, no plan region.
std::vector<bind::Ref> plan_steps(const core::Plan& p) {
    // Runs on every read of the steps property, so two reads give different PlanStep objects, and
    // appending to a returned list does not lengthen the plan.
    std::vector<bind::Ref> out;
    out.reserve(p.steps.size());
    for (const core::PlanStep& s : p.steps)
        out.push_back(bind::wrap(core::PlanStep{
            .face_id = s.face_id, .region = std::nullopt, .spec = core::SpecPtr(s.spec->boxed_clone())}));
    return out;
}

// Gives the count without the clones that reading the steps property would make.
std::size_t step_count(const core::Plan& p) { return p.steps.size(); }

// Copies that keep their region and share their spec.
bind::Out extend(const bind::Call& a) {
    // The sequence is converted before the plan is borrowed exclusively, since walking a Python
    // sequence can run Python code that reads this same plan. A wrong element also fails here,
    // before a step is added.
    auto steps = a.get<bind::Seq<bind::Shared<core::PlanStep>>>(0);
    bind::Exclusive<core::Plan> self(a.self);
    // Grown geometrically: an exact reserve would copy the whole plan again on every call.
    const std::size_t need = self->steps.size() + steps.size();
    // With 8 steps in a capacity of 8, adding 1 needs 9 and reserves max(9, 16) = 16, so the next
    // 7 single additions move nothing. Adding 20 instead needs 28 and reserves exactly 28.
    if (need > self->steps.capacity()) self->steps.reserve(std::max(need, 2 * self->steps.capacity()));
    for (const auto& s : steps) self->steps.push_back(*s);
    return bind::none();
}

// Prints the number of steps rather than the steps, so the text stays short for long plans.
PyObject* plan_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        std::string text = "Plan(steps=";
        {
            // As in step_repr, the borrow covers just the reads and ends before the result string
            // is created.
            bind::Shared<core::Plan> g(self);
            text += std::to_string(g->steps.size());
            text += ", safe_z=";
            text += format_float_plain(g->safe_z);
        }
        text += ')';
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

}  // namespace

// Takes the steps by value so that they can be moved on. An empty vector gives an empty list.
bind::Ref new_step_list(std::vector<core::PlanStep> steps) {
    std::vector<bind::Ref> out;
    out.reserve(steps.size());
    // Each step is moved into its Python object, so unlike plan_steps this clones no spec and
    // keeps the region.
    for (core::PlanStep& s : steps) out.push_back(bind::wrap(std::move(s)));
    return bind::to_py(out);
}

// k_plan_fields serves three uses: the docstring, the constructor's arguments and the properties.
// A new row therefore reaches all of them together. Each class is finished only after its members
// and slots have been added.
void fill_plan(bind::Module& m) {
    bind::Door plan_doc("kelvane.cnc.plan.Plan");
    plan_doc.fields(k_plan_fields).without_field_lines().summary("A descriptive Plan produced by planners.");
    bind::Class<core::Plan> plan("kelvane.cnc.plan.Plan", plan_doc.text());
    plan.init<make_plan>(plan_doc.text()).readonly<&plan_steps>("steps", "The list of PlanSteps in this plan.");
    bind::add_properties(plan, k_plan_fields);
    plan.readonly<&step_count>("step_count", "Number of PlanSteps in this plan.")
        .method<extend>("extend($self, steps)\n--\n\nAppend PlanSteps to this plan.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&plan_repr));
    plan.finish(m, "Plan");

    // No init is registered for this class, so its objects come from wrapped core steps: a
    // planner's list or a plan's steps property.
    bind::Class<core::PlanStep> step("kelvane.cnc.plan.PlanStep",
                                     "One step in a Plan: a face_id and an assembler spec.");
    step.readonly<&step_kind>("kind", "The assembler kind, e.g. \"helix\" or \"adaptive_clearing\".")
        .readonly<&core::PlanStep::face_id>("face_id", "The face this step targets.")
        .method<spec_params>("spec_params($self)\n--\n\nAll spec parameters as a Python dict.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&step_repr));
    step.finish(m, "PlanStep");
}

}  // namespace kelvane::python::cnc::plan
