// kelvane.mesh.solid: SolidMesh, holding exactly what it was given.
#include "mesh/solid.hpp"

#include "python/bind/bind.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::SolidMesh;

// Defines the Python class SolidMesh. The constructor converts positions first and triangles
// second, so when both are bad the error names positions; the length and repr slots then read the
// stored vectors through a shared borrow.
SolidMesh make_solid(PyTypeObject*, const bind::Call& a) {
    SolidMesh s;
    s.positions = get_named<Points3Arg>(a, 0, "positions");
    s.triangles = get_named<TrianglesU32Arg>(a, 1, "triangles");
    return s;
}

Py_ssize_t solid_len(PyObject* self) {
    // The length is the number of triangles, not vertices. An exception must not cross into the
    // interpreter, so guard returns -1, the value by which a length slot signals an error.
    return bind::guard([&] { return static_cast<Py_ssize_t>(bind::Shared<SolidMesh>(self)->triangles.size()); },
                       Py_ssize_t{-1});
}

PyObject* solid_repr(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            // The borrow lasts until the text is built, so both counts come from the same state of
            // the mesh.
            bind::Shared<SolidMesh> g(self);
            return PyUnicode_FromFormat("SolidMesh(vertices=%zu, triangles=%zu)", g->positions.size(),
                                        g->triangles.size());
        },
        static_cast<PyObject*>(nullptr));
}

constexpr const char* k_solid_doc =
    "SolidMesh(positions, triangles)\n--\n\nA closed-manifold triangle mesh in millimetres.\n\nThe interchange "
    "format for solid geometry: f64 positions plus\ntriangle indices and nothing else.";

}  // namespace

void fill_solid(bind::Module& m) {
    bind::Class<SolidMesh> c("kelvane.mesh.solid.SolidMesh", k_solid_doc);
    c.init<make_solid>("SolidMesh(positions, triangles)")
        .readonly<&SolidMesh::positions>("positions")
        .readonly<&SolidMesh::triangles>("triangles")
        .slot(Py_sq_length, reinterpret_cast<void*>(&solid_len))
        .slot(Py_tp_repr, reinterpret_cast<void*>(&solid_repr));
    c.finish(m, "SolidMesh");
}

}  // namespace kelvane::python::mesh
