// kelvane.mesh.pde: the field spiral of a pocket mesh.
#include "mesh/pde.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/strict_pair.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::TriangleMesh;

// Binds the spiral tracer to Python. It borrows the mesh shared, converts the field and the
// optional start point, and hands them to the core tracer, whose Result becomes the returned
// points or an exception.
bind::Out trace_spiral(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    const auto u = a.get<bind::Seq<double>>(1);
    // Read without a fallback, so step_over is required, unlike start_point.
    const double step_over = a.get<double>(2);
    // An empty optional, not a made-up point, tells the tracer that no start was given.
    const auto start = a.get_optional<bind::PyPoint2D>(3);
    return bind::unwrap(::kelvane::mesh::pde::trace_spiral(*mesh, u, step_over, start));
}

}  // namespace

void fill_pde(bind::Module& m) {
    m.def<trace_spiral>("trace_spiral(mesh, u_field, step_over, start_point=None)\n--\n\n"
        "Trace a spiral toolpath along the level lines of a field on a mesh, step_over apart.\n\n"
        ":param mesh: A TriangleMesh.\n"
        ":param u_field: One field value per vertex.\n"
        ":param step_over: Distance in mm between neighbouring turns.\n"
        ":param start_point: Optional ``(x, y)`` start; None starts at a triangle corner chosen by the tracer.\n"
        ":returns: A list of ``(x, y, z)`` tuples (RuntimeError on a tracing failure).");
}

}  // namespace kelvane::python::mesh
