// The field operations on hand-made meshes, malformed ones included (Python only reaches built meshes).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "mesh/gradient.hpp"
#include "mesh/laplace.hpp"
#include "mesh/pde.hpp"
#include "mesh/types.hpp"

namespace test_mesh_field {

namespace {

namespace mesh = kelvane::mesh;
using kelvane::KelvaneError;
using mesh::BoundaryTag;

// Two triangles over the unit square sharing the diagonal 0-2.
mesh::TriangleMesh two_triangles() {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // Both triangles run counter-clockwise, and edge e of a triangle goes from corner e to corner
    // (e + 1) % 3, which is the layout the adjacency slots follow.
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    // Slot 3 * t + e names the triangle across edge e of triangle t, with -1 for none. The
    // diagonal is edge 2-0 of triangle 0 (slot 2, holding 1) and edge 0-2 of triangle 1 (slot 3,
    // holding 0).
    m.adjacency = {-1, -1, 1, 0, -1, -1};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer};
    return m;
}

TEST(GradientField, LinearFieldEitherCornerOrder) {
    auto m = two_triangles();
    m.triangles[1] = {0, 3, 2};  // clockwise
    // These values equal each vertex's x, so the gradient is (1, 0) in both triangles whichever
    // way their corners run.
    const std::vector<double> u = {0, 1, 1, 0};
    const auto g = mesh::gradient::compute_gradient_field(m, u);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 2u);
    for (const auto& v : *g) {
        EXPECT_DOUBLE_EQ(v.x, 1.0);
        EXPECT_DOUBLE_EQ(v.y, 0.0);
    }
}

// Three points on a line enclose no area, so the gradient formula would divide by zero. The call
// must still succeed and give exactly (0, 0) for that triangle.
TEST(GradientField, CollinearTriangleIsZero) {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 1}, {2, 2}};
    m.triangles = {{0, 1, 2}};
    const std::vector<double> u = {0, 5, 7};
    const auto g = mesh::gradient::compute_gradient_field(m, u);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->at(0), (kelvane::geo::Point2{0.0, 0.0}));
}

TEST(GradientField, ErrorsAndMalformedMesh) {
    auto m = two_triangles();
    const std::vector<double> three = {0, 1, 2};
    EXPECT_EQ(mesh::gradient::compute_gradient_field(m, three).error(),
              KelvaneError::value_error("u_field length 3 does not match vertex count 4"));
    // Index 4 is one past the last of the four vertices. The field below has the right length, so
    // the mesh check alone can refuse the call.
    m.triangles[1][2] = 4;
    const std::vector<double> u = {0, 1, 2, 3};
    EXPECT_EQ(mesh::gradient::compute_gradient_field(m, u).error(), KelvaneError::value_error("mesh is malformed"));
}

TEST(MeshWellFormed, EachInvariant) {
    EXPECT_TRUE(mesh::gradient::mesh_is_well_formed(two_triangles(), true));
    auto m = two_triangles();
    m.boundary_tags.pop_back();
    // With false as second argument a missing boundary tag is let through; with true the same mesh
    // is refused.
    EXPECT_TRUE(mesh::gradient::mesh_is_well_formed(m, false));
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m = two_triangles();
    m.adjacency.pop_back();
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m = two_triangles();
    // Two triangles make 0 and 1 the valid neighbours, so 2 is the first index past the end. The
    // -2 further down tests the other side, since -1 is the lowest value accepted.
    m.adjacency[0] = 2;
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m.adjacency[0] = -2;
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
}

TEST(Laplace, NoTrianglesIsIdentityOnFixedRows) {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 0}, {2, 0}};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::inner, BoundaryTag::free};
    const auto s = mesh::laplace::solve_laplace_with_history(m);
    ASSERT_TRUE(s);
    // The outer vertex is held at 1 and the inner one at 0. The free vertex has an empty row, so
    // nothing moves it from the starting 0.
    EXPECT_EQ(s->u, (std::vector<double>{1.0, 0.0, 0.0}));
    // The right-hand side is (1, 0, 0), so the first residual is 1. One step with alpha = 1 solves
    // it exactly, adding the residual 0 and ending the loop.
    EXPECT_EQ(s->residuals, (std::vector<double>{1.0, 0.0}));
}

