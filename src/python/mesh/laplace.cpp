// kelvane.mesh.laplace: the Laplace field of a pocket mesh.
#include "mesh/laplace.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::mesh {
namespace {

using ::kelvane::mesh::TriangleMesh;

// Binds the Laplace solver to Python in two forms, one returning the solution alone and one adding
// the residuals. Both borrow the mesh shared, read the same two optional solver limits by
// position, and unwrap the core Result, so a failed solve surfaces as an exception.
bind::Out solve_laplace(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    // The fallbacks 1000 and 1e-8 are repeated in the signature text in fill_laplace and in the
    // function below; keep all of them equal.
    const auto max_iter = a.get<std::size_t>(1, 1000);
    const double tolerance = a.get<double>(2, 1e-8);
    return bind::unwrap(::kelvane::mesh::laplace::solve_laplace(*mesh, max_iter, tolerance));
}

bind::Out solve_laplace_with_history(const bind::Call& a) {
    const auto mesh = a.get<bind::Shared<TriangleMesh>>(0);
    const auto max_iter = a.get<std::size_t>(1, 1000);
    const double tolerance = a.get<double>(2, 1e-8);
    auto s = bind::unwrap(::kelvane::mesh::laplace::solve_laplace_with_history(*mesh, max_iter, tolerance));
    // The order fixes the Python tuple as (solution, residuals). Both members are moved out, since
    // s is not used again.
    return std::pair{std::move(s.u), std::move(s.residuals)};
}

}  // namespace

void fill_laplace(bind::Module& m) {
    m.def<solve_laplace>("solve_laplace(mesh, max_iter=1000, tolerance=1e-8)\n--\n\n"
        "Solve the Laplace equation on a mesh with the boundary conditions of the spiral field (outer ring 1, holes 0) by conjugate gradients.\n\n"
        ":param mesh: A TriangleMesh.\n"
        ":param max_iter: Largest number of iterations.\n"
        ":param tolerance: Relative residual at which the solver stops.\n"
        ":returns: A list of floats, one per vertex.");
    m.def<solve_laplace_with_history>("solve_laplace_with_history(mesh, max_iter=1000, tolerance=1e-8)\n--\n\n"
        "As solve_laplace, also returning the residual after each iteration.\n\n"
        ":param mesh: A TriangleMesh.\n"
        ":param max_iter: Largest number of iterations.\n"
        ":param tolerance: Relative residual at which the solver stops.\n"
        ":returns: ``(solution, residuals)``, two lists of floats.");
}

}  // namespace kelvane::python::mesh
