/*
 * Builds a constrained triangulation by first inserting all points at once and then adding the
 * stages' constraints in order. If a constraint is then missing as a single edge, that attempt is
 * dropped and a fresh one interleaves each stage's points with its constraints. Errors end the
 * call without a second attempt. Adjacency for a subset of the resulting faces is renumbered
 * separately.
 */
#include "mesh/staged_cdt.hpp"

#include <optional>

namespace kelvane::mesh {
namespace {

// nullopt in the batch order when a constraint did not come out as one edge.
std::expected<std::optional<StagedCdt>, CdtError> run(std::span<const geo::Point2> points,
                                                      std::span<const CdtStage> stages, bool batch) {
    Cdt cdt;
    StagedCdt out;
    std::vector<Cdt::Vertex> ids(points.size()), part;
    auto insert = [&](std::size_t first, std::size_t end) -> std::expected<void, CdtError> {
        if (auto r = cdt.insert_all(points.subspan(first, end - first), part); !r) return r;
        // Growth fills just the new entries, so mappings from earlier stages survive.
        out.point_of.resize(cdt.vertex_count(), StagedCdt::k_unmapped);
        for (std::size_t k = first; k < end; ++k) {
            const Cdt::Vertex v = part[k - first];
            if (v == Cdt::k_refused) return std::unexpected(CdtError::refused);
            ids[k] = v;
            // Later points have larger indices, so the largest index is the latest insertion.
            std::uint32_t& m = out.point_of[v];
            // If points 3 and 7 share vertex v, both ids entries are v and point_of[v] ends as 7.
            if (m == StagedCdt::k_unmapped || m < k) m = static_cast<std::uint32_t>(k);
        }
        return {};
    };
    if (batch)
        if (auto r = insert(0, points.size()); !r) return std::unexpected(r.error());
    std::size_t first = 0;
    for (const CdtStage& s : stages) {
        if (!batch)
            if (auto r = insert(first, s.point_end); !r) return std::unexpected(r.error());
        first = s.point_end;
        for (const auto& [a, b] : s.constraints)
            if (auto r = cdt.add_constraint(ids[a], ids[b]); !r) return std::unexpected(r.error());
    }
    if (batch) {
        // Checked after all constraints are in, since a later one could still alter earlier edges.
        // Ends sharing a vertex have no edge to look for.
        for (const CdtStage& s : stages)
            for (const auto& [a, b] : s.constraints)
                if (ids[a] != ids[b] && !cdt.has_edge(ids[a], ids[b])) return std::optional<StagedCdt>{};
    } else if (first < points.size()) {
        // Points past the last stage's point_end go in after every constraint.
        if (auto r = insert(first, points.size()); !r) return std::unexpected(r.error());
    }
    auto faces = cdt.faces(&out.neighbors, &out.corners);
    if (!faces) return std::unexpected(faces.error());
    out.faces = std::move(*faces);
    return std::optional<StagedCdt>(std::move(out));
}

}  // namespace

std::vector<std::int64_t> kept_adjacency(const StagedCdt& cdt, std::span<const std::size_t> kept) {
    // Maps a face index to its place in kept, -1 if dropped. With kept = {2, 5}, neighbour 5 of
    // face 2 becomes 1 and neighbour 3 becomes -1.
    std::vector<std::int64_t> position(cdt.faces.size(), -1);
    for (std::size_t t = 0; t < kept.size(); ++t) position[kept[t]] = static_cast<std::int64_t>(t);
    std::vector<std::int64_t> out(kept.size() * 3);
    for (std::size_t t = 0; t < kept.size(); ++t)
        for (int e = 0; e < 3; ++e) {
            const std::int64_t g = cdt.neighbors[kept[t]][e];
            out[3 * t + e] = g < 0 ? -1 : position[static_cast<std::size_t>(g)];
        }
    return out;
}

std::expected<StagedCdt, CdtError> triangulate_stages(std::span<const geo::Point2> points,
                                                      std::span<const CdtStage> stages) {
    // Point indices are kept in 32 bits.
    if (points.size() >= StagedCdt::k_unmapped) return std::unexpected(CdtError::out_of_memory);
    auto r = run(points, stages, true);
    // An empty optional, unlike an error, asks for the staged order, which never returns one, so
    // the dereference below holds.
    if (r && !*r) r = run(points, stages, false);
    if (!r) return std::unexpected(r.error());
    return std::move(**r);
}

}  // namespace kelvane::mesh