TEST(Laplace, NoOuterVertexBreaksDownAtOnce) {
    auto m = two_triangles();
    m.boundary_tags = {BoundaryTag::inner, BoundaryTag::free, BoundaryTag::inner, BoundaryTag::free};
    const auto s = mesh::laplace::solve_laplace_with_history(m);
    ASSERT_TRUE(s);
    // Without an outer vertex the right-hand side is all zero, and so is the search direction. The
    // loop stops at the p·Ap test before it records a second residual.
    EXPECT_EQ(s->u, (std::vector<double>(4, 0.0)));
    EXPECT_EQ(s->residuals, (std::vector<double>{0.0}));
}

TEST(Laplace, CollinearTriangleAddsNothing) {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 1}, {2, 2}};
    m.triangles = {{0, 1, 2}};
    m.adjacency = {-1, -1, -1};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::free, BoundaryTag::free};
    const auto sys = mesh::laplace::assemble(m);
    ASSERT_TRUE(sys);
    EXPECT_EQ(sys->first.columns, (std::vector<std::size_t>{0}));
    // The fixed vertex 0 keeps its identity entry, and the two free rows stay empty because the
    // triangle was skipped: row 0 spans 0 to 1, rows 1 and 2 span 1 to 1.
    EXPECT_EQ(sys->first.offsets, (std::vector<std::size_t>{0, 1, 1, 1}));
    EXPECT_EQ(sys->second, (std::vector<double>{1.0, 0.0, 0.0}));
}

TEST(Laplace, MalformedMesh) {
    auto m = two_triangles();
    m.boundary_tags.pop_back();
    // The Laplace calls report a malformed mesh as a runtime error, whereas compute_gradient_field
    // uses a value error with the same text.
    EXPECT_EQ(mesh::laplace::solve_laplace(m).error(), KelvaneError::runtime_error("mesh is malformed"));
    m = two_triangles();
    m.triangles[0][1] = 9;
    EXPECT_EQ(mesh::laplace::solve_laplace_with_history(m).error(), KelvaneError::runtime_error("mesh is malformed"));
}

// The solver as separate passes (product, dot, axpy, dot, update), each sum in index order: the
// reference the three-pass loop must match bit for bit.
// The matrix of triplets by a stable sort of each row's entries by column, duplicates summed in list order.
mesh::laplace::CsrMatrix sorted_rows(std::size_t rows, std::size_t cols, std::span<const mesh::laplace::Triplet> t) {
    std::vector<std::vector<std::size_t>> by_row(rows);
    // Indices go in by list position, so each row starts out in list order, which the stable sort
    // then keeps among equal columns.
    for (std::size_t k = 0; k < t.size(); ++k) by_row[t[k].row].push_back(k);
    mesh::laplace::CsrMatrix m;
    m.rows = rows;
    m.cols = cols;
    for (auto& row : by_row) {
        std::stable_sort(row.begin(), row.end(), [&](std::size_t a, std::size_t b) { return t[a].col < t[b].col; });
        for (std::size_t j = 0; j < row.size(); ++j) {
            // The j > 0 test keeps rows apart. Without it, a row starting at column 2 would be
            // added into the previous row's last entry whenever that entry was also in column 2.
            if (j > 0 && m.columns.back() == t[row[j]].col) {
                m.values.back() += t[row[j]].value;
            } else {
                m.columns.push_back(t[row[j]].col);
                m.values.push_back(t[row[j]].value);
            }
        }
        // Only row ends are appended, so this relies on a fresh CsrMatrix already holding the
        // leading 0. An empty row repeats the previous offset.
        m.offsets.push_back(m.columns.size());
    }
    return m;
}

