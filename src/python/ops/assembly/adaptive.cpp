// kelvane.ops.assembly.adaptive: the adaptive clearing exceptions, the clearing spec, the direct-call
// clearing walk and the engagement target.
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/cut/stepper.hpp"
#include "prof/prof.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/interrupt.hpp"
#include "python/ops/assembly/adaptive/spec.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::ops::assembly {
namespace {

namespace adaptive_core = ::kelvane::ops::assembly::adaptive;

// The walk's cancellation check (one per iteration) looks at the interpreter's signals at the first
// call and then every 256 calls, taking the lock for the instant of the look.  An error a handler
// raised is cleared and ends the walk as cancelled, which raises KeyboardInterrupt; an interrupt that
// on_progress raised (a Ctrl-C that landed in the callback) does the same.
constexpr bind::InterruptRule k_walk_interrupts{.every_polls = 256, .kept = bind::InterruptRule::Kept::consumed};

bind::Out adaptive_clearing(const bind::Call& a) {
    auto part = a.get<part::PartMutArg>("part");
    const adaptive::PyAdaptiveClearingSpec p = bind::read_record(a, adaptive::adaptive_clearing_fields());
    // The direct call takes a count that fits 32 bits.
    if (p.spec.expansion_batch_size > std::numeric_limits<std::uint32_t>::max())
        bind::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    // The machine values and the callback of the direct call, by name; their defaults are the text
    // signature's.
    std::int32_t cut_feed_rate = 0;
    double cut_power = 0;
    bool profile = false;
    a.read<std::int32_t>("cut_feed_rate", cut_feed_rate);
    a.read<double>("cut_power", cut_power);
    a.read<bool>("profile", profile);
    PyObject* on_progress = a.raw(a.index_of("on_progress"));
    if (on_progress == Py_None) on_progress = nullptr;
    if (on_progress && !PyCallable_Check(on_progress))
        bind::raise(PyExc_TypeError, "argument 'on_progress': '" + bind::type_name(on_progress) +
                                         "' object is not callable or None");
    std::uint64_t batch_size = 0;
    a.read<std::uint64_t>("batch_size", batch_size);

    // The direction is read after ASCII lower-casing ("CW" is clockwise too); the tolerance is fixed.
    adaptive_core::AdaptiveClearingSpec spec = adaptive::into_core(p);
    auto check = std::make_shared<bind::InterruptPoller>(k_walk_interrupts);
    spec.cancel_check = [check] { return check->poll(); };
    if (auto refused = adaptive_core::refused_clearing_parameter(spec)) bind::raise(PyExc_ValueError, *refused);

    ::kelvane::ops::State state;
    state.power = cut_power;
    state.feed_rate = cut_feed_rate;

    // The callback runs on this thread and takes the interpreter lock for the call; whatever
    // on_progress raises is dropped and the run goes on.
    core::Tracelet tracelet;
    if (on_progress) {
        tracelet = core::Tracelet::with_callback(
            [callable = bind::Ref::borrow(on_progress), check](core::ProgressEvent event) {
                bind::AcquireGil gil;
                try {
                    bind::Ref arg = progress_event_to_py(std::move(event));
                    const bind::Ref dropped = bind::Ref::steal(PyObject_CallOneArg(callable.get(), arg.get()));
                } catch (...) {
                }
                if (PyErr_Occurred()) check->keep_interrupt();
            },
            batch_size);
    }
    // The walk runs without the interpreter lock (the part stays borrowed for writing); the signal
    // check and on_progress take it for their own instants.
    core::FaceState& face = part->face_mut("");
    adaptive_core::ClearingEnd end;
    const core::Poses poses = bind::unwrap(
        bind::without_gil([&] { return adaptive_core::adaptive_clearing(face, tracelet, spec, state, end); }));
    if (std::optional<std::string> left = adaptive_core::stock_left_warning(end, spec))
        if (PyErr_WarnEx(PyExc_RuntimeWarning, left->c_str(), 1) < 0) throw bind::Error();
    if (profile) ::kelvane::prof::prof_report();
    return new_result(drained_result(std::move(tracelet), poses));
}

constexpr const char* k_adaptive_clearing_summary =
    "Clear the default face of the part with one engagement-controlled walk that starts from the\n"
    "material already cleared on it.  target_z defaults to -5.0.  Ctrl-C stops the walk with\n"
    "KeyboardInterrupt; the part keeps what was cleared so far.  The walk runs without the\n"
    "interpreter lock.  A walk that its step budget or resume limit stops with reachable stock\n"
    "left uncut returns what it cut and warns (RuntimeWarning) with the area left; so does one that\n"
    "has entered every piece of stock its resume search missed from above and still finds no tool\n"
    "position that reaches what is left, and one that leaves only crumbs of stock too small and\n"
    "far apart for a step to cut.  Where no such position exists at all it raises\n"
    "ResumePointNotFoundError naming the area left and the tool radius.";

// The clearing call's parameters: the record's fields from the tool radius to the area tolerance, the
// machine values, the start, the profiling switch, the trace path, the cut direction and the progress
// callback; the record's tolerance is not one of them.
const char* adaptive_clearing_doc() {
    const auto rows = adaptive::adaptive_clearing_fields();
    bind::Door d("adaptive_clearing");
    d.param({"part", nullptr,
             "The Part whose default face \"\" is cleared (held for writing; created empty when missing)."})
        .fields(rows, 0, 8)
        .param({"cut_feed_rate", "1200", "Cutting feed rate in mm/min."})
        .param({"cut_power", "1.0", "Cutting power, 0.0-1.0."})
        .fields(rows, 9, 12)
        .param({"profile", "False", "Print the profiling summary after a successful run."})
        .fields(rows, 12, 13)
        .fields(rows, 8, 9)
        .param({"on_progress", "None", "Optional callable receiving one progress dict per ``batch_size`` moves."})
        .param({"batch_size", "128", "Appended moves between two progress events."})
        .summary(k_adaptive_clearing_summary)
        .closing(":returns: An AssemblyResult with the moves, the trace events and attributes, and the start and "
                 "end poses.");
    return d.text();
}

}  // namespace

void fill_adaptive(bind::Module& m) {
    m.add("RoutingError", bind::Ref::borrow(bind::check(bind::routing_error_type())));
    m.add("ResumePointNotFoundError", bind::Ref::borrow(bind::check(bind::resume_point_not_found_error_type())));
    adaptive::add_adaptive_clearing_spec(m);
    m.def<adaptive_clearing>(adaptive_clearing_doc());
    m.def<bind::pure<::kelvane::ops::cut::target_area_per_distance, double, double, double>>(
        "target_area_per_distance(radius, advance, step_length)\n--\n\n"
        "Target cut area per unit distance (mm^2 per mm) for a tool of ``radius`` at step-over\n"
        "``advance`` stepping ``step_length``: the steady-state removal rate of the disk row,\n"
        "slightly below the step-over for the scallops left between steps."
        "\n\n:param radius: Tool radius in mm.\n"
        ":param advance: Step-over in mm.\n"
        ":param step_length: Forward step in mm.");
}

}  // namespace kelvane::python::ops::assembly
