#pragma once
// Compiling an Ops into the buffers of a 3D preview: line-segment vertex arrays with per-vertex
// attributes in a flat and a rotary render group, per-command offsets into them for playback, and one
// record per layer.  Flat work goes through a 4×4 world transform; rotary work is wrapped around the
// cylinder of its layer's diameter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// Per-layer scene settings.  axis_position is carried into the layer's LayerInfo, not used for geometry.
struct LayerConfig {
    bool rotary_enabled = false;
    double rotary_diameter = 0.0;  // mm
    double axis_position = 0.0;
    bool reverse = false;
    bool operator==(const LayerConfig&) const = default;
};

// One render group.  Vertices are (x, y, z) float triples, two per line segment; attributes are
// (power, laser index, 0, 1) per vertex; each offset sequence holds N + 1 entries for N commands, entry
// k + 1 counting the vertices of its sequence emitted by commands 0..k.
struct VertexGroupData {
    std::vector<float> powered_verts;
    std::vector<float> powered_attrib;
    std::vector<float> travel_verts;
    std::vector<float> zero_power_verts;  // cuts at zero power and unpowered scan runs; no offsets
    std::vector<std::int32_t> powered_cmd_offsets;
    std::vector<std::int32_t> travel_cmd_offsets;
    std::vector<float> overlay_positions;  // scan-line runs of equal non-zero power
    std::vector<float> overlay_attrib;     // (power byte / 255, laser index, 0, 1) per vertex
    std::vector<std::int32_t> overlay_cmd_offsets;
    bool is_rotary = false;
};

// One closed layer.
struct LayerInfo {
    std::string scanline_laser;  // the head uid current at the layer's first scan line that had one
    std::uint64_t cmd_start = 0;  // the LAYER_START index + 1
    std::uint64_t cmd_end = 0;    // the LAYER_END index
    double diameter = 0.0;
    std::uint64_t activation_cmd_idx = 0;  // the LAYER_END index
    double axis_position = 0.0;
    bool is_rotary = false;
    bool has_scanlines = false;
    bool reverse = false;
};

struct CompiledSceneData {
    std::vector<VertexGroupData> groups;  // the flat group, then the rotary one; groups without vertices left out
    std::vector<LayerInfo> layer_infos;   // in the order of the LAYER_END markers
    std::vector<std::string> laser_uid_order;  // head uids by first SET_HEAD; a laser index is a position here
};

// Parameters of the scene encoder, "scene3d".  world_to_visual is stored by rows: row i holds the i-th
// output coordinate's coefficients for x, y, z and the constant term; the fourth row is not used.
struct SceneSpec {
    std::array<float, 16> world_to_visual{};
    std::map<std::string, LayerConfig, std::less<>> layer_configs;

    // "cancelled" when cancelled before the work; otherwise progress "scene3d: compile" at 0.0 and
    // "scene3d: done" at 1.0 around Ops::compile_scene_3d.
    Result<CompiledSceneData> encode(const Ops& ops, const callbacks::Callbacks& callbacks) const;
};

// Appends the two points as six floats, the first point first.
void push_segment(std::vector<float>& out, geo::Point3 a, geo::Point3 b);

// Every whole (x, y, z) triple through rows 0 to 2 of `m` (x' = m0 x + m1 y + m2 z + m3, ...), in
// float arithmetic.
void apply_transform(std::span<float> verts, const std::array<float, 16>& m);

// One wrapped stretch of a vertex sequence: its first vertex before wrapping and the cumulative piece
// counts of its segments (cum_subs[j]: pieces made of its first j segments).
struct WrappedRange {
    std::size_t start = 0;
    std::span<const std::int32_t> cum_subs;
};

// Translates vertex offsets of a sequence into the sequence made of the wrapped ranges alone (in
// increasing order, not overlapping): an offset counts the wrapped vertices of the ranges it has passed
// and those its range has reached; vertices outside every range count nothing.  Non-decreasing offsets
// stay non-decreasing, and none exceeds the wrapped vertex count.
void remap_offsets(std::span<std::int32_t> offsets, std::span<const WrappedRange> ranges);

}  // namespace kelvane::ops::convert
