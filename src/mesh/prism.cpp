/*
 * Extrudes an outline with holes into a closed-sided triangle mesh with two caps and flat-shaded
 * walls. build_prism_mesh validates its input, turns every ring counter-clockwise, and counts the
 * walls so that the index range is checked before the buffers are built. The rings are then joined
 * into one point list, which ear_clip triangulates once for both caps. Vertices go in as top cap,
 * bottom cap, then walls, and the cap indices depend on that order.
 */
#include "mesh/prism.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "mesh/ear_clip.hpp"
#include "lib/finite.hpp"

namespace kelvane::mesh {
namespace {

constexpr double k_min_wall_normal = 1e-12;

// The wall normal of the edge direction d: (d.y, -d.x), or (-d.y, d.x) flipped.
geo::Point2 edge_normal(geo::Point2 d, bool flip) { return flip ? geo::Point2{-d.y, d.x} : geo::Point2{d.y, -d.x}; }

// The unit wall normal of the edge f -> g, or false for an edge whose normal is shorter than 1e-12.
// Where the squared length overflows (coordinates beyond 1e154), the direction is normalised after an
// exact power-of-two scale instead of collapsing to zeros or NaN.
bool unit_normal(geo::Point2 f, geo::Point2 g, bool flip, geo::Point2& out) {
    geo::Point2 d = g - f;
    geo::Point2 nv = edge_normal(d, flip);
    double m = std::sqrt(nv.x * nv.x + nv.y * nv.y);
    if (m < k_min_wall_normal) return false;
    if (std::isinf(m) && std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(g.x) && std::isfinite(g.y)) {
        // If the difference itself overflowed, halving both ends first keeps it finite; the factor
        // does not change the direction. An edge of (1e200, 0) scales to about 2.4e19, whose
        // square fits easily.
        if (!std::isfinite(d.x) || !std::isfinite(d.y)) d = g * 0.5 - f * 0.5;
        nv = edge_normal(d * 0x1p-600, flip);
        m = std::sqrt(nv.x * nv.x + nv.y * nv.y);
    }
    out = {nv.x / m, nv.y / m};
    return true;
}

// The nearest 32-bit float; beyond the float range that is an infinity (the cast itself would be
// undefined there).
float to_f32(double v) {
    // The bound lies midway between the largest float, 0x1.fffffep127, and 2^128: values below it
    // round down to that float, the rest become infinite. NaN goes through the cast.
    if (std::isnan(v) || std::fabs(v) < 0x1.ffffffp127) return static_cast<float>(v);
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
}

// Uses the same unit_normal test as push_ring_walls, so the count matches the quads written later;
// the size check and the reserves depend on that.
std::size_t count_walls(std::span<const geo::Point2> ring, bool flip) {
    std::size_t quads = 0;
    geo::Point2 unused;
    for (std::size_t i = 0; i < ring.size(); ++i)
        quads += unit_normal(ring[i], ring[(i + 1) % ring.size()], flip, unused) ? 1 : 0;
    return quads;
}

// Texture coordinates come from x and y alone, so the top and bottom ends of a wall edge share
// them. The division is done in double before narrowing.
void push_vertex(PrismMesh& mesh, double x, double y, double z, geo::Point2 n2, double nz, double uv_scale) {
    mesh.positions.insert(mesh.positions.end(), {to_f32(x), to_f32(y), to_f32(z)});
    mesh.normals.insert(mesh.normals.end(), {to_f32(n2.x), to_f32(n2.y), to_f32(nz)});
    mesh.uvs.insert(mesh.uvs.end(), {to_f32(x / uv_scale), to_f32(y / uv_scale)});
}

}  // namespace

geo::Polygon to_ccw(std::span<const geo::Point2> ring) {
    geo::Polygon out(ring.begin(), ring.end());
    if (ring.empty()) return out;
    double sum = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const geo::Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
        sum += a.x * b.y - a.y * b.x;
    }
    // The shoelace sum is negative for a clockwise ring: (0,0), (0,1), (1,1), (1,0) sums to -2 and
    // is reversed. A ring of zero area keeps its order.
    if (0.5 * sum < 0) std::reverse(out.begin(), out.end());
    return out;
}

// Expects counter-clockwise rings. An edge along +x then gets the normal (0, -1), out of an outer
// ring, or with flip (0, 1), into the hole, so both point away from the solid. Each wall has four
// vertices of its own, because neighbouring walls need different normals at a shared corner.
void push_ring_walls(PrismMesh& mesh, std::span<const geo::Point2> ring, bool flip, double z_top, double z_bottom,
                     double uv_scale) {
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const geo::Point2 f = ring[i], g = ring[(i + 1) % ring.size()];
        geo::Point2 nv;
        if (!unit_normal(f, g, flip, nv)) continue;
        const auto o = static_cast<std::uint32_t>(mesh.vertex_count());
        push_vertex(mesh, f.x, f.y, z_bottom, nv, 0.0, uv_scale);
        push_vertex(mesh, g.x, g.y, z_bottom, nv, 0.0, uv_scale);
        push_vertex(mesh, g.x, g.y, z_top, nv, 0.0, uv_scale);
        push_vertex(mesh, f.x, f.y, z_top, nv, 0.0, uv_scale);
        // The index order follows the normal: the flipped form reverses the winding so that the
        // front face still agrees with it.
        if (flip)
            mesh.indices.insert(mesh.indices.end(), {o + 2, o + 1, o, o + 2, o, o + 3});
        else
            mesh.indices.insert(mesh.indices.end(), {o, o + 1, o + 2, o, o + 2, o + 3});
    }
}