// The system by a list of every element entry first, then one pass sorting them into the kept
// entries and the right-hand side.
std::pair<mesh::laplace::CsrMatrix, std::vector<double>> listed_then_sorted(const mesh::TriangleMesh& m) {
    const std::size_t n = m.vertices.size();
    std::vector<mesh::laplace::Triplet> element;
    for (const auto& t : m.triangles) {
        const auto p0 = m.vertices[t[0]], p1 = m.vertices[t[1]], p2 = m.vertices[t[2]];
        // b and c are the coordinate differences of the linear element, and d is twice its area.
        // For corners (0,0), (1,0), (1,1): b = {-1, 1, 0}, c = {0, -1, 1}, d = 1, so entry (0,0)
        // is 0.5, entry (0,1) is -0.5 and entry (1,1) is 1.
        const double b[3] = {p1.y - p2.y, p2.y - p0.y, p0.y - p1.y};
        const double c[3] = {p2.x - p1.x, p0.x - p2.x, p1.x - p0.x};
        const double d = std::fabs(c[1] * b[0] - c[0] * b[1]);
        // A NaN d compares false here, so overflowing elements are not skipped and their NaN
        // entries reach the system.
        if (d < 1e-30) continue;
        // The grouping of this product is part of the reference: dividing by 2d instead could
        // round differently and break the bitwise comparison.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) element.push_back({t[i], t[j], (b[i] * b[j] + c[i] * c[j]) * (1.0 / d) * 0.5});
    }
    std::vector<char> fixed(n), placed(n);
    std::vector<double> value(n, 0.0), rhs(n, 0.0);
    for (std::size_t v = 0; v < n; ++v) {
        fixed[v] = m.boundary_tags[v] != BoundaryTag::free;
        value[v] = m.boundary_tags[v] == BoundaryTag::outer ? 1.0 : 0.0;
    }
    std::vector<mesh::laplace::Triplet> kept;
    // Entries between free vertices are kept. Those joining a free and a fixed vertex leave the
    // matrix for the right-hand side, which keeps the matrix symmetric, as conjugate gradients
    // needs.
    for (const auto& e : element) {
        const std::size_t r = e.row, c = e.col;
        if (!fixed[r] && !fixed[c]) {
            kept.push_back(e);
        } else if (fixed[r]) {
            // A fixed vertex meets its diagonal once per triangle around it, but placed lets the
            // identity entry in once. A second one would be summed to 2 by sorted_rows.
            if (c == r && !placed[r]) {
                kept.push_back({r, r, 1.0});
                placed[r] = 1;
            }
            // Each coupling is listed twice, as (r, c) and (c, r). Taking only c >= r subtracts it
            // once: with vertex 0 fixed and vertex 2 free, entry (0, 2) counts here and (2, 0)
            // fails the test below.
            if (c >= r && !fixed[c]) rhs[c] -= e.value * value[r];
        } else if (c >= r) {
            rhs[r] -= e.value * value[c];
        }
    }
    for (std::size_t v = 0; v < n; ++v) {
        if (!fixed[v]) continue;
        // Fixed vertices in no surviving triangle have had no diagonal entry so far, and without
        // one their row would be empty and their value would stay 0.
        if (!placed[v]) {
            kept.push_back({v, v, 1.0});
            placed[v] = 1;
        }
        rhs[v] = value[v];
    }
    // The sort is done by sorted_rows rather than from_triplets, so the expected matrix does not
    // depend on the routine being compared.
    return {sorted_rows(n, n, kept), rhs};
}

mesh::laplace::Solution separate_passes(const mesh::TriangleMesh& m, std::size_t max_iter, double tolerance) {
    const auto sys = listed_then_sorted(m);
    const mesh::laplace::CsrMatrix& a = sys.first;
    const std::vector<double>& rhs = sys.second;
    const std::size_t n = rhs.size();
    auto dot = [](const std::vector<double>& u, const std::vector<double>& v) {
        double s = 0.0;
        for (std::size_t i = 0; i < u.size(); ++i) s += u[i] * v[i];
        return s;
    };
    mesh::laplace::Solution out;
    out.u.assign(n, 0.0);
    std::vector<double>& x = out.u;
    // The product with the zero vector is not redundant: an infinite entry times 0 is NaN, which
    // has to enter the first residual just as in the solver.
    const std::vector<double> ax = *mesh::laplace::sparse_mat_vec_mul(a, x);
    std::vector<double> r(n);
    for (std::size_t i = 0; i < n; ++i) r[i] = rhs[i] - ax[i];
    std::vector<double> p = r;
    double rs = dot(r, r);
    // The history starts with the residual before any step, then gains one value per completed
    // step, so it holds at most max_iter + 1 values.
    out.residuals.push_back(std::sqrt(rs));
    for (std::size_t it = 0; it < max_iter; ++it) {
        const std::vector<double> ap = *mesh::laplace::sparse_mat_vec_mul(a, p);
        const double pap = dot(p, ap);
        // Breakdown leaves before x changes or a residual is recorded. A NaN compares false both
        // here and in the tolerance test, so a NaN run goes on to max_iter.
        if (std::fabs(pap) < 1e-30) break;
        const double alpha = rs / pap;
        for (std::size_t i = 0; i < n; ++i) x[i] += alpha * p[i];
        for (std::size_t i = 0; i < n; ++i) r[i] -= alpha * ap[i];
        const double rs_new = dot(r, r);
        out.residuals.push_back(std::sqrt(rs_new));
        if (std::sqrt(rs_new) < tolerance) break;
        const double beta = rs_new / rs;
        // p must be rebuilt from the new r and the old p, and rs replaced only after beta has used
        // its old value.
        for (std::size_t i = 0; i < n; ++i) p[i] = r[i] + beta * p[i];
        rs = rs_new;
    }
    return out;
}

