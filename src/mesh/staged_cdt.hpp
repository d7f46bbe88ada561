#pragma once
// A constrained triangulation built in stages: each stage inserts a run of points, then adds constraint
// edges between points inserted so far.  Shared by the pocket builder and the remesher.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "geo/types.hpp"
#include "mesh/cdt.hpp"

namespace kelvane::mesh {

struct CdtStage {
    std::size_t point_end;                                  // points [previous end, point_end)
    std::vector<std::array<std::size_t, 2>> constraints;    // point indices
};

struct StagedCdt {
    std::vector<Cdt::Face> faces;
    std::vector<std::array<std::int64_t, 3>> neighbors;  // by face: the face across each edge, or -1
    std::vector<std::array<geo::Point2, 3>> corners;     // by face: its corner positions
    // By triangulation vertex: the index of the latest point inserted there (every insertion sets the
    // entry of the vertex it returns), or k_unmapped.
    std::vector<std::uint32_t> point_of;
    static constexpr std::uint32_t k_unmapped = ~std::uint32_t{0};

    // Calls f(face, triangle, centroid) for every face whose three corners map to points: the
    // triangle as point indices, the centroid of the corners as stored in the triangulation.
    template <class F>
    void for_each_mapped_face(F&& f) const {
        for (std::size_t fi = 0; fi < faces.size(); ++fi) {
            std::array<std::size_t, 3> t;
            bool mapped = true;
            for (int c = 0; c < 3; ++c) {
                const std::uint32_t m = faces[fi][c] < point_of.size() ? point_of[faces[fi][c]] : k_unmapped;
                mapped = mapped && m != k_unmapped;
                t[c] = m;
            }
            if (!mapped) continue;
            const auto& c = corners[fi];
            f(fi, t, geo::Point2{((c[0].x + c[1].x) + c[2].x) / 3.0, ((c[0].y + c[1].y) + c[2].y) / 3.0});
        }
    }
};

// Adjacency of the kept faces: entry 3·t + e names the kept face across edge e of kept face t, or -1.
// `kept` lists face indices in output order.  Equal to build_adjacency of the kept triangles, since in
// a triangulation each edge has at most two faces.
std::vector<std::int64_t> kept_adjacency(const StagedCdt& cdt, std::span<const std::size_t> kept);

// Runs the stages in order and returns the faces.  It first tries every point at once (one spatially
// sorted batch, far shorter point location) and then every constraint: the same triangulation, unless
// some point lies inside a constraint edge, where the stage order decides whether two edges crossing
// there cross; then the stages run one after another.  A refused point is an error (`refused`).
std::expected<StagedCdt, CdtError> triangulate_stages(std::span<const geo::Point2> points,
                                                      std::span<const CdtStage> stages);

}  // namespace kelvane::mesh
