#pragma once
// The stage records of CNC execution: what an aggregate node joins and how, what it
// produces, and the fields of the machine-transform node with its per-layer rotary set-ups.  Plain
// values (the transformer lists are owned, so records holding them move but do not copy).
//
//   AggregateSpec spec;
//   spec.wrap_start.push_back(Marker::job_start());
//   spec.groups.push_back({.inputs = {{.source_key = "step-0", .placement_matrix = k_identity_rows}}});
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/transformer.hpp"

namespace kelvane::cnc::execution {

// A 4×4 matrix by rows: element [r][c]; points are columns (x′ = m[0][0]·x + m[0][1]·y + m[0][2]·z + m[0][3]).
using MatrixRows = std::array<std::array<double, 4>, 4>;
inline constexpr MatrixRows k_identity_rows{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
using Vector3 = std::array<double, 3>;

// An Ops marker command to emit: the job's, a layer's or a workpiece's start or end.
struct Marker {
    enum class Kind : std::uint8_t { JobStart = 0, JobEnd, LayerStart, LayerEnd, WorkpieceStart, WorkpieceEnd };
    Kind kind = Kind::JobStart;
    std::string uid;  // the layer or workpiece uid; empty for the job markers

    static Marker job_start() { return {Kind::JobStart, {}}; }
    static Marker job_end() { return {Kind::JobEnd, {}}; }
    bool has_uid() const { return kind != Kind::JobStart && kind != Kind::JobEnd; }
    bool operator==(const Marker&) const = default;
};

// No linking, or retract to safe_z, travel in XY and plunge between consecutive inputs of a group
// (safe_z also being the height of the final lift).
struct LinkMode {
    std::optional<double> sequential_safe_z;

    static LinkMode none() { return {}; }
    static LinkMode sequential(double safe_z) { return {safe_z}; }
    bool operator==(const LinkMode&) const = default;
};

struct MachineParams {
    double default_feed_rate = 0;   // mm/min, cutting moves
    double default_rapid_rate = 0;  // mm/min, travel moves
    double acceleration = 0;        // mm/s²
    // Whether the node estimates the machining time: a positive default feed or rapid rate.
    bool estimates_time() const { return default_feed_rate > 0 || default_rapid_rate > 0; }
    bool operator==(const MachineParams&) const = default;
};

struct AggregateInput {
    std::string source_key;                 // the upstream node whose Ops to consume
    MatrixRows placement_matrix = k_identity_rows;
    std::string uid;                        // for marker correlation only
    std::pair<double, double> target_dimensions{0.0, 0.0};  // mm; scaled only when both are > 0
    bool operator==(const AggregateInput&) const = default;
};

struct AggregateGroup {
    std::vector<Marker> start_markers;
    std::vector<AggregateInput> inputs;
    std::vector<Marker> end_markers;
    LinkMode link_mode;
    // Set for a group one milling tool cuts (a plan's steps): the radius of its footprint, 0 when no step
    // knows it.  A sequential join then plunges at a rapid only where the footprint at its landing point
    // is known to be cut already, at or below that height, by the group's earlier moves (or the tool
    // stood there last); elsewhere it descends at the feed and the node warns.  Unset: every join
    // plunges at a rapid.
    std::optional<double> landing_tool_radius;
    bool operator==(const AggregateGroup&) const = default;
};

struct AggregateSpec {
    std::vector<Marker> wrap_start;
    std::vector<AggregateGroup> groups;
    std::vector<Marker> wrap_end;
    MachineParams machine;
    std::vector<ops::transform::TransformerPtr> transformers;  // applied to the joined Ops
};

// What an aggregate or machine-transform node completes with.
struct AggregateOutput {
    ops::Ops ops;
    std::optional<double> time_estimate;  // seconds
    std::vector<std::string> warnings;    // one per join that descends at the feed, in order
};

// The rotary set-up of one layer.
struct RotaryMappingSpec {
    std::string layer_uid;
    double diameter = 0;    // mm
    double gear_ratio = 0;
    bool reverse = false;   // negate the computed degrees
    Vector3 axis_position_3d{};  // mm
    Vector3 cylinder_dir{};
    std::string rotary_axis;                 // "A", "B", "C", ...
    std::optional<std::string> replaced_axis;  // absent for a true fourth axis
    double mm_per_rotation = 0;              // 0: no conversion
    bool operator==(const RotaryMappingSpec&) const = default;
};

// The fields of the machine-transform node, in its declaration order.
struct MachineTransformFields {
    std::string source_key;
    bool linearize_curves = false;
    MatrixRows world_to_machine = k_identity_rows;
    Vector3 default_wcs_offset{};
    std::vector<std::pair<std::string, Vector3>> layer_wcs_offsets;
    bool reverse_z = false;
    std::vector<RotaryMappingSpec> rotary_mappings;
    std::vector<ops::transform::TransformerPtr> default_transformers;
    std::vector<std::pair<std::string, std::vector<ops::transform::TransformerPtr>>> layer_transformers;
};

}  // namespace kelvane::cnc::execution