// A k x k grid of jittered points cut into triangles (some cells left degenerate by collapsing a corner
// onto its neighbour), the rim at 1, a scattered few inside at 0, the rest free.  `scale` multiplies
// the coordinates (huge values overflow the element entries).
mesh::TriangleMesh jittered_grid(std::size_t k, double scale, std::uint32_t seed) {
    mesh::TriangleMesh m;
    std::uint32_t state = seed;
    auto next = [&] {
        // The unsigned arithmetic wraps modulo 2^32, so a seed gives the same sequence on every
        // platform. The top 24 bits divided by 2^24 give a value in [0, 1).
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0;
    };
    for (std::size_t j = 0; j < k; ++j)
        for (std::size_t i = 0; i < k; ++i) {
            const bool rim = i == 0 || j == 0 || i + 1 == k || j + 1 == k;
            // Inner points shift by less than or exactly 0.2 of a cell along each axis, so
            // neighbours cannot swap places. Rim points stay put and draw no numbers, and separate
            // declarators fix the order of the two draws.
            const double dx = rim ? 0.0 : 0.4 * (next() - 0.5), dy = rim ? 0.0 : 0.4 * (next() - 0.5);
            m.vertices.push_back({(static_cast<double>(i) + dx) * scale, (static_cast<double>(j) + dy) * scale});
            m.boundary_tags.push_back(rim ? BoundaryTag::outer : next() < 0.05 ? BoundaryTag::inner : BoundaryTag::free);
        }
    for (std::size_t j = 0; j + 1 < k; ++j)
        for (std::size_t i = 0; i + 1 < k; ++i) {
            // The cell's corners run counter-clockwise from the lower left. With k = 40, i = 1, j
            // = 2 they are a = 81, b = 82, c = 122, d = 121.
            const std::size_t a = j * k + i, b = a + 1, c = a + k + 1, d = a + k;
            if (next() < 0.03) {
                m.triangles.push_back({a, b, b});  // a degenerate triangle, skipped by the assembly
                continue;
            }
            m.triangles.push_back({a, b, c});
            m.triangles.push_back({a, c, d});
        }
    // The adjacency is left empty; the Laplace calls made on this mesh are expected to succeed
    // without it.
    return m;
}

// Equal bit for bit, zeros' signs included; any two NaNs match (the compiler may swap the operands of
// an addition, which changes only which NaN payload comes through).
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(std::isnan(a[i]) && std::isnan(b[i])) &&
            std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i]))
            return false;
    return true;
}

