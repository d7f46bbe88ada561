#pragma once
// The Python AdaptiveClearingSpec of kelvane.ops.assembly.adaptive: its record, the extraction the
// assembler wrapper and the clearing functions use, and the conversion to the engine record.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "geo/types.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::ops::assembly::adaptive {

// The spec as Python holds it: the engine record (start_pos at target_z, no cancel check) and the cut
// direction as given.
struct PyAdaptiveClearingSpec {
    ::kelvane::ops::assembly::adaptive::AdaptiveClearingSpec spec;
    std::string cut_direction = "ccw";
    // Every field; floats numerically, so a NaN field is unequal to itself.
    bool operator==(const PyAdaptiveClearingSpec& o) const {
        return cut_direction == o.cut_direction && ::kelvane::ops::fields_equal(spec, o.spec);
    }
};

// The record's field table, in record order: the reader of every door of the record and the source of
// their text signatures and `:param` lines.
std::span<const bind::Row<PyAdaptiveClearingSpec>> adaptive_clearing_fields();
// The fields of an AdaptiveClearingSpec (or of an instance of a subclass), copied; nothing for any
// other object.
std::optional<PyAdaptiveClearingSpec> extract_adaptive_clearing_spec(PyObject* o);
// The engine record: the cut direction through parse_cut_direction, no cancel check.
::kelvane::ops::assembly::adaptive::AdaptiveClearingSpec into_core(const PyAdaptiveClearingSpec& spec);
// Adds the class to the module.
void add_adaptive_clearing_spec(bind::Module& m);

}  // namespace kelvane::python::ops::assembly::adaptive
