#pragma once
// The vertex arrays of an Ops: its vector moves as single-precision line segments, sorted into powered
// cuts (with a grey level per vertex), travel moves and cuts at zero power.
#include <expected>
#include <string>
#include <vector>

#include "lib/error.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// Four float sequences; each segment is two vertices (x, y, z) and, for powered segments, two colours
// (level, level, level, 1) in powered_attrib, so the k-th 6 floats of powered_verts and the k-th 8 of
// powered_attrib describe the same segment.  The level is k/255 with k = trunc(clamp(p × 255, 0, 255)),
// p the power in force.
struct VertexArrays {
    std::vector<float> powered_verts;
    std::vector<float> powered_attrib;
    std::vector<float> travel_verts;
    std::vector<float> zero_power_verts;
    bool operator==(const VertexArrays&) const = default;
};

// Parameters of the vertex-array encoder, "vertex": it has none.
struct VertexSpec {
    bool operator==(const VertexSpec&) const = default;

    // "cancelled" when cancelled before the work (no progress reported); otherwise progress
    // "vertex: encode" at 0.0 and "vertex: done" at 1.0 around Ops::to_vertex_arrays.
    Result<VertexArrays> encode(const Ops& ops, const callbacks::Callbacks& callbacks) const;
};

}  // namespace kelvane::ops::convert
