#pragma once
// The Python AdaptiveClearingSpec of kelvane.ops.assembly.adaptive: its record, the extraction the
// assembler wrapper and the clearing functions use, and the conversion to the engine record.
#include <cstdint>
#include <optional>
#include <string>

#include "geo/types.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::assembly::adaptive {

struct PyAdaptiveClearingSpec {
    double tool_radius = 3.0;
    double step_over = 1.5;
    double step_length = 0.6;
    double target_z = -5.0;
    double safe_z = 2.0;
    double max_deflection_deg = 30.0;
    double wall_margin = 0.0;
    double area_tolerance = 1.0;
    std::string cut_direction = "ccw";
    std::optional<::kelvane::geo::Point2> start_pos;
    std::optional<double> start_heading;
    std::uint64_t expansion_batch_size = 20;
    std::optional<std::string> trace_path;
    double tolerance = 0.1;
    // Every field; floats numerically, so a NaN field is unequal to itself.
    bool operator==(const PyAdaptiveClearingSpec&) const = default;
};

// The fields every door of the record reads by parameter name, in record order: all but
// expansion_batch_size, which each door converts itself.  A door without a parameter keeps the
// record's default.
void read_adaptive_clearing_fields(const bind::Call& a, PyAdaptiveClearingSpec& spec);
// The fields of an AdaptiveClearingSpec (or of an instance of a subclass), copied; nothing for any
// other object.
std::optional<PyAdaptiveClearingSpec> extract_adaptive_clearing_spec(PyObject* o);
// The engine record: the cut direction through parse_cut_direction, start_pos at target_z, no cancel check.
::kelvane::ops::assembly::adaptive::AdaptiveClearingSpec into_core(const PyAdaptiveClearingSpec& spec);
// Adds the class to the module.
void add_adaptive_clearing_spec(bind::Module& m);

}  // namespace kelvane::python::ops::assembly::adaptive
