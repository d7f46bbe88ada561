// kelvane.ops.convert.VertexSpec: the parameter object of the vertex-array encoder.
#include "ops/convert/vertex_arrays.hpp"

#include "python/bind/bind.hpp"
#include "python/ops/convert/encoder.hpp"

namespace kelvane::python::ops::convert {
namespace {

constexpr const char* k_vertex_arrays_doc = "VertexSpec()\n--\n\nParameters for the vertex-array encoder.";

core::VertexSpec make_vertex_spec(PyTypeObject*, const bind::Call&) { return {}; }

bool tag(const core::VertexSpec&) { return true; }

// Two VertexSpec objects compare by their tag, so any two are equal; nothing else compares.
PyObject* vertex_arrays_richcompare(PyObject* a, PyObject* b, int op) {
    if ((op != Py_EQ && op != Py_NE) || !bind::is_instance<core::VertexSpec>(a) ||
        !bind::is_instance<core::VertexSpec>(b))
        Py_RETURN_NOTIMPLEMENTED;
    return PyBool_FromLong(op == Py_EQ);
}

}  // namespace

void add_vertex_spec(bind::Module& m) {
    bind::Class<core::VertexSpec> c("kelvane.ops.convert.VertexSpec", k_vertex_arrays_doc, {.subclassable = true});
    c.init<make_vertex_spec>(k_vertex_arrays_doc)
        .readonly<&tag>("_tag", "Always True: the vertex-array encoder has no parameters.")
        .slot(Py_tp_richcompare, reinterpret_cast<void*>(&vertex_arrays_richcompare))
        .unhashable();
    c.finish(m, "VertexSpec");
}

}  // namespace kelvane::python::ops::convert
