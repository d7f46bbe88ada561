// kelvane.ops.material.state: MaterialState, an immutable snapshot without a constructor.
#include "python/ops/material/state.hpp"

#include <string>

#include "python/ops/material/spec.hpp"

namespace kelvane::python::ops::material {
namespace {

namespace core = ::kelvane::ops::material;
using ::kelvane::CompressedArray;

std::string_view state_profile(const core::MaterialState& s) { return core::profile_name(s.profile); }

// Shared by the two array attributes. An empty optional reads as None, otherwise each read creates
// a new Python object around the stored array.
bind::Ref optional_array(const std::optional<CompressedArray>& a) {
    return a ? bind::wrap<CompressedArray>(*a) : bind::none();
}
bind::Ref state_depth(const core::MaterialState& s) { return optional_array(s.depth_field); }
bind::Ref state_surface(const core::MaterialState& s) { return optional_array(s.surface_map); }
// Goes through the helper of the spec module, where the GridSpec class is built. The test comes
// first because an empty optional must not be dereferenced.
bind::Ref state_grid(const core::MaterialState& s) { return s.grid ? wrap_grid_spec(*s.grid) : bind::none(); }

// Exposes only the name of the escalation's kind. An absent escalation becomes None in Python.
std::optional<std::string_view> state_escalation(const core::MaterialState& s) {
    if (!s.escalation) return std::nullopt;
    return core::escalation_name(s.escalation->kind);
}

// The interpreter calls this slot directly, and a C++ exception must not cross into C code. The
// guard therefore turns a failure into a Python exception and returns the null pointer that
// tp_repr uses to signal one.
PyObject* state_repr(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            bind::Shared<core::MaterialState> g(self);
            // Two void polygons, one source key and no escalation give
            // MaterialState(profile="prismatic", voids=2, provenance=1, escalation=None). With an
            // escalation the last part reads, for example, escalation=Some("top_open_violation").
            std::string s = "MaterialState(profile=\"" + std::string(core::profile_name(g->profile)) +
                            "\", voids=" + std::to_string(g->void_polygons.size()) +
                            ", provenance=" + std::to_string(g->provenance.size()) + ", escalation=";
            s += g->escalation ? "Some(\"" + std::string(core::escalation_name(g->escalation->kind)) + "\")"
                               : std::string("None");
            // The slot has to return a new reference, so ownership is released to the interpreter
            // instead of ending with the temporary.
            return bind::to_py(s + ")").release();
        },
        static_cast<PyObject*>(nullptr));
}

constexpr const char* k_state_doc =
    "The folded state of one stock: through-cut voids, the burn surface map,\n"
    "provenance and the escalation signal.  Made by fold_effects; immutable.";

}  // namespace

// Takes the state by value and moves it on, so a caller passing a temporary, as fold_effects does,
// avoids copying the polygons and the surface map.
bind::Ref wrap_state(core::MaterialState state) { return bind::wrap(std::move(state)); }

void fill_state(bind::Module& m) {
    bind::Class<core::MaterialState> c("kelvane.ops.material.state.MaterialState", k_state_doc);
    // Every attribute is read-only and no constructor is registered, which keeps the snapshot
    // immutable from Python. Attributes bound to a function need a conversion first, such as an
    // enumeration to its name or an optional to None. The others are read from the member
    // directly.
    c.readonly<state_profile>("profile", "\"prismatic\", \"cylindrical\" or \"solid\".")
        .readonly<&core::MaterialState::void_polygons>("void_polygons",
                                                       "Regions removed through the full stock thickness (world mm).")
        .readonly<state_depth>("depth_field", "The removal-depth heightmap, or None (depth folding is not done).")
        .readonly<state_surface>("surface_map",
                                 "The per-pixel maximum fluence (J/cm²) as a float32 [height, width]\n"
                                 "CompressedArray, or None when no raster effect contributed.")
        .readonly<state_grid>("grid", "The GridSpec of the surface map, or None.")
        .readonly<&core::MaterialState::provenance>("provenance", "The sorted unique source keys that were applied.")
        .readonly<state_escalation>("escalation",
                                    "\"top_open_violation\", \"solid_profile_required\", or None.")
        .readonly<&core::MaterialState::wavelength_nm>("wavelength_nm",
                                                       "Laser wavelength in nm; 0 means unconfigured.")
        .readonly<&core::MaterialState::max_power_watts>("max_power_watts", "Optical power at full power in W.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&state_repr));
    c.finish(m, "MaterialState");
}

}  // namespace kelvane::python::ops::material
