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
