#pragma once
// The stage classes of kelvane.cnc.execution.specs as values, and their conversions into
// the core records that the execution nodes hold.  The classes check types and shapes when built; the
// transformer, assembler and encoder objects they hold are converted only here, in list order, the
// first failure ending the conversion with nothing half-built.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cnc/execution/records.hpp"
#include "ops/convert/encoder.hpp"
#include "ops/material/burn.hpp"
#include "ops/state.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::cnc::execution {

namespace core = ::kelvane::cnc::execution;

// A marker object: its core value and the `_tag` it was made with (kept, dropped by the conversion).
struct MarkerValue {
    core::Marker marker;
    bool tag = true;
};
// One Python class per variant, all subclasses of Marker sharing MarkerValue's layout.
template <core::Marker::Kind K>
struct MarkerVariant : MarkerValue {};

struct LinkModeValue {
    std::string tag = "none";  // "none" or "sequential"
    double safe_z = 0;
};

struct GroupValue {
    std::vector<MarkerValue> start_markers;
    std::vector<core::AggregateInput> inputs;
    std::vector<MarkerValue> end_markers;
    LinkModeValue link_mode;
};

struct AggregateSpecValue {
    std::vector<MarkerValue> wrap_start;
    std::vector<GroupValue> groups;
    std::vector<MarkerValue> wrap_end;
    core::MachineParams machine;
    std::vector<bind::Ref> transformers;  // converted only with the spec
};

struct AggregateOutputValue {
    bind::Ref ops;  // one Python Ops, the same on every read
    std::optional<double> time_estimate;
    std::vector<std::string> warnings;
};

struct ComputePayloadValue {
    bind::Ref assembler;
    std::vector<bind::Ref> transformers;
    std::vector<std::string> state_source_keys;
    double power = 0;
    std::int32_t cut_speed = 0;
    std::optional<std::string> head_uid;
    std::optional<::kelvane::ops::AirAssistMode> air_assist;
    bool profile = false;
    double wavelength_nm = 0;
    double max_power_watts = 0;
    std::pair<double, double> spot_size_mm{::kelvane::ops::material::k_default_spot_mm,
                                           ::kelvane::ops::material::k_default_spot_mm};
    double scan_speed_mm_per_s = ::kelvane::ops::material::k_default_scan_speed_mm_per_s;
    std::optional<::kelvane::ops::PowerMode> power_mode;
};

struct EncodeSpecValue {
    std::string source_key;
    bind::Ref encoder;  // a kelvane.ops.convert.Encoder
};

struct MachineTransformSpecValue {
    std::string source_key;
    bool linearize_curves = false;
    core::MatrixRows world_to_machine{};
    core::Vector3 default_wcs_offset{};
    std::vector<std::pair<std::string, core::Vector3>> layer_wcs_offsets;
    bool reverse_z = false;
    std::vector<bind::Ref> rotary_mappings;  // RotaryMappingSpec objects, returned as they are
    std::vector<bind::Ref> default_transformers;
    std::vector<std::pair<std::string, std::vector<bind::Ref>>> layer_transformers;
};

// ---- conversions -------------------------------------------------------------------------------------

// `spec` is an AggregateSpec: the transformers first (extract_transformer), then the markers, the groups
// and the machine values.
core::AggregateSpec aggregate_spec_to_core(PyObject* spec);

// `spec` is a MachineTransformSpec: the default transformers, the layer lists, then the copied values.
core::MachineTransformFields machine_transform_to_core(PyObject* spec);

// `spec` is an EncodeSpec: its source key and a core encoder for its Encoder's spec.
struct EncodeStage {
    std::string source_key;
    std::unique_ptr<::kelvane::ops::convert::Encoder> encoder;
};
EncodeStage encode_spec_to_core(PyObject* spec);

// The burn fluence settings a payload gives its node: each value counts only when > 0 (NaN does not),
// else its fallback (0.1 mm per spot axis, 455 nm, 1 W, 100 mm/s).
::kelvane::ops::material::BurnParams burn_settings(const ComputePayloadValue& p);
// The machine state injected at the head of the node's toolpath: power, the cut speed as feed rate when
// > 0, head, air assist and power mode when set; every other field unset.
::kelvane::ops::State machine_state(const ComputePayloadValue& p);

// A Python AggregateOutput over a shared core output: its Ops shares the command list (copy-on-write)
// with a time-estimate cache of its own.
bind::Ref wrap_aggregate_output(const core::AggregateOutput& out);

}  // namespace kelvane::python::cnc::execution
