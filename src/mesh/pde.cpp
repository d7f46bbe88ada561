/*
 * Walks from triangle to triangle across a mesh, following a direction that is mostly along the
 * level line of a field and slightly up its gradient. trace_spiral validates its input, computes
 * one gradient per triangle, picks a start, and then repeats one step: find the edge where the ray
 * leaves the triangle, append points up to it, and move to the neighbour. Position w, triangle f
 * and entry edge e carry the state between steps and must change together. The gradient is
 * constant within a triangle, so each step is a straight segment.
 */
#include "mesh/pde.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <unordered_map>

#include "geo/algo/interp.hpp"
#include "geo/vec.hpp"
#include "lib/numbers.hpp"
#include "mesh/gradient.hpp"

namespace kelvane::mesh::pde {

using geo::vec::cross;
namespace {

// Marks an unset triangle, slot or vertex; no real index reaches this value.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();


// The point is outside only when the three cross products include both signs. Zero counts as
// neither, so edges and corners are inside, and the test works for either winding.
bool contains(geo::Point2 p, geo::Point2 a, geo::Point2 b, geo::Point2 c) {
    const double d1 = cross(p - b, a - b), d2 = cross(p - c, b - c), d3 = cross(p - a, c - a);
    const bool neg = d1 < 0 || d2 < 0 || d3 < 0, pos = d1 > 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

struct EdgeHash {
    std::size_t operator()(const std::pair<std::size_t, std::size_t>& e) const {
        // Multiplying just the first index makes the hash depend on direction; a plain xor would
        // give (a, b) and (b, a) the same value.
        return std::hash<std::size_t>{}(e.first * 0x9E3779B97F4A7C15ull ^ e.second);
    }
};

// For each directed boundary edge (a, b): its first slot in mesh order, and the first in a later
// triangle, so a lookup can skip the triangle being left.
struct BoundarySlots {
    std::array<std::size_t, 2> tri{none, none}, slot{none, none};
};

}  // namespace

Result<std::vector<geo::Point3>> trace_spiral(const TriangleMesh& mesh, std::span<const double> u,
                                              double step_over, std::optional<geo::Point2> start) {
    const std::size_t tc = mesh.triangles.size();
    if (u.size() != mesh.vertices.size())
        return fail(KelvaneError::runtime_error(gradient::length_mismatch(u.size(), mesh.vertices.size())));
    if (step_over <= 0) return fail(KelvaneError::runtime_error("step_over must be positive"));
    if (!gradient::mesh_is_well_formed(mesh, true)) return fail(KelvaneError::runtime_error("mesh is malformed"));
    auto grads = gradient::compute_gradient_field(mesh, u);
    // Unreachable after the checks above; raised here as this function's own failures are.
    if (!grads) return fail(KelvaneError::runtime_error(grads.error().text()));

    const auto& tri = mesh.triangles;
    const auto& adj = mesh.adjacency;
    // Indices wrap modulo 3, so corner(t, j + 1) is the far end of edge j, the edge whose
    // neighbour is adjacency entry 3 * t + j.
    auto corner = [&](std::size_t t, std::size_t j) { return mesh.vertices[tri[t][j % 3]]; };

    // While e is none, all three edges are candidates for the first exit; a start on a boundary
    // edge sets e so that the path cannot leave through that edge.
    std::size_t f = none, e = none;
    geo::Point2 w;
    if (start) {
        for (std::size_t t = 0; t < tc && f == none; ++t)
            if (contains(*start, corner(t, 0), corner(t, 1), corner(t, 2))) f = t;
        if (f == none) return fail(KelvaneError::runtime_error("start point is outside the mesh domain"));
        w = *start;
    } else {
        for (std::size_t t = 0; t < tc && f == none; ++t)
            for (std::size_t j = 0; j < 3; ++j)
                if (adj[3 * t + j] == -1 && mesh.boundary_tags[tri[t][j]] == BoundaryTag::inner &&
                    mesh.boundary_tags[tri[t][(j + 1) % 3]] == BoundaryTag::inner) {
                    f = t;
                    e = j;
                    w = (corner(t, j) + corner(t, j + 1)) * 0.5;
                    break;
                }
        if (f == none) {
            if (tc == 0) return fail(KelvaneError::runtime_error("mesh has no triangles"));
            // The least-u vertex among the triangles' corners (the first in index order among equals),
            // then the first triangle with it as a corner.
            std::vector<char> used(mesh.vertices.size());
            // Vertices that no triangle uses are left out, since a least-u vertex among them would
            // leave f unset.
            for (const auto& t : tri) used[t[0]] = used[t[1]] = used[t[2]] = 1;
            std::size_t v = none;
            for (std::size_t i = 0; i < used.size(); ++i)
                if (used[i] && (v == none || u[i] < u[v])) v = i;
            for (std::size_t t = 0; t < tc && f == none; ++t)
                if (tri[t][0] == v || tri[t][1] == v || tri[t][2] == v) f = t;
            const geo::Point2 sum = corner(f, 0) + corner(f, 1) + corner(f, 2);
            w = {sum.x / 3, sum.y / 3};
        }
    }

    std::unordered_map<std::pair<std::size_t, std::size_t>, BoundarySlots, EdgeHash> boundary;
    for (std::size_t t = 0; t < tc; ++t)
        for (std::size_t j = 0; j < 3; ++j) {
            if (adj[3 * t + j] != -1) continue;
            BoundarySlots& b = boundary[{tri[t][j], tri[t][(j + 1) % 3]}];
            if (b.tri[0] == none) {
                b.tri[0] = t;
                b.slot[0] = j;
            } else if (b.tri[1] == none && b.tri[0] != t) {
                b.tri[1] = t;
                b.slot[1] = j;
            }
        }

    std::vector<geo::Point3> path{{w.x, w.y, 0.0}};
    const std::size_t limit = 20 * tc;
    std::size_t steps = 0;
    for (;;) {
        const geo::Point2 g = (*grads)[f];
        const double t = std::sqrt(g.x * g.x + g.y * g.y);
        if (t < 1e-12) break;
        ++steps;
        // The drift a is sideways travel per unit of travel along the level line, so a length of
        // 2π/|g| drifts by step_over. With step_over 0.5 and |g| 0.1, a is about 0.00796, and over
        // a length of 62.8 the drift is 0.5.
        const double a = step_over * t / k_two_pi;
        const geo::Point2 r{g.x / t, g.y / t};
        // The unit gradient scaled by a, plus the same vector turned a quarter counter-clockwise:
        // for r = (1, 0), d is (a, 1).
        const geo::Point2 d{a * r.x - r.y, a * r.y + r.x};
        double best = std::numeric_limits<double>::infinity();
        std::size_t exit = none;
        geo::Point2 x{};
        for (std::size_t j = 0; j < 3; ++j) {
            if (j == e) continue;
            const geo::Point2 o = corner(f, j), ed = corner(f, j + 1) - o;
            const double len2 = ed.x * ed.x + ed.y * ed.y;
            if (len2 < 1e-24) continue;
            const double den = d.x * ed.y - d.y * ed.x;
            if (std::fabs(den) < 1e-24) continue;
            // Solves w + s·d = o + tau·ed for s. Crossings behind or at w are rejected, and the
            // negated comparison rejects NaN as well.
            const double s = ((o.x - w.x) * ed.y - (o.y - w.y) * ed.x) / den;
            if (!(s > 1e-12)) continue;
            const geo::Point2 cand = w + d * s;
            const double tau = ((cand.x - o.x) * ed.x + (cand.y - o.y) * ed.y) / len2;
            // The small slack lets a ray through a corner hit either edge despite rounding; the
            // strict comparison of distances below keeps the lower edge on a tie.
            if (!(tau >= -1e-12 && tau <= 1.000000000001)) continue;
            const double dist = std::sqrt((cand.x - w.x) * (cand.x - w.x) + (cand.y - w.y) * (cand.y - w.y));
            if (dist > 1e-12 && dist < best) {
                best = dist;
                exit = j;
                x = cand;
            }
        }
        if (exit == none) break;

        // The segment's points at most 0.2 apart, then the crossing point itself.
        const double nd = std::ceil(best / 0.2);
        // Converting a double this large to size_t would be undefined, so it saturates, and the
        // size check below then throws.
        const std::size_t n = nd >= 18446744073709551615.0 ? std::numeric_limits<std::size_t>::max()
                                                            : static_cast<std::size_t>(nd);
        if (n > path.max_size() - path.size() - 1) throw std::bad_alloc();
        if (path.capacity() - path.size() < n)  // grow geometrically: an exact reserve per segment is quadratic
            path.reserve(std::max(path.size() + n, std::min(2 * path.capacity(), path.max_size())));
        for (std::size_t l = 1; l < n; ++l) {
            const double q = static_cast<double>(l) / static_cast<double>(n);
            path.push_back({w.x + q * (x.x - w.x), w.y + q * (x.y - w.y), 0.0});
        }
        // The crossing is stored as computed, not interpolated, so it equals the w from which the
        // next segment starts.
        path.push_back({x.x, x.y, 0.0});

        const std::int64_t k0 = adj[3 * f + exit];
        std::size_t k = none, e2 = none;
        if (k0 >= 0) {
            k = static_cast<std::size_t>(k0);
            // The neighbour's edge that points back at f becomes the next entry edge; if none
            // does, the walk stops below.
            for (std::size_t j = 0; j < 3 && e2 == none; ++j)
                if (adj[3 * k + j] == static_cast<std::int64_t>(f)) e2 = j;
        } else {
            // A neighbour wound the same way runs along the shared edge in the opposite direction,
            // hence the swapped ends. This joins triangles that meet at an edge without an
            // adjacency link; at a true border nothing is found and the path ends.
            const auto it = boundary.find({tri[f][(exit + 1) % 3], tri[f][exit]});
            if (it != boundary.end()) {
                const int pick = it->second.tri[0] != f ? 0 : 1;
                k = it->second.tri[pick];
                e2 = it->second.slot[pick];
            }
        }
        if (k == none || e2 == none) break;
        const double ux = geo::algo::interp::barycentric_interpolate(x, corner(k, 0), corner(k, 1), corner(k, 2),
                                                                     u[tri[k][0]], u[tri[k][1]], u[tri[k][2]]);
        // The segment is already in the path, so the last point may lie where the field is above
        // 0.99.
        if (ux > 0.99) break;
        w = x;
        f = k;
        e = e2;
        // A path that circles without reaching a stop ends here; two triangles allow 40 segments.
        if (steps == limit) break;
    }
    return path;
}

}  // namespace kelvane::mesh::pde
