#pragma once
// The medial axis of a planar pocket: circumcentres of a constrained Delaunay triangulation of the
// resampled boundary, joined where their triangles share an edge, with a breadth-first tree from the
// node of greatest clearance, its branches between junctions and ancestor tables for common-ancestor
// queries.  An axis never changes once built, so any number of threads may query one at once.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"

namespace kelvane::geo::shape::polygon {
class PreparedRingStore;
}

namespace kelvane::geo::algo::medial_axis {

// One skeleton node: the circumcentre of its triangle and the circumradius.
struct MaNode {
    double x = 0, y = 0, clearance = 0;
    bool operator==(const MaNode&) const = default;
};

// A chain of nodes between two junctions, its larger end clearance first.
struct MaBranch {
    std::vector<std::size_t> nodes;
    std::vector<Point2> points;
    std::vector<double> clearances;
    bool operator==(const MaBranch&) const = default;
};

// depth: tree edges up to the root (0 for the root and unreached nodes); up[k][i]: the 2^k-th ancestor,
// the root and unreached nodes being their own.  L = bit width of the node count rows.
struct LcaCache {
    std::vector<std::uint32_t> depth;
    std::vector<std::vector<std::uint32_t>> up;
    bool operator==(const LcaCache&) const = default;
};

// A parent per node; empty for the root and for nodes the tree does not reach.
using ParentList = std::vector<std::optional<std::size_t>>;
using Adjacency = std::vector<std::vector<std::size_t>>;

// Triangles as index triples into `vertices`, which holds every inserted point (a repeated point
// included: triangles name its later index).
struct Triangulation {
    std::vector<std::array<std::size_t, 3>> triangles;
    std::vector<Point2> vertices;
};

struct MedialAxis {
    std::vector<MaNode> nodes;
    std::vector<std::pair<std::size_t, std::size_t>> edges;  // (parent, child), by child ascending
    std::vector<MaBranch> branches;
    std::size_t root = 0;
    LcaCache lca_cache;

    // Errors are message texts; out of memory (a spacing far too small for the pocket) throws
    // OutOfMemory, a std::bad_alloc with a message.  Fewer than 3 outer vertices, then a spacing that is
    // not positive (NaN included), fail first.
    static Result<MedialAxis> compute(std::span<const Point2> outer, std::span<const Polygon> holes,
                                      double min_clearance, double sampling_spacing);
    static LcaCache build_lca_cache(const ParentList& parent, std::size_t root);

    // Both indices must be valid.  Nodes in different parts of the graph give no common ancestor.
    std::size_t find_lca(std::size_t a, std::size_t b) const;
    // Along the tree between the nodes nearest to the two points (ties to the lower index); nothing for
    // an empty axis or nodes the tree does not join.
    std::optional<std::vector<Point2>> path_between(Point2 from, Point2 to) const;
    std::optional<std::vector<std::size_t>> path_between_indices(std::size_t f, std::size_t e) const;
    // Per node: inside (or on) at least one polygon.  With a store, the polygons are prepared through it
    // (the answers are the same).
    std::vector<bool> build_cleared_mask(std::span<const Polygon> polygons,
                                         geo::shape::polygon::PreparedRingStore* store = nullptr) const;
    // Through cleared nodes only, uncleared ancestors skipped; nothing when no such path exists.
    std::optional<std::vector<Point2>> path_between_cleared(std::span<const Polygon> polygons, Point2 from,
                                                            Point2 to) const;
    std::optional<std::vector<std::size_t>> path_between_indices_cleared(std::size_t f, std::size_t e,
                                                                         const std::vector<bool>& mask) const;
    std::optional<std::vector<std::size_t>> collect_cleared_path_to_meeting(std::size_t start, std::size_t meeting,
                                                                            const std::vector<bool>& mask) const;
    // The nodes inside at least one polygon, old edges kept in order and orientation, a new tree; no
    // branches.  No node retained gives the empty axis (root 0).
    MedialAxis trim_to_polygons(std::span<const Polygon> polygons) const;

    std::size_t nearest_node(Point2 p) const;
    bool operator==(const MedialAxis&) const = default;
};

// One outer loop and hole loops, constrained; every engine failure is "CDT construction panicked"
// (out of memory throws std::bad_alloc).
Result<Triangulation> try_build_cdt(std::span<const Point2> outer, std::span<const Polygon> holes);

// The chains between junctions (the root and nodes of tree degree other than 2), walked along the
// adjacency; a walk that comes back to a node of its own path or to a visited link closes there.
std::vector<MaBranch> contract_to_branches(std::span<const MaNode> nodes, const Adjacency& adjacency,
                                           const ParentList& parent, std::size_t root);

}  // namespace kelvane::geo::algo::medial_axis
