// kelvane.ops.cut.stepper: the engagement stepper with its options, result and status classes.
//
// StepperOptions owns its polygons; step reads them, and the cleared area, in place under shared borrows.
#include "ops/cut/stepper.hpp"

#include <cmath>
#include <string>

#include "lib/float_format.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/cut/pose.hpp"

namespace kelvane::python::ops::cut {
namespace {

namespace core = ::kelvane::ops::cut;
using core::StepResult;
using core::StepStatus;
using Rings = bind::PolygonsArg;

// The binding's own copy of the step parameters, kept apart from core::StepperOptions so that the
// Python object can own its polygons. step fills a core options object from it on each call, so a
// new parameter has to be added here, in make_options, in step and in the class registration.
struct Options {
    ::kelvane::geo::PolygonGroup valid_area;
    double target_area_pd = 0;
    double step_length = 0;
    double radius = 0;
    double max_deflection = 0;
    // The same defaults appear in make_options and as literals in the signature text of
    // k_options_doc. The three places have to change together.
    double angle_min = -core::k_quarter_pi;
    double angle_max = core::k_quarter_pi;
    double dir_sign = 0;
};

// ---- StepStatus ----------------------------------------------------------------------------------

template <StepStatus S>
bind::Out status_of(const bind::Call&) {
    // Each status is a separate template instance, so the Python class method needs no argument to
    // choose it. Every call wraps the value anew.
    return bind::wrap<StepStatus>(S);
}

// Gives the bare name from the core, without a class prefix. result_repr uses the same function,
// so a status reads the same alone and inside a result.
PyObject* status_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(core::step_status_name(bind::value_of<StepStatus>(self))).release(); },
                       static_cast<PyObject*>(nullptr));
}

// ---- StepResult ----------------------------------------------------------------------------------

bind::Ref status_object(StepStatus s) { return bind::wrap<StepStatus>(s); }

// Shows only the next position, the heading and the status. The cut area, the iteration count and
// the iteration angle are left out and have to be read from their attributes.
PyObject* result_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const StepResult& r = bind::value_of<StepResult>(self);
        std::string t = "StepResult(next=";
        append_fixed_tuple(t, {r.next.x, r.next.y});
        t += ", heading=";
        append_float_fixed(t, r.heading, 3, 0);
        t += ", status=";
        t += core::step_status_name(r.status);
        t += ')';
        return bind::to_py(t).release();
    }, static_cast<PyObject*>(nullptr));
}

// ---- StepperOptions ------------------------------------------------------------------------------

Options make_options(PyTypeObject*, const bind::Call& a) {
    // The indices follow the parameter order in k_options_doc: 0 to 4 are required, and 5 to 7
    // fall back to the default given as the second argument. Moving a parameter means changing
    // both places. No ranges are checked here, because the fields can be assigned later; step
    // checks the two lengths at the time of use.
    Options o;
    o.target_area_pd = a.get<double>(0);
    o.step_length = a.get<double>(1);
    o.radius = a.get<double>(2);
    o.max_deflection = a.get<double>(3);
    o.valid_area = a.get<Rings>(4);
    o.angle_min = a.get<double>(5, -core::k_quarter_pi);
    o.angle_max = a.get<double>(6, core::k_quarter_pi);
    o.dir_sign = a.get<double>(7, 0.0);
    return o;
}

PyObject* options_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        // Unlike a result or a pose, the options have writable fields, so they are read under a
        // shared borrow that lasts until the text is built.
        const bind::Shared<Options> o(self);
        // The labels are abbreviations and not the constructor's parameter names, for example
        // target_apd for target_area_pd and R for radius. The polygons are not shown, so two
        // options with different valid areas can print the same text.
        std::string t = "StepperOptions(target_apd=";
        append_float_fixed(t, o->target_area_pd, 4, 0);
        t += ", step_len=";
        append_float_fixed(t, o->step_length, 3, 0);
        t += ", R=";
        append_float_fixed(t, o->radius, 1, 0);
        t += ", max_def=";
        append_float_fixed(t, o->max_deflection, 2, 0);
        t += ", angle_min=";
        append_float_fixed(t, o->angle_min, 3, 0);
        t += ", angle_max=";
        append_float_fixed(t, o->angle_max, 3, 0);
        t += ", dir_sign=";
        // Adds a plus only when the sign bit is clear and the value is a number: 1.0 prints as
        // "+1.0" and 0.0 as "+0.0", while -1.0 keeps just its own minus. signbit also catches
        // negative zero, which a test such as >= 0 would let through to get a plus.
        if (!std::signbit(o->dir_sign) && !std::isnan(o->dir_sign)) t += '+';
        append_float_fixed(t, o->dir_sign, 1, 0);
        t += ')';
        return bind::to_py(t).release();
    }, static_cast<PyObject*>(nullptr));
}

// ---- step ----------------------------------------------------------------------------------------

void require_length(const char* name, double v) {
    // The test is written as !(v > 0) because every comparison with NaN is false, so NaN is
    // refused together with 0 and negative values. Infinity passes that first test and is caught
    // by isfinite.
    if (!(v > 0) || !std::isfinite(v))
        bind::raise(PyExc_ValueError, std::string(name) + " must be positive and finite (got " + format_float_repr(v) + ")");
}

