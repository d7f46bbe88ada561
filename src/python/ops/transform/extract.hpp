#pragma once
// Python transformer specs (kelvane.ops.transform.*) into engine transformers.
//
//   core::TransformerPtr t = extract_transformer(item);   // TypeError for anything but a spec
#include "ops/transform/specs.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::transform {

namespace core = ::kelvane::ops::transform;

// A new transformer holding a copy of the spec's values, the spec classes tested in a fixed order.
// Anything else raises TypeError "Unknown transformer spec type: " followed by str() of its type's
// __qualname__ (nothing when that cannot be read).
core::TransformerPtr extract_transformer(PyObject* ob);

// Whether `ob` is a spec whose transformer is position-sensitive; false for every other object.
// Never raises.
bool is_position_sensitive(PyObject* ob);

}  // namespace kelvane::python::ops::transform
