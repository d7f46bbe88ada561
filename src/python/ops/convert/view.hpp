#pragma once
// ViewSpec of kelvane.ops.convert (the view encoder's parameters, held as the engine's record) and the
// functions of kelvane.ops.convert.view.
#include "ops/convert/view.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::convert {

namespace core = ::kelvane::ops::convert;

// Registers ViewSpec in kelvane.ops.convert (in the module's class order, before PythonEncoder).
void add_view_spec(bind::Module& m);

}  // namespace kelvane::python::ops::convert