bool prism_fits_32bit_indices(std::size_t points, std::size_t quads) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint32_t>::max();
    const std::uint64_t p = points, q = quads;
    // Bounding each term first keeps the 64-bit sum from wrapping. With 2147483647 points the caps
    // alone reach 4294967294, so no quad fits, but one wall more would be refused.
    if (p > limit / 2 || q > limit / 4) return false;
    return 2 * p + 4 * q <= limit;
}

Result<PrismMesh> build_prism_mesh(std::span<const geo::Point2> outer,
                                   std::span<const geo::Polygon> holes, double thickness,
                                   double uv_scale, double z_top) {
    if (outer.size() < 3) return fail(KelvaneError::value_error("outer boundary must have at least 3 vertices"));
    for (std::size_t h = 0; h < holes.size(); ++h)
        if (holes[h].size() < 3)
            return fail(KelvaneError::value_error("hole " + std::to_string(h) + " must have at least 3 vertices"));
    // Not-a-number and infinite values would fill the buffers with NaN: refused with the same texts.
    if (!(thickness > 0) || !std::isfinite(thickness))
        return fail(KelvaneError::value_error("thickness must be positive"));
    if (!(uv_scale > 0) || !std::isfinite(uv_scale))
        return fail(KelvaneError::value_error("uv_scale must be positive"));
    if (auto refused = not_finite("z_top", z_top)) return fail(KelvaneError::value_error(*refused));
    const double z_bottom = z_top - thickness;

    const geo::Polygon outer_ccw = to_ccw(outer);
    std::vector<geo::Polygon> holes_ccw;
    holes_ccw.reserve(holes.size());
    for (const auto& h : holes) holes_ccw.push_back(to_ccw(h));

    std::size_t n = outer_ccw.size();
    for (const auto& h : holes_ccw) n += h.size();
    std::size_t quads = count_walls(outer_ccw, false);
    for (const auto& h : holes_ccw) quads += count_walls(h, true);
    if (!prism_fits_32bit_indices(n, quads))
        return fail(KelvaneError::value_error("prism mesh too large for 32-bit indices"));

    std::vector<geo::Point2> flat;
    flat.reserve(n);
    std::vector<std::size_t> hole_starts;
    hole_starts.reserve(holes_ccw.size());
    flat.insert(flat.end(), outer_ccw.begin(), outer_ccw.end());
    for (const auto& h : holes_ccw) {
        // Taken before the hole's points are appended, so it is the index of the first one.
        hole_starts.push_back(flat.size());
        flat.insert(flat.end(), h.begin(), h.end());
    }
    const std::vector<std::uint32_t> cap = ear_clip(flat, hole_starts);

    PrismMesh mesh;
    // Two cap vertices per point and four per wall. A square without holes has 4 points and 4
    // walls, hence 24 vertices; two cap triangles per side and the walls make 36 indices.
    const std::size_t vertices = 2 * n + 4 * quads;
    mesh.positions.reserve(3 * vertices);
    mesh.normals.reserve(3 * vertices);
    mesh.uvs.reserve(2 * vertices);
    mesh.indices.reserve(2 * cap.size() + 6 * quads);

    // The top cap goes in first, in flat order, so the triangulation's indices apply to it
    // unchanged.
    for (const auto& p : flat) push_vertex(mesh, p.x, p.y, z_top, {0, 0}, 1.0, uv_scale);
    mesh.indices.insert(mesh.indices.end(), cap.begin(), cap.end());
    for (const auto& p : flat) push_vertex(mesh, p.x, p.y, z_bottom, {0, 0}, -1.0, uv_scale);
    // The bottom copy starts n vertices later. Swapping the last two corners of each triangle
    // reverses its winding to match the downward normal.
    const auto offset = static_cast<std::uint32_t>(n);
    for (std::size_t t = 0; t + 2 < cap.size(); t += 3)
        mesh.indices.insert(mesh.indices.end(), {cap[t] + offset, cap[t + 2] + offset, cap[t + 1] + offset});

    push_ring_walls(mesh, outer_ccw, false, z_top, z_bottom, uv_scale);
    for (const auto& h : holes_ccw) push_ring_walls(mesh, h, true, z_top, z_bottom, uv_scale);
    return mesh;
}

}  // namespace kelvane::mesh
