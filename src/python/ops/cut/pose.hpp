#pragma once
// The Python ToolPose of kelvane.ops.cut.search: the converters between it and the core pose, for every
// binding that takes or returns a pose (the search here, the assembly results' start and end).
#include <initializer_list>
#include <string>

#include "lib/float_format.hpp"
#include "ops/types.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::cut {

// A new Python ToolPose holding the pose.
bind::Ref tool_pose_to_py(const ::kelvane::ops::ToolPose& pose);
// The pose a Python ToolPose (or an instance of a subclass) holds; TypeError for anything else.
::kelvane::ops::ToolPose tool_pose_from_py(PyObject* o);

// "(a,b,…)" at `decimals` fixed decimals, without spaces: the tuples of the adaptive classes' reprs.
inline void append_fixed_tuple(std::string& out, std::initializer_list<double> values, int decimals = 3) {
    out += '(';
    for (const double* v = values.begin(); v != values.end(); ++v) {
        if (v != values.begin()) out += ',';
        append_float_fixed(out, *v, decimals, 0);
    }
    out += ')';
}

// Argument converter: a ToolPose object, read as its core pose.
struct ToolPoseArg {};

}  // namespace kelvane::python::ops::cut

namespace kelvane::python::bind {

template <>
struct Converter<ops::cut::ToolPoseArg> {
    using value_type = ::kelvane::ops::ToolPose;
    static value_type convert(PyObject* o) { return ops::cut::tool_pose_from_py(o); }
};

}  // namespace kelvane::python::bind
