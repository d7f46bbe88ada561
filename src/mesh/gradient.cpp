/*
 * Checks a triangle mesh's indices and turns a per-vertex field into one constant vector per
 * triangle. compute_gradient_field first matches the field length to the vertex count, then has
 * mesh_is_well_formed bound the corner indices, so its loop can index both vertices and field
 * values without further checks. Results keep triangle order, which lets a caller look them up by
 * triangle number.
 */
#include "mesh/gradient.hpp"

#include <cmath>
#include <string>

namespace kelvane::mesh::gradient {

bool mesh_is_well_formed(const TriangleMesh& mesh, bool full) {
    const std::size_t n = mesh.vertices.size();
    for (const auto& t : mesh.triangles)
        if (t[0] >= n || t[1] >= n || t[2] >= n) return false;
    if (!full) return true;
    if (mesh.boundary_tags.size() != n) return false;
    if (mesh.adjacency.size() != 3 * mesh.triangles.size()) return false;
    const auto tc = static_cast<std::int64_t>(mesh.triangles.size());
    for (const std::int64_t k : mesh.adjacency)
        if (k < -1 || k >= tc) return false;
    return true;
}

std::string length_mismatch(std::size_t u_len, std::size_t vertex_count) {
    return "u_field length " + std::to_string(u_len) + " does not match vertex count " + std::to_string(vertex_count);
}

Result<std::vector<geo::Point2>> compute_gradient_field(const TriangleMesh& mesh,
                                                        std::span<const double> u) {
    if (u.size() != mesh.vertices.size())
        return fail(KelvaneError::value_error(length_mismatch(u.size(), mesh.vertices.size())));
    if (!mesh_is_well_formed(mesh, false)) return fail(KelvaneError::value_error("mesh is malformed"));
    std::vector<geo::Point2> out;
    out.reserve(mesh.triangles.size());
    for (const auto& t : mesh.triangles) {
        const geo::Point2 a = mesh.vertices[t[0]], b = mesh.vertices[t[1]], c = mesh.vertices[t[2]];
        // Each pair is the edge opposite a corner turned by a quarter, and det is the signed
        // double area. Corners (0,0), (1,0), (0,1) give the pairs (-1,-1), (1,0), (0,1) and det 1,
        // so the values 0, 1, 0 yield (1, 0).
        const double g0x = b.y - c.y, g0y = c.x - b.x;
        const double g1x = c.y - a.y, g1y = a.x - c.x;
        const double g2x = a.y - b.y, g2y = b.x - a.x;
        const double det = (a.x - c.x) * (b.y - c.y) - (c.y - a.y) * (c.x - b.x);
        if (std::fabs(det) < 1e-30) {
            // A skipped entry would shift every later vector off its triangle, so a zero one is
            // stored.
            out.push_back({0.0, 0.0});
            continue;
        }
        const double u0 = u[t[0]], u1 = u[t[1]], u2 = u[t[2]];
        out.push_back({(u0 * g0x + u1 * g1x + u2 * g2x) / det, (u0 * g0y + u1 * g1y + u2 * g2y) / det});
    }
    return out;
}

}  // namespace kelvane::mesh::gradient
