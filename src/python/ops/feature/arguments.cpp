#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {

void raise_named(const char* name) {
    if (!PyErr_ExceptionMatches(PyExc_ValueError) && !PyErr_ExceptionMatches(PyExc_OverflowError))
        throw bind::Error{};
    bind::reraise_named(name);
}

Pocket read_pocket(const bind::Call& a) {
    Pocket p;
    p.outline = arg<Points>(a, 0);
    p.islands = polygons_or_empty(a, 1);
    return p;
}

}  // namespace kelvane::python::ops::feature
