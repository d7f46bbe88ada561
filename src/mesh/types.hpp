#pragma once
// The mesh records of the field-spiral meshes and the stock previews: plain values, built once by
// their builders and then only read.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::mesh {

// Where a vertex of a TriangleMesh came from; one byte per vertex.
enum class BoundaryTag : std::uint8_t {
    outer = 0,  // a vertex of the meshed outer boundary ring
    inner = 1,  // a vertex of a hole ring
    free = 2,   // an interior point added by the mesher
};

// "outer", "inner" or "free".
const char* boundary_tag_name(BoundaryTag tag);

// A planar triangle mesh of a pocket.  `boundary_tags` is parallel to `vertices`; `adjacency` holds
// three entries per triangle: entry 3·t + e is the triangle sharing edge e (corner e to corner
// (e + 1) mod 3) of triangle t, or -1.  Every corner index is below the vertex count; a vertex may be
// used by no triangle.
struct TriangleMesh {
    std::vector<geo::Point2> vertices;
    std::vector<std::array<std::size_t, 3>> triangles;
    std::vector<std::int64_t> adjacency;
    std::vector<BoundaryTag> boundary_tags;
    bool operator==(const TriangleMesh&) const = default;
};

// Display buffers of an extruded sheet, ready for a graphics pipeline.  Vertices are per face (a cap or
// a wall quad) and carry that face's normal: `positions` and `normals` hold x, y, z per vertex, `uvs`
// u, v per vertex, `indices` three vertex indices per triangle, each below the vertex count.
struct PrismMesh {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> uvs;
    std::vector<std::uint32_t> indices;
    std::size_t vertex_count() const { return positions.size() / 3; }
    std::size_t triangle_count() const { return indices.size() / 3; }
    bool operator==(const PrismMesh&) const = default;
};

}  // namespace kelvane::mesh
