#pragma once
// kelvane.ops.assembly at the engine boundary: the Assembler wrapper's conversion into an engine
// assembler, the spec slots the assembler submodules fill, progress events as dictionaries, and the
// frame every Python generator function shares (the part borrowed for writing, the default face, a
// fresh tracelet, the drain into an AssemblyResult).
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "ops/assembly/assembly.hpp"
#include "ops/assembly/generator.hpp"
#include "ops/assembly/result.hpp"
#include "ops/assembly/tracelet.hpp"
#include "prof/prof.hpp"
#include "python/bind/bind.hpp"
#include "python/ops/objects.hpp"
#include "python/ops/part/part.hpp"

namespace kelvane::python::ops::assembly {

namespace core = ::kelvane::ops::assembly;

// The spec classes Assembler.into_core tries, in this order.
enum class SpecSlot : int {
    Contour = 0, Custom, AdaptiveClearing, Spiral, Slot, Toroid, ToroidalClear, Helix, Ramp,
    AdaptiveWavefront, MaterialTestGrid, Profile, Frame, Raster, Shrinkwrap, Count
};
// Converts an instance of the slot's class (subclasses included) into a new engine assembler.
using SpecConverter = std::unique_ptr<core::Assembler> (*)(PyObject* spec);
void register_spec_slot(SpecSlot slot, PyTypeObject* type, SpecConverter convert);

// The engine assembler of a Python Assembler's spec; TypeError "Unknown assembler spec type: {}" when
// no slot's class matches, or when `assembler` is not an Assembler.
std::unique_ptr<core::Assembler> into_core(PyObject* assembler);
// Whether `o` is an Assembler (subclasses included).
bool is_assembler(PyObject* o);

// {"kind": "step_start", "step_index", "label"}, {"kind": "ops", "ops_count", "ops_total"} or
// {"kind": "step_end", "step_index"}; the chunk's commands are released.
bind::Ref progress_event_to_py(core::ProgressEvent event);

// A new Python AssemblyResult.
bind::Ref new_result(core::AssemblyResult result);

// Raises the Python exception of a generator failure: the error's own class, MemoryError for a point
// count that cannot be held.
[[noreturn]] void raise_failure(const core::GeneratorFailure& failure);

// The tracelet's drained events, its metadata and its Ops with the poses, as a result.
inline core::AssemblyResult drained_result(core::Tracelet&& tracelet, const core::Poses& poses) {
    core::AssemblyResult r;
    tracelet.drain_into(r);
    r.meta = tracelet.meta;
    r.ops = std::move(tracelet).into_ops();
    r.start = poses.first;
    r.end = poses.second;
    return r;
}

// The Python wrapper of a core routine on the default face, given the part borrowed for writing for the
// whole call and the converted state: a fresh tracelet without callback, the default face "" (created
// when missing), then after a success the profiling summary when asked for and the drained events, the
// metadata and the Ops as an AssemblyResult.  `raise` raises the Python exception of a failure.
template <class Generate, class Raise>
bind::Out run_on_default_face(const part::PartWrite& part, const ::kelvane::ops::State& state, bool profile,
                              Generate&& generate, Raise&& raise) {
    using Outcome = std::invoke_result_t<Generate&, core::FaceState&, core::Tracelet&, const ::kelvane::ops::State&>;
    // The part is held for writing across the call, so the work runs without the interpreter lock.
    std::optional<typename Outcome::error_type> failure;
    core::AssemblyResult out = bind::without_gil([&] {
        core::AssemblyResult r;
        core::Tracelet tracelet;
        Outcome poses = generate(part->face_mut(""), tracelet, state);
        if (!poses) {
            failure = poses.error();
            return r;
        }
        if (profile) ::kelvane::prof::prof_report();
        return drained_result(std::move(tracelet), *poses);
    });
    if (failure) raise(*failure);
    return new_result(std::move(out));
}

// run_on_default_face for a core generator: no profiling switch, failures raised by raise_failure.
template <class Generate>
bind::Out run_generator(const part::PartWrite& part, const ::kelvane::ops::State& state, Generate&& generate) {
    return run_on_default_face(part, state, false, std::forward<Generate>(generate),
                               [](const core::GeneratorFailure& failure) { raise_failure(failure); });
}

// Adds the root classes in registration order: Assembler, AssemblyOutput, AssemblyWarningKind,
// AssemblyWarning (assembly/output.cpp), then AssemblyResult (assembly/result.cpp).
void add_output_classes(bind::Module& m);
void add_result_class(bind::Module& m);

}  // namespace kelvane::python::ops::assembly
