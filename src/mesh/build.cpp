#include "mesh/build.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <new>
#include <optional>

#include "geo/shape/polygon/offset.hpp"
#include "mesh/cdt.hpp"
#include "mesh/ring_locator.hpp"
#include "mesh/staged_cdt.hpp"

namespace kelvane::mesh {
namespace {

bool is_finite_ring(std::span<const geo::Point2> ring) {
    return std::all_of(ring.begin(), ring.end(), [](const geo::Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// The shortest text that reads back as v ("60", "2.5", "1e-13").
std::string shortest(double v) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

// Truncation toward zero into an unsigned count: 0 for a negative or NaN value, the largest value when
// it overflows; then clamped to 3 .. 200.
std::size_t grid_cells(double v) {
    std::size_t n = 0;
    if (v >= static_cast<double>(std::numeric_limits<std::size_t>::max())) n = std::numeric_limits<std::size_t>::max();
    else if (v > 0) n = static_cast<std::size_t>(v);
    return std::clamp<std::size_t>(n, 3, 200);
}

std::string cdt_error(CdtError e) {
    if (e == CdtError::out_of_memory) throw std::bad_alloc();
    if (e == CdtError::crossing) return "boundary rings cross";
    return "triangulation failed";
}


}  // namespace

Result<TriangleMesh> build_triangle_mesh(std::span<const geo::Point2> outer,
                                         std::span<const geo::Polygon> holes, double tool_radius,
                                         double min_angle) {
    if (outer.size() < 3) return fail(KelvaneError::value_error("outer boundary must have at least 3 vertices"));
    for (std::size_t i = 0; i < holes.size(); ++i)
        if (holes[i].size() < 3)
            return fail(KelvaneError::value_error("hole " + std::to_string(i) + " must have at least 3 vertices"));
    // The triangulation's behaviour on a NaN or an infinity is undefined: refuse them first.
    if (!is_finite_ring(outer)) return fail(KelvaneError::value_error("outer boundary has a non-finite coordinate"));
    for (std::size_t i = 0; i < holes.size(); ++i)
        if (!is_finite_ring(holes[i]))
            return fail(KelvaneError::value_error("hole " + std::to_string(i) + " has a non-finite coordinate"));

    // The working boundary.  An inset that consumes the pocket fails: meshing the raw ring in its place
    // would let a toolpath on it cut the walls by the tool radius.
    geo::Polygon boundary(outer.begin(), outer.end());
    if (std::fabs(tool_radius) > 1e-12) {
        geo::PolygonGroup inset =
            geo::shape::polygon::offset_polygon(outer, -tool_radius, geo::shape::polygon::JoinStyle::Miter);
        if (inset.empty())
            return fail(KelvaneError::value_error("tool_radius " + shortest(tool_radius) + " leaves no area to mesh"));
        boundary = std::move(inset.front());
    }

    const RingLocator inside(boundary);
    const HoleLocator in_hole(holes);

    // The vertices in order: the working boundary, each hole, then the grid.
    TriangleMesh mesh;
    std::size_t ring_points = boundary.size();
    for (const geo::Polygon& hole : holes) ring_points += hole.size();
    mesh.vertices.reserve(ring_points);
    mesh.vertices.assign(boundary.begin(), boundary.end());
    mesh.boundary_tags.assign(boundary.size(), BoundaryTag::outer);
    for (const geo::Polygon& hole : holes) {
        mesh.vertices.insert(mesh.vertices.end(), hole.begin(), hole.end());
        mesh.boundary_tags.resize(mesh.vertices.size(), BoundaryTag::inner);
    }

    // The grid over the working boundary's bounding box, the box's own edges excluded.
    double min_x = boundary[0].x, max_x = min_x, min_y = boundary[0].y, max_y = min_y;
    for (const geo::Point2& p : boundary) {
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    const double w = max_x - min_x, h = max_y - min_y;
    const double fraction = std::isnan(min_angle) ? 0.025 : std::max(min_angle / 200.0, 0.025);
    const double scaled = fraction * (std::isnan(h) ? w : std::min(w, h));
    const double spacing = std::isnan(scaled) ? 0.5 : std::max(scaled, 0.5);
    const std::size_t nx = grid_cells(w / spacing), ny = grid_cells(h / spacing);
    const double dx = w / static_cast<double>(nx), dy = h / static_cast<double>(ny);
    mesh.vertices.reserve(ring_points + (nx - 1) * (ny - 1));
    for (std::size_t i = 1; i < nx; ++i) {
        const double x = min_x + static_cast<double>(i) * dx;
        for (std::size_t j = 1; j < ny; ++j) {
            const double y = min_y + static_cast<double>(j) * dy;
            // The triangulation refuses exactly the non-finite points, and those are skipped.
            if (inside.contains(x, y) && !in_hole.in_any(x, y) && std::isfinite(x) && std::isfinite(y))
                mesh.vertices.push_back({x, y});
        }
    }
    mesh.boundary_tags.resize(mesh.vertices.size(), BoundaryTag::free);

    // Each ring's points, then its edges as constraints (closing edge last), before the next ring; the
    // grid last.
    std::vector<CdtStage> stages;
    std::size_t first = 0;
    auto ring_stage = [&](std::size_t n) {
        CdtStage& s = stages.emplace_back(CdtStage{first + n, {}});
        s.constraints.reserve(n);
        for (std::size_t k = 0; k < n; ++k) s.constraints.push_back({first + k, first + (k + 1) % n});
        first += n;
    };
    ring_stage(boundary.size());
    for (const geo::Polygon& hole : holes) ring_stage(hole.size());
    stages.push_back({mesh.vertices.size(), {}});
    auto cdt = triangulate_stages(mesh.vertices, stages);
    if (!cdt) return fail(KelvaneError::value_error(cdt_error(cdt.error())));
    mesh.triangles.reserve(cdt->faces.size());
    std::vector<std::size_t> kept;
    kept.reserve(cdt->faces.size());
    cdt->for_each_mapped_face([&](std::size_t fi, const std::array<std::size_t, 3>& t, geo::Point2 c) {
        if (inside.contains(c.x, c.y) && !in_hole.in_any(c.x, c.y)) {
            mesh.triangles.push_back(t);
            kept.push_back(fi);
        }
    });
    mesh.adjacency = kept_adjacency(*cdt, kept);
    return mesh;
}

double uniform_min_angle(std::span<const geo::Point2> outer, double target_edge_len) {
    double m = -std::numeric_limits<double>::infinity();
    if (!outer.empty()) {
        double min_x = outer[0].x, max_x = min_x, min_y = outer[0].y, max_y = min_y;
        for (const geo::Point2& p : outer) {
            min_x = std::min(min_x, p.x);
            max_x = std::max(max_x, p.x);
            min_y = std::min(min_y, p.y);
            max_y = std::max(max_y, p.y);
        }
        const double w = max_x - min_x, h = max_y - min_y;
        m = std::isnan(h) ? w : std::min(w, h);
    }
    return std::min(20.0, std::max(0.5, target_edge_len * 200.0 / m));
}

std::vector<std::int64_t> build_adjacency(std::span<const std::array<std::size_t, 3>> triangles) {
    std::vector<std::int64_t> adjacency(triangles.size() * 3, -1);
    if (triangles.empty()) return adjacency;
    // Edge slots grouped by their smaller vertex (a stable counting sort, so each group keeps slot
    // order), then paired within each group by the larger vertex: the pending-pair rule without a hash
    // map.  Sparse indices fall back to one stable sort by (smaller, larger).
    const std::size_t slots = adjacency.size();
    std::size_t top = 0;
    for (const auto& t : triangles) top = std::max({top, t[0], t[1], t[2]});
    struct Slot {
        std::size_t hi;
        std::size_t slot;
    };
    auto lo_hi = [&](std::size_t s) {
        const auto& t = triangles[s / 3];
        const std::size_t a = t[s % 3], b = t[(s % 3 + 1) % 3];
        return std::pair{std::min(a, b), std::max(a, b)};
    };
    auto link = [&](std::size_t s0, std::size_t s1) {
        adjacency[s1] = static_cast<std::int64_t>(s0 / 3);
        adjacency[s0] = static_cast<std::int64_t>(s1 / 3);
    };
    // Pairs the slots of one group, given in slot order: the first with the second of the same larger
    // vertex, the third with the fourth.
    std::vector<Slot> pending;
    auto pair_group = [&](std::span<Slot> group) {
        if (group.size() <= 16) {
            pending.clear();
            for (const Slot& s : group) {
                auto it = std::find_if(pending.begin(), pending.end(), [&](const Slot& p) { return p.hi == s.hi; });
                if (it != pending.end()) {
                    link(it->slot, s.slot);
                    pending.erase(it);
                } else {
                    pending.push_back(s);
                }
            }
            return;
        }
        std::stable_sort(group.begin(), group.end(), [](const Slot& x, const Slot& y) { return x.hi < y.hi; });
        for (std::size_t k = 0; k + 1 < group.size();) {
            if (group[k].hi == group[k + 1].hi) {
                link(group[k].slot, group[k + 1].slot);
                k += 2;
            } else {
                ++k;
            }
        }
    };
    if (top / 4 < slots) {
        std::vector<std::size_t> start(top + 2, 0);
        for (std::size_t s = 0; s < slots; ++s) ++start[lo_hi(s).first + 1];
        for (std::size_t v = 0; v <= top; ++v) start[v + 1] += start[v];
        std::vector<Slot> grouped(slots);
        std::vector<std::size_t> fill(start.begin(), start.end() - 1);
        for (std::size_t s = 0; s < slots; ++s) {
            const auto [lo, hi] = lo_hi(s);
            grouped[fill[lo]++] = {hi, s};
        }
        for (std::size_t v = 0; v <= top; ++v)
            pair_group(std::span<Slot>(grouped.data() + start[v], start[v + 1] - start[v]));
    } else {
        std::vector<std::pair<std::size_t, Slot>> keyed(slots);
        for (std::size_t s = 0; s < slots; ++s) {
            const auto [lo, hi] = lo_hi(s);
            keyed[s] = {lo, {hi, s}};
        }
        std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        std::vector<Slot> group;
        for (std::size_t k = 0; k < slots;) {
            std::size_t e = k;
            group.clear();
            while (e < slots && keyed[e].first == keyed[k].first) group.push_back(keyed[e++].second);
            pair_group(group);
            k = e;
        }
    }
    return adjacency;
}

}  // namespace kelvane::mesh
