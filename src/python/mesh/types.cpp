// kelvane.mesh.types: TriangleMesh and PrismMesh.  Every property read copies the record's buffer.
#include "mesh/types.hpp"

#include <cstring>

#include "python/bind/bind.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::PrismMesh;
using ::kelvane::mesh::TriangleMesh;
using bind::Ref;

// Defines the Python classes TriangleMesh and PrismMesh. TriangleMesh can be constructed empty and
// exposes its members directly, except the boundary tags, which tag_names turns into text.
// PrismMesh keeps flat buffers, and its getters pass them through copy_buffer to give numpy arrays
// of the right shape. Both repr slots run inside bind::guard, so a C++ exception becomes a null
// return.
TriangleMesh make_empty(PyTypeObject*, const bind::Call&) { return TriangleMesh{}; }

Ref tag_names(const std::vector<::kelvane::mesh::BoundaryTag>& tags) {
    // One interned text per tag value, shared by every entry.
    const Ref names[] = {bind::to_py("outer"), bind::to_py("inner"), bind::to_py("free")};
    // A new list of this size starts with null slots, so the loop below has to fill each of them
    // before the list is handed out.
    Ref list = bind::own(PyList_New(static_cast<Py_ssize_t>(tags.size())));
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const auto v = static_cast<std::size_t>(tags[i]);
        // Tag 0 reads "outer", 1 "inner", 2 "free"; a value beyond 2 also reads "free" instead of
        // indexing past the array. Copying the Ref gives this entry its own reference.
        Ref name = v < 3 ? names[v] : names[2];
        // PyList_SET_ITEM takes over a reference, so release() gives up ownership; with get() the
        // count would be dropped twice.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), name.release());
    }
    return list;
}

PyObject* triangle_mesh_repr(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            bind::Shared<TriangleMesh> g(self);
            return PyUnicode_FromFormat("TriangleMesh(vertices=%zu, triangles=%zu)", g->vertices.size(),
                                        g->triangles.size());
        },
        static_cast<PyObject*>(nullptr));
}

// A fresh array of `rows` × `cols` (one dimension when cols is 0) holding the buffer's leading values.
template <class T>
Ref copy_buffer(const std::vector<T>& buffer, std::size_t cols) {
    T* data = nullptr;
    // Integer division keeps whole rows only: 12 values at 3 columns give 4 rows, and 14 values
    // also give 4, with the last two left out.
    const std::size_t rows = cols ? buffer.size() / cols : buffer.size();
    Ref arr = cols ? bind::new_array<T>({static_cast<npy_intp>(rows), static_cast<npy_intp>(cols)}, &data)
                   : bind::new_array<T>({static_cast<npy_intp>(rows)}, &data);
    // Skipped when there are no rows, because the data pointer of an empty vector may be null and
    // memcpy must not be given one. With cols 0 the factor is 1, so a flat buffer of 6 indices
    // copies 6 values.
    if (rows) std::memcpy(data, buffer.data(), rows * (cols ? cols : 1) * sizeof(T));
    return arr;
}

Ref positions_array(const PrismMesh& m) { return copy_buffer(m.positions, 3); }
Ref normals_array(const PrismMesh& m) { return copy_buffer(m.normals, 3); }
Ref uvs_array(const PrismMesh& m) { return copy_buffer(m.uvs, 2); }
// Zero columns selects the flat, one-dimensional form.
Ref indices_array(const PrismMesh& m) { return copy_buffer(m.indices, 0); }

PyObject* prism_mesh_repr(PyObject* self) {
    return bind::guard(
        [&]() -> PyObject* {
            bind::Shared<PrismMesh> g(self);
            // The buffers are flat, so counts are divided: 18 position values are 6 vertices, and
            // 6 indices are 2 triangles.
            return PyUnicode_FromFormat("PrismMesh(vertices=%zu, triangles=%zu)", g->positions.size() / 3,
                                        g->indices.size() / 3);
        },
        static_cast<PyObject*>(nullptr));
}

constexpr const char* k_prism_doc =
    "GPU-ready prism mesh returned by ``build_prism_mesh``.\n\nBuffers are per-face-vertex (not shared).  All "
    "getters return\nfresh numpy arrays: float32 positions (N, 3), float32 normals\n(N, 3), float32 UVs (N, 2) "
    "and flat uint32 triangle indices (3T,).";

}  // namespace

void fill_types(bind::Module& m) {
    bind::Class<TriangleMesh> tri("kelvane.mesh.types.TriangleMesh",
                                  "TriangleMesh()\n--\n\n"
                                  "A 2D triangle mesh of a pocket in mm: vertices tagged outer, inner or free, and triangles\n"
                                  "as vertex index triples.  Built by ``kelvane.mesh.build``.");
    tri.init<make_empty>("TriangleMesh()")
        .readonly<&TriangleMesh::vertices>("vertices")
        .readonly<&TriangleMesh::triangles>("triangles")
        .readonly<&TriangleMesh::adjacency>("adjacency")
        .readonly<&TriangleMesh::boundary_tags, tag_names>("boundary_tags")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&triangle_mesh_repr));
    tri.finish(m, "TriangleMesh");

    // No init is declared here, unlike for TriangleMesh: instances are made by build_prism_mesh.
    bind::Class<PrismMesh> prism("kelvane.mesh.types.PrismMesh", k_prism_doc);
    prism.readonly<positions_array>("positions", "Flat XYZ vertex positions as a float32 array of shape (N, 3).")
        .readonly<normals_array>("normals", "Flat XYZ vertex normals as a float32 array of shape (N, 3).")
        .readonly<uvs_array>("uvs", "Flat XY UV coordinates as a float32 array of shape (N, 2).")
        .readonly<indices_array>("indices", "Flat triangle vertex indices as a uint32 array of shape (3T,).")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&prism_mesh_repr));
    prism.finish(m, "PrismMesh");
}

}  // namespace kelvane::python::mesh