// Borrows the cleared area and the options as shared until the function returns, checks the two
// lengths, copies the parameters into core options and wraps the solver's answer. The borrow of
// opts has to outlast the core call, since the polygons belong to that object.
bind::Out step(const bind::Call& a) {
    auto [cleared, pos, heading, predicted, opts] =
        a.get_all<bind::Shared<::kelvane::ops::part::ClearedArea>, bind::PyPoint2D, double, double, bind::Shared<Options>>();
    // The lengths are checked on every step and not once in the constructor, because Python code
    // can assign these fields between two steps. The message names the field and the value found.
    require_length("step_length", opts->step_length);
    require_length("radius", opts->radius);
    core::StepperOptions o;
    o.valid_area = opts->valid_area;
    o.target_area_pd = opts->target_area_pd;
    o.step_length = opts->step_length;
    o.radius = opts->radius;
    o.max_deflection = opts->max_deflection;
    o.angle_min = opts->angle_min;
    o.angle_max = opts->angle_max;
    o.dir_sign = opts->dir_sign;
    // unwrap comes first, so a StepResult object is created only when the core call delivers a
    // result. An outcome such as a lost engagement is no exception: it comes back in the result's
    // status field.
    return bind::wrap<StepResult>(bind::unwrap(core::step(*cleared, o, pos, heading, predicted)));
}

// Python's signature text can hold only literals, so the default angles are written out as -pi/4
// and pi/4 in double precision. They have to match core::k_quarter_pi, which make_options uses.
constexpr const char* k_options_doc =
    "StepperOptions(target_area_pd, step_length, radius, max_deflection, valid_area, "
    "angle_min=-0.7853981633974483, angle_max=0.7853981633974483, dir_sign=0.0)\n--\n\n"
    "Fixed parameters of one engagement step.";

}  // namespace

void fill_stepper(bind::Module& m) {
    bind::Class<StepStatus> status("kelvane.ops.cut.stepper.StepStatus", "Status of a single step or cut segment.");
    // No init is registered for this class; Python gets a status from one of these four class
    // methods or from the status attribute of a result.
    status.class_method<status_of<StepStatus::Ok>>("ok($cls)\n--\n\nNormal step completion.")
        .class_method<status_of<StepStatus::BoundaryHit>>("boundary_hit($cls)\n--\n\nHit the pocket boundary.")
        .class_method<status_of<StepStatus::LostEngagement>>(
            "lost_engagement($cls)\n--\n\nNo acceptable uncut material found.")
        .class_method<status_of<StepStatus::NoConvergence>>("no_convergence($cls)\n--\n\nSolver failed to converge.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&status_repr));
    status.finish(m, "StepStatus");

    bind::Class<StepResult> result("kelvane.ops.cut.stepper.StepResult", "Result of one engagement step.");
    // All fields are read-only, which lets result_repr read the value without a borrow. status
    // also names status_object, because the core enum has to be wrapped as a StepStatus before
    // Python can hold it.
    result.readonly<&StepResult::next>("next", "Next tool-centre position (x, y).")
        .readonly<&StepResult::heading>("heading", "Heading of the chosen step in radians.")
        .readonly<&StepResult::cut_area>("cut_area", "Fresh area of the best solver trial in mm^2.")
        .readonly<&StepResult::iters>("iters", "Solver iterations, including the one at which the search stopped.")
        .readonly<&StepResult::iteration_angle>("iteration_angle", "Steering angle of the chosen step in radians.")
        .readonly<&StepResult::status, status_object>("status", "Outcome of the step (a new StepStatus each read).")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&result_repr));
    result.finish(m, "StepResult");

    bind::Class<Options> options("kelvane.ops.cut.stepper.StepperOptions", k_options_doc);
    // These fields are writable, so one options object can be adjusted between steps. valid_area
    // names Rings, the converter that make_options also uses, so assignment accepts the same ring
    // lists as the constructor.
    options.init<make_options>(k_options_doc)
        .field<&Options::target_area_pd>("target_area_pd", "Target cut-area per unit distance.")
        .field<&Options::step_length>("step_length", "Forward step length in mm.")
        .field<&Options::radius>("radius", "Disk radius in mm.")
        .field<&Options::max_deflection>("max_deflection", "Maximum steering deflection in radians.")
        .field<&Options::valid_area, Rings>("valid_area", "Valid tool-centre region polygons.")
        .field<&Options::angle_min>("angle_min", "Minimum trial deflection angle in radians.")
        .field<&Options::angle_max>("angle_max", "Maximum trial deflection angle in radians.")
        .field<&Options::dir_sign>("dir_sign", "Cut-direction bias: +1.0 clockwise, -1.0 counter-clockwise, 0.0 none.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&options_repr));
    options.finish(m, "StepperOptions");

    // step is defined after its three classes are finished: it takes StepperOptions and returns a
    // StepResult, whose status in turn becomes a StepStatus.
    m.def<step>("step(cleared, pos, heading, predicted_angle, opts)\n--\n\n"
                "One forward step of the adaptive walk: the steering angle whose step of ``opts.step_length``\n"
                "cuts fresh material at ``opts.target_area_pd`` per unit distance, inside the valid area.\n"
                "The cleared area is read, never changed."
        "\n\n:param cleared: The ClearedArea (read only).\n"
        ":param pos: The tool position ``(x, y)``.\n"
        ":param heading: The current heading in radians.\n"
        ":param predicted_angle: The predictor's steering angle in radians.\n"
        ":param opts: A StepperOptions.");
}

}  // namespace kelvane::python::ops::cut
