#pragma once
// Laplace's equation on a triangle mesh with linear elements: `outer` vertices held at 1, `inner`
// vertices at 0, `free` vertices solved for by plain conjugate gradients from a zero start.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "mesh/types.hpp"

namespace kelvane::mesh::laplace {

// A compressed-row matrix: row i holds entries offsets[i] .. offsets[i + 1] - 1 of columns/values,
// in ascending column order, one entry per (row, column).
struct CsrMatrix {
    std::size_t rows = 0, cols = 0;
    std::vector<std::size_t> offsets{0};
    std::vector<std::size_t> columns;
    std::vector<double> values;
};

struct Triplet {
    std::size_t row, col;
    double value;
};

// The rows × cols matrix of the triplets, entries at the same (row, column) summed in list order.
// Every index must be in range.  Throws std::bad_alloc when memory runs out.
CsrMatrix from_triplets(std::size_t rows, std::size_t cols, std::span<const Triplet> triplets);

// y[i] = the sum over row i's stored entries, in storage order, of value · x[column].
// Error: "matrix column index out of range for x" when a column index is not below x's length.
Result<std::vector<double>> sparse_mat_vec_mul(const CsrMatrix& matrix,
                                               std::span<const double> x);

// The system matrix and right-hand side of the mesh, fixed vertices eliminated: each fixed row is the
// identity row with its boundary value on the right.  Error: "mesh is malformed".
Result<std::pair<CsrMatrix, std::vector<double>>> assemble(const TriangleMesh& mesh);

struct Solution {
    std::vector<double> u;
    std::vector<double> residuals;  // the starting residual norm, then one per completed iteration
};

// One value per vertex.  The loop ends when the absolute residual norm falls below `tolerance`, when
// |p·Ap| < 1e-30, or after max_iter iterations; none of these is an error.  Error: "mesh is malformed"
// (a corner index out of range or a tag count that differs from the vertex count).
// Throws std::bad_alloc when memory runs out.
Result<std::vector<double>> solve_laplace(const TriangleMesh& mesh, std::size_t max_iter = 1000,
                                          double tolerance = 1e-8);
Result<Solution> solve_laplace_with_history(const TriangleMesh& mesh, std::size_t max_iter = 1000,
                                            double tolerance = 1e-8);

}  // namespace kelvane::mesh::laplace
