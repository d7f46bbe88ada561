// The field operations on hand-made meshes, malformed ones included (Python only reaches built meshes).
#include <gtest/gtest.h>

#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "mesh/gradient.hpp"
#include "mesh/laplace.hpp"
#include "mesh/pde.hpp"
#include "mesh/types.hpp"

namespace {

namespace mesh = kelvane::mesh;
using mesh::BoundaryTag;

// Two triangles over the unit square sharing the diagonal 0-2.
mesh::TriangleMesh two_triangles() {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    m.triangles = {{0, 1, 2}, {0, 2, 3}};
    // Three slots per triangle, where slot 3 * t + e is the edge from corner e to the next corner
    // and holds the neighbour's index, or -1 for none. The diagonal is slot 2 of triangle 0 (2 to
    // 0) and slot 3 of triangle 1 (0 to 2).
    m.adjacency = {-1, -1, 1, 0, -1, -1};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer};
    return m;
}

// The values equal x at each vertex, so the gradient is (1, 0) in both triangles. The clockwise
// one has a negative signed area, whose sign must cancel out of the result.
TEST(GradientField, LinearFieldEitherCornerOrder) {
    auto m = two_triangles();
    m.triangles[1] = {0, 3, 2};  // clockwise
    const std::vector<double> u = {0, 1, 1, 0};
    const auto g = mesh::gradient::compute_gradient_field(m, u);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->size(), 2u);
    for (const auto& v : *g) {
        EXPECT_DOUBLE_EQ(v.x, 1.0);
        EXPECT_DOUBLE_EQ(v.y, 0.0);
    }
}

// A triangle without area has no defined gradient and must give zero, not the result of a division
// by zero. The mesh has neither adjacency nor tags, and the gradient is computed without them.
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
              "u_field length 3 does not match vertex count 4");
    // Index 4 is one past the last vertex. The field below has the right length, so only the index
    // can cause the error.
    m.triangles[1][2] = 4;
    const std::vector<double> u = {0, 1, 2, 3};
    EXPECT_EQ(mesh::gradient::compute_gradient_field(m, u).error(), "mesh is malformed");
}

// The second argument turns on the check of the tags, one per vertex; without it a missing tag is
// accepted. Each case starts from a fresh mesh so that a single defect is tested.
TEST(MeshWellFormed, EachInvariant) {
    EXPECT_TRUE(mesh::gradient::mesh_is_well_formed(two_triangles(), true));
    auto m = two_triangles();
    m.boundary_tags.pop_back();
    EXPECT_TRUE(mesh::gradient::mesh_is_well_formed(m, false));
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m = two_triangles();
    m.adjacency.pop_back();
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m = two_triangles();
    // Only triangles 0 and 1 exist, so neighbour 2 is out of range. -1 means no neighbour, and -2
    // is refused too.
    m.adjacency[0] = 2;
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
    m.adjacency[0] = -2;
    EXPECT_FALSE(mesh::gradient::mesh_is_well_formed(m, true));
}

// Outer vertices are fixed at 1 and inner ones at 0; a free vertex that no triangle touches stays
// at 0. The residual falls from 1 to 0 in one step, so the history has two entries.
TEST(Laplace, NoTrianglesIsIdentityOnFixedRows) {
    mesh::TriangleMesh m;
    m.vertices = {{0, 0}, {1, 0}, {2, 0}};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::inner, BoundaryTag::free};
    const auto s = mesh::laplace::solve_laplace_with_history(m);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->u, (std::vector<double>{1.0, 0.0, 0.0}));
    EXPECT_EQ(s->residuals, (std::vector<double>{1.0, 0.0}));
}

// Without an outer vertex nothing asks for a value other than 0, so the zero vector is already
// exact. The solver must return it as a success, with one residual of 0.
TEST(Laplace, NoOuterVertexBreaksDownAtOnce) {
    auto m = two_triangles();
    m.boundary_tags = {BoundaryTag::inner, BoundaryTag::free, BoundaryTag::inner, BoundaryTag::free};
    const auto s = mesh::laplace::solve_laplace_with_history(m);
    ASSERT_TRUE(s);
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
    // Row i occupies offsets[i] up to offsets[i + 1]. Only the outer vertex's row has an entry,
    // and the two free rows are empty because the flat triangle contributes none.
    EXPECT_EQ(sys->first.offsets, (std::vector<std::size_t>{0, 1, 1, 1}));
    EXPECT_EQ(sys->second, (std::vector<double>{1.0, 0.0, 0.0}));
}

// Both entry points must check the mesh before solving. Unlike the gradient, the solver needs the
// tags.
TEST(Laplace, MalformedMesh) {
    auto m = two_triangles();
    m.boundary_tags.pop_back();
    EXPECT_EQ(mesh::laplace::solve_laplace(m).error(), "mesh is malformed");
    m = two_triangles();
    m.triangles[0][1] = 9;
    EXPECT_EQ(mesh::laplace::solve_laplace_with_history(m).error(), "mesh is malformed");
}