TEST(Laplace, ThreePassLoopMatchesSeparatePassesBitForBit) {
    struct Case {
        std::size_t k;
        double scale;
        std::size_t max_iter;
        double tolerance;
    };
    const Case cases[] = {
        {40, 1.0, 100000, 1e-8},   // converges: hundreds of iterations, every rounding carried along
        {40, 1e-3, 100000, 1e-12}, // small elements, a tighter tolerance
        {25, 1.0, 7, 1e-8},        // stops at max_iter
        {25, 1.0, 3000, 0.0},      // runs on past convergence into round-off and breakdown
        {12, 1e200, 50, 1e-8},     // element entries overflow: NaN and infinity through every pass
        {2, 1.0, 100, 1e-8},       // no free vertex
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "k=" << c.k << " scale=" << c.scale << " max_iter=" << c.max_iter);
        // The seed depends on k alone, so cases with equal k and scale share one mesh, and the two
        // k = 40 cases differ only in the size of their coordinates.
        const mesh::TriangleMesh m = jittered_grid(c.k, c.scale, static_cast<std::uint32_t>(c.k * 7919));
        const auto got = mesh::laplace::solve_laplace_with_history(m, c.max_iter, c.tolerance);
        ASSERT_TRUE(got);
        const auto sys = mesh::laplace::assemble(m);
        ASSERT_TRUE(sys);
        const auto want_sys = listed_then_sorted(m);
        // The assembled systems are compared before the solutions, so a failure shows whether the
        // assembly or the iteration differs.
        EXPECT_EQ(sys->first.offsets, want_sys.first.offsets);
        EXPECT_EQ(sys->first.columns, want_sys.first.columns);
        EXPECT_TRUE(same_bits(sys->first.values, want_sys.first.values));
        EXPECT_TRUE(same_bits(sys->second, want_sys.second));
        const mesh::laplace::Solution want = separate_passes(m, c.max_iter, c.tolerance);
        EXPECT_TRUE(same_bits(got->u, want.u));
        EXPECT_TRUE(same_bits(got->residuals, want.residuals));
        // same_bits already covers the length; this line prints both counts when the loops stop at
        // different steps.
        EXPECT_EQ(got->residuals.size(), want.residuals.size());
    }
}

TEST(SparseMatVec, RowOrderMatchesAStableSortOfTheTriplets) {
    // Many duplicates in shuffled order whose sum depends on the order (1e16 + 1 - 1e16), long rows,
    // empty rows and a descending row.
    std::vector<mesh::laplace::Triplet> t;
    std::uint32_t state = 12345;
    auto next = [&](std::uint32_t m) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % m;
    };
    const double magnitudes[] = {1e16, 1.0, -1e16, 0.5, -0.0, 3e-300};
    // Triplets fall on 40 even rows and 9 columns, about 11 per cell, leaving odd rows empty.
    // Braced initialisers evaluate left to right, which fixes the order of the draws.
    for (int k = 0; k < 4000; ++k)
        t.push_back({next(40) * 2, next(9), magnitudes[next(6)] * (1.0 + next(3))});
    // The test comes before the decrement, so c runs from 59 down to 0 without wrapping below
    // zero.
    for (std::size_t c = 60; c-- > 0;) t.push_back({81, c, static_cast<double>(c)});
    const auto got = mesh::laplace::from_triplets(83, 60, t);
    const auto want = sorted_rows(83, 60, t);
    EXPECT_EQ(got.offsets, want.offsets);
    EXPECT_EQ(got.columns, want.columns);
    EXPECT_TRUE(same_bits(got.values, want.values));
}

