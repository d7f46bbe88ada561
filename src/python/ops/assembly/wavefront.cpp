// kelvane.ops.assembly.wavefront: adaptive_wavefronts and AdaptiveWavefrontSpec.
#include <string_view>

#include "ops/assembly/wavefront.hpp"
#include "ops/callbacks.hpp"
#include "python/bind/interrupt.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::AdaptiveWavefrontSpec;

// The fields of AdaptiveWavefrontSpec and of adaptive_wavefronts.
constexpr bind::Row<AdaptiveWavefrontSpec> k_wavefront_fields[] = {
    bind::row<double, &AdaptiveWavefrontSpec::step_over>("step_over", "2.0",
                                                         "Radial growth of each wave and spacing of the rings in mm.")
        .param_text("Growth of each wave and spacing of the rings in mm."),
    bind::row<double, &AdaptiveWavefrontSpec::z>("z", "0.0", "Height of every move in mm."),
    bind::row<double, &AdaptiveWavefrontSpec::area_tolerance>("area_tolerance", "1.0",
                                                              "Smallest area that is cut or continues the waves, mm^2.")
        .param_text("Smallest outline area cut, and smallest growth that goes on, in mm^2."),
    bind::row<double, &AdaptiveWavefrontSpec::precision>("precision", "0.0",
        "Resampling spacing and frontier tolerance in mm when positive.")
        .param_text("Resampling spacing and frontier tolerance in mm; 0 or less cuts outlines as computed."),
};

// The function and the spec constructor both read through here, so they accept the same fields
// with the same defaults.
AdaptiveWavefrontSpec wavefront_args(const bind::Call& a) { return bind::read_record(a, k_wavefront_fields); }

// The type argument is ignored; it is there because spec_class takes a maker of this shape.
AdaptiveWavefrontSpec make_wavefront_spec(PyTypeObject*, const bind::Call& a) { return wavefront_args(a); }

// The shared hold on the spec is a temporary that lasts to the end of the full expression, so it
// covers the whole of make_assembler. The caller owns the assembler that comes back.
std::unique_ptr<core::Assembler> wavefront_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<AdaptiveWavefrontSpec>(spec));
}

// The interpreter's pending signals as the run's cancellation, looked at on every poll (the run polls by
// work done, not by time); a handler that raised (Ctrl-C's KeyboardInterrupt) cancels the run, with the
// error it raised cleared: the run's cancellation is raised as KeyboardInterrupt in its place.  Made
// with the interpreter lock; polled without it.
class SignalCallbacks final : public ::kelvane::ops::callbacks::Callbacks {
public:
    // Progress and chunks are dropped; this object carries nothing but cancellation to the run.
    void report_progress(double, std::string_view) const override {}
    bool is_cancelled() const override { return poller_.poll(); }
    void emit_chunk(::kelvane::ops::callbacks::ChunkPayload) const override {}

private:
    // Mutable because the interface declares is_cancelled const, while polling is a non-const call
    // on the poller.
    mutable bind::InterruptPoller poller_{{.kept = bind::InterruptRule::Kept::consumed}};
};

// An engine error as its own class; a parameter the face makes unusable as ValueError.
[[noreturn]] void raise_wavefront_failure(const core::WavefrontFailure& failure) {
    // The engine error is set as the pending Python error first; the bare bind::Error thrown after
    // it then merely unwinds to the binding layer.
    if (const auto* e = std::get_if<KelvaneError>(&failure)) {
        bind::set_kelvane_error(*e);
        throw bind::Error{};
    }
    // The remaining kinds of failure arrive here and become a ValueError with the core's own text.
    bind::raise(PyExc_ValueError, core::failure_text(failure));
}

// Reads the arguments, builds the machine state and hands a callback to run_on_default_face, which
// supplies the face and the tracelet. Failures come back through raise_wavefront_failure.
bind::Out adaptive_wavefronts(const bind::Call& a) {
    // Taken before the numbers are converted, so an argument that is not a usable part is reported
    // ahead of a bad number.
    auto part = a.get<part::PartMutArg>("part");
    const AdaptiveWavefrontSpec spec = wavefront_args(a);
    ::kelvane::ops::State state;
    // The fallbacks 1200, 1.0 and false are repeated as default texts in fill_wavefront; change
    // both places together, or the help will disagree with the behaviour.
    state.feed_rate = a.get<std::int32_t>("cut_feed_rate", 1200);
    state.power = a.get<double>("cut_power", 1.0);
    const bool profile = a.get<bool>("profile", false);

    // The run gets this object's address, so it has to be declared outside the callback and live
    // until the run has ended.
    const SignalCallbacks signals;
    // The callback captures locals by reference, so it is valid for the duration of this call and
    // must not be stored.
    return run_on_default_face(
        part, state, profile,
        [&](core::FaceState& face, core::Tracelet& tracelet, const ::kelvane::ops::State& st) {
            // Uses the state passed to the callback, st, not the local one that was filled above.
            return core::adaptive_wavefronts(face, tracelet, spec, st, &signals);
        },
        raise_wavefront_failure);
}

// What is said here about Ctrl-C depends on SignalCallbacks being passed to the run; without it
// nothing in this function would look at pending signals.
constexpr const char* k_function_summary =
    "Clear the part's default face inside out: rings around the pole of the pocket,\n"
    "then waves that grow the cleared area by ``step_over`` and cut the new edge of\n"
    "each wave, all at ``z``.  The face's cleared area is replaced.  ``precision``\n"
    "above 0 resamples every cut outline at that spacing.  Returns an\n"
    "AssemblyResult whose events are the move events of its commands.  Ctrl-C stops the\n"
    "run with KeyboardInterrupt; the part keeps what was cleared so far.  The waves run\n"
    "without the interpreter lock.";

}  // namespace

// Registers the function, then the spec class, then the link from the class to its assembler.
void fill_wavefront(bind::Module& m) {
    // The parameters are declared as part, the four table fields, then the three run settings. A
    // row added to the table therefore shows up between precision and cut_feed_rate.
    m.def<adaptive_wavefronts>(
        bind::Door("adaptive_wavefronts")
            .param({"part", nullptr, "The Part whose default face is cleared (held for writing)."})
            .fields(k_wavefront_fields)
            .param({"cut_feed_rate", "1200", "Cutting feed rate in mm/min."})
            .param({"cut_power", "1.0", "Power, 0.0-1.0."})
            .param({"profile", "False", "Print the profiling summary after the run."})
            .summary(k_function_summary)
            .closing(":raises ValueError: for a number that is not finite, or a step_over or precision so small that the\n"
                     "    rings or resampled outlines would pass their limits (100000 rings, 10000000 points).")
            .text());
    // Named once because the class and its help text have to carry the same dotted name.
    constexpr const char* name = "kelvane.ops.assembly.wavefront.AdaptiveWavefrontSpec";
    spec_class<AdaptiveWavefrontSpec, make_wavefront_spec>(
        name, k_wavefront_fields,
        spec_door(name, k_wavefront_fields)
            .summary("Parameters for the inside-out adaptive wavefront assembler.")
            .text())
        .finish(m);
    // Comes last because type_of needs the class that finish has just created. From then on a spec
    // of this type is turned into an assembler by wavefront_into_core.
    register_spec_slot(SpecSlot::AdaptiveWavefront, bind::type_of<AdaptiveWavefrontSpec>(), wavefront_into_core);
}

}  // namespace kelvane::python::ops::assembly