// Triplets are row, column, value and may come in any order. The two entries at row 1, column 2
// merge into 1 + 4 = 5, and columns ascend within a row.
TEST(SparseMatVec, SumsDuplicatesAndRefusesShortX) {
    const std::vector<mesh::laplace::Triplet> t = {{1, 2, 1.0}, {0, 0, 2.0}, {1, 0, 3.0}, {1, 2, 4.0}};
    const auto a = mesh::laplace::from_triplets(2, 3, t);
    EXPECT_EQ(a.offsets, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(a.columns, (std::vector<std::size_t>{0, 0, 2}));
    EXPECT_EQ(a.values, (std::vector<double>{2.0, 3.0, 5.0}));
    const std::vector<double> x = {1.0, 10.0, 100.0};
    // Row 1 gives 3 * 1 + 5 * 100 = 503.
    EXPECT_EQ(*mesh::laplace::sparse_mat_vec_mul(a, x), (std::vector<double>{2.0, 503.0}));
    // Column 2 needs three values in x, so two must be refused and not read past the end.
    const std::vector<double> short_x = {1.0, 10.0};
    EXPECT_EQ(mesh::laplace::sparse_mat_vec_mul(a, short_x).error(), "matrix column index out of range for x");
}

TEST(TraceSpiral, StartOnSharedEdgeUsesFirstTriangle) {
    // u = x; a small step_over heads almost straight up.  From the diagonal, triangle 0 (below it) has no
    // forward exit; triangle 1 (above it) leaves through the top edge, a boundary edge.
    auto m = two_triangles();
    const std::vector<double> u = {0, 1, 1, 0};
    const auto first = mesh::pde::trace_spiral(m, u, 0.1, kelvane::geo::Point2{0.5, 0.5});
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<kelvane::geo::Point3>{{0.5, 0.5, 0.0}}));
    // The start point lies on the edge of both triangles and the first one listed is used, so the
    // swap makes the trace begin in the upper one.
    std::swap(m.triangles[0], m.triangles[1]);
    m.adjacency = {-1, -1, 1, -1, -1, 0};
    const auto second = mesh::pde::trace_spiral(m, u, 0.1, kelvane::geo::Point2{0.5, 0.5});
    ASSERT_TRUE(second);
    ASSERT_GT(second->size(), 2u);
    // The crossing point on the top edge ends the path; the points before it are at most 0.2 apart.
    EXPECT_DOUBLE_EQ(second->back().y, 1.0);
    // The path drifts along the gradient by step_over / (2 * pi) for each unit it climbs. Climbing
    // 0.5 from y = 0.5 to the top moves x by about 0.008.
    EXPECT_NEAR(second->back().x, 0.5 + 0.5 * 0.1 / 6.283185307179586, 1e-15);
    for (std::size_t i = 1; i < second->size(); ++i)
        EXPECT_LE(std::hypot((*second)[i].x - (*second)[i - 1].x, (*second)[i].y - (*second)[i - 1].y), 0.2 + 1e-12);
}

// Without a start point the trace begins at the centroid of a triangle holding the least-valued
// vertex. Vertex 4 is lowest but belongs to no triangle, so vertex 3 (0.1) is taken, and triangle
// 0, 2, 3 has its centroid at (1/3, 2/3).
TEST(TraceSpiral, StrayLeastVertexIsPassedOver) {
    auto m = two_triangles();
    m.vertices.push_back({5, 5});
    // Tags must match the vertex count, or the mesh would be refused as malformed.
    m.boundary_tags.push_back(BoundaryTag::free);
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
    // Reaching the top edge proves the crossing: a path that stopped at the diagonal would end
    // near y = 0.91.
    EXPECT_DOUBLE_EQ(p->back().y, 1.0);
}

TEST(TraceSpiral, MalformedMeshAndErrorOrder) {
    auto m = two_triangles();
    m.adjacency[2] = 7;
    const std::vector<double> u = {0, 1, 1, 0};
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 1.0).error(), "mesh is malformed");
    // The same broken mesh now gives the step_over error, so that argument is checked before the
    // mesh.
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 0.0).error(), "step_over must be positive");
    m = two_triangles();
    m.boundary_tags.pop_back();
    EXPECT_EQ(mesh::pde::trace_spiral(m, u, 1.0).error(), "mesh is malformed");
}

// The segment is so long that its number of points fits no container. The trace must report this
// as bad_alloc.
TEST(TraceSpiral, UncountableSegmentIsOutOfMemory) {
    mesh::TriangleMesh m;
    // Products of two coordinates reach 1e300, which is still a finite double, so the areas do not
    // overflow.
    m.vertices = {{0, 0}, {1e150, 0}, {0, 1e150}};
    m.triangles = {{0, 1, 2}};
    m.adjacency = {-1, -1, -1};
    m.boundary_tags = {BoundaryTag::outer, BoundaryTag::outer, BoundaryTag::outer};
    const std::vector<double> u = {0, 1e150, 0};
    EXPECT_THROW((void)mesh::pde::trace_spiral(m, u, 1.0), std::bad_alloc);
}

}  // namespace