TEST(SparseMatVec, SumsDuplicatesAndRefusesShortX) {
    const std::vector<mesh::laplace::Triplet> t = {{1, 2, 1.0}, {0, 0, 2.0}, {1, 0, 3.0}, {1, 2, 4.0}};
    const auto a = mesh::laplace::from_triplets(2, 3, t);
    EXPECT_EQ(a.offsets, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(a.columns, (std::vector<std::size_t>{0, 0, 2}));
    // The two entries at (1, 2) merge into 1 + 4 = 5. With the x below, row 1 gives 3 * 1 + 5 *
    // 100 = 503.
    EXPECT_EQ(a.values, (std::vector<double>{2.0, 3.0, 5.0}));
    const std::vector<double> x = {1.0, 10.0, 100.0};
    EXPECT_EQ(*mesh::laplace::sparse_mat_vec_mul(a, x), (std::vector<double>{2.0, 503.0}));
    // Column 2 needs an x of at least three values, so two must give an error rather than a read
    // past the end.
    const std::vector<double> short_x = {1.0, 10.0};
    EXPECT_EQ(mesh::laplace::sparse_mat_vec_mul(a, short_x).error(),
              KelvaneError::runtime_error("matrix column index out of range for x"));
}

TEST(TraceSpiral, StartOnSharedEdgeUsesFirstTriangle) {
    // u = x; a small step_over heads almost straight up.  From the diagonal, triangle 0 (below it) has no
    // forward exit; triangle 1 (above it) leaves through the top edge, a boundary edge.
    auto m = two_triangles();
    const std::vector<double> u = {0, 1, 1, 0};
    const auto first = mesh::pde::trace_spiral(m, u, 0.1, kelvane::geo::Point2{0.5, 0.5});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<kelvane::geo::Point3>{{0.5, 0.5, 0.0}}));
    // With the upper triangle now first in the list, the same start point is assigned to it and
    // the path can advance.
    std::swap(m.triangles[0], m.triangles[1]);
    m.adjacency = {-1, -1, 1, -1, -1, 0};
    const auto second = mesh::pde::trace_spiral(m, u, 0.1, kelvane::geo::Point2{0.5, 0.5});
    ASSERT_TRUE(second);
    ASSERT_GT(second->size(), 2u);
    // The crossing point on the top edge ends the path; the points before it are at most 0.2 apart.
    EXPECT_DOUBLE_EQ(second->back().y, 1.0);
    // The heading drifts sideways by step_over / 2π per unit climbed, so rising 0.5 to the top
    // edge shifts x by about 0.00796.
    EXPECT_NEAR(second->back().x, 0.5 + 0.5 * 0.1 / 6.283185307179586, 1e-15);
    for (std::size_t i = 1; i < second->size(); ++i)
        EXPECT_LE(std::hypot((*second)[i].x - (*second)[i - 1].x, (*second)[i].y - (*second)[i - 1].y), 0.2 + 1e-12);
}

TEST(TraceSpiral, StrayLeastVertexIsPassedOver) {
    auto m = two_triangles();
    m.vertices.push_back({5, 5});
    m.boundary_tags.push_back(BoundaryTag::free);
    // Vertex 4 has the lowest value but belongs to no triangle. The start falls to vertex 3 with
    // 0.1, whose only triangle 0-2-3 has its centroid at (1/3, 2/3).
    const std::vector<double> u = {0.3, 0.2, 0.5, 0.1, -1.0};
    const auto p = mesh::pde::trace_spiral(m, u, 1.0);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->front(), (kelvane::geo::Point3{1.0 / 3, 2.0 / 3, 0.0}));
}

TEST(TraceSpiral, CrossesABoundaryEdgeToTheReversedSlot) {
    // Two triangles sharing edge 0-2 with adjacency -1 on both sides: the crossing continues into the
    // triangle holding the edge reversed.
    auto m = two_triangles();
    m.adjacency = {-1, -1, -1, -1, -1, -1};
    const std::vector<double> u = {0, 1, 1, 0};
    // Start in triangle 0 heading up, so the diagonal is its exit.
    const auto p = mesh::pde::trace_spiral(m, u, 0.1, kelvane::geo::Point2{0.9, 0.1});
    ASSERT_TRUE(p);
    // Reaching y = 1 shows that the diagonal was crossed; a path stopping there would end near y =
    // 0.913.
    EXPECT_DOUBLE_EQ(p->back().y, 1.0);
}

TEST(TraceSpiral, MalformedMeshAndErrorOrder) {
    auto m = two_triangles();
    m.adjacency[2] = 7;
    const std::vector<double> u = {0, 1, 1, 0};
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 1.0).error(), KelvaneError::runtime_error("mesh is malformed"));
    // The mesh is still malformed here, so this also fixes the order of the checks: step_over
    // comes first.
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 0.0).error(), KelvaneError::runtime_error("step_over must be positive"));
    m = two_triangles();
    m.boundary_tags.pop_back();
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 1.0).error(), KelvaneError::runtime_error("mesh is malformed"));
}

TEST(TraceSpiral, UncountableSegmentIsOutOfMemory) {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1e150, 0}, {0, 1e150}};
    m.triangles = {{0, 1, 2}};
    m.adjacency = {-1, -1, -1};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer};
    // The field equals x, so the path climbs steeply for a length of order 1e149. Its point count
    // fits no integer size, and the call must throw instead of returning an error. Products of
    // coordinates reach 1e300, still finite in a double.
    const std::vector<double> u = {0, 1e150, 0};
    EXPECT_THROW((void)mesh::pde::trace_spiral(m, u, 1.0), std::bad_alloc);
}

}  // namespace

}  // namespace test_mesh_field
