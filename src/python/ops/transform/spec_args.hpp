#pragma once
// One reader per transformer record.  Every door of a record (its spec class, the Ops method and the
// module function) converts its arguments through the record's field table (python/bind/record.hpp),
// which finds each field by parameter name and takes an absent one from that door's own text signature:
//
//   c.init<&make_spec<core::LeadInOutSpec>>("LeadInOutSpec(lead_in_mm, lead_out_mm)");
//   const core::LeadInOutSpec spec = read_spec<core::LeadInOutSpec>(a);   // in Ops.apply_lead_in_out
//
// Fields are converted in the door's parameter order; a door without a field keeps the record's default.
#include <vector>

#include "ops/transform/mesh_correction.hpp"
#include "ops/transform/specs.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::transform {

namespace core = ::kelvane::ops::transform;

template <class S>
S read_spec(const bind::Call& a);

template <>
core::SmoothSpec read_spec(const bind::Call& a);
template <>
core::OptimizeSpec read_spec(const bind::Call& a);
template <>
core::MergeScanlinesSpec read_spec(const bind::Call& a);
template <>
core::MergeLinesSpec read_spec(const bind::Call& a);
template <>
core::LeadInOutSpec read_spec(const bind::Call& a);
template <>
core::CropSpec read_spec(const bind::Call& a);
template <>
core::TabsSpec read_spec(const bind::Call& a);
template <>
core::DragKnifeSpec read_spec(const bind::Call& a);
template <>
core::TangentialKnifeSpec read_spec(const bind::Call& a);
template <>
core::OverscanSpec read_spec(const bind::Call& a);
template <>
core::MultiPassSpec read_spec(const bind::Call& a);
template <>
core::BidirScanOffsetSpec read_spec(const bind::Call& a);
// Raises ValueError for an invalid grid.
template <>
core::MeshCorrectionSpec read_spec(const bind::Call& a);

// A reader as a class constructor.
template <class S>
S make_spec(PyTypeObject*, const bind::Call& a) {
    return read_spec<S>(a);
}

// A tab list: a sequence of (x, y, width) tuples.
struct TabClipsArg {};

// A MergeScanlinesSpec object, whose values are copied.
struct MergeScanlinesArg {};

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::bind {

template <>
struct Converter<ops::transform::TabClipsArg> {
    using value_type = std::vector<::kelvane::ops::transform::TabClip>;
    static value_type convert(PyObject* o);
};

template <>
struct Converter<ops::transform::MergeScanlinesArg> {
    using value_type = ::kelvane::ops::transform::MergeScanlinesSpec;
    static value_type convert(PyObject* o);
};

}  // namespace kelvane::python::bind
