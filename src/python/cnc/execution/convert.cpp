// Conversions of the stage classes into the core records of the execution nodes.
#include "python/cnc/execution/specs.hpp"
#include "python/ops/convert/encoder.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/extract.hpp"

namespace kelvane::python::cnc::execution {
namespace {

using ::kelvane::python::ops::transform::extract_transformer;
using Transformers = std::vector<::kelvane::ops::transform::TransformerPtr>;

// Keeps the order of the list. An extraction that throws discards the partial result and passes
// the error on.
Transformers transformers_of(const std::vector<bind::Ref>& objects) {
    Transformers out;
    out.reserve(objects.size());
    for (const bind::Ref& o : objects) out.push_back(extract_transformer(o.get()));
    return out;
}

std::vector<core::Marker> markers_of(const std::vector<MarkerValue>& v) {
    std::vector<core::Marker> out;
    out.reserve(v.size());
    for (const MarkerValue& m : v) out.push_back(m.marker);
    return out;
}

core::LinkMode link_of(const LinkModeValue& l) {
    // Any tag other than "sequential" gives no linking, and safe_z is then ignored.
    return l.tag == "sequential" ? core::LinkMode::sequential(l.safe_z) : core::LinkMode::none();
}

// Zero, negative values and NaN all fail `v > 0` and take the fallback.
double positive_or(double v, double fallback) { return v > 0 ? v : fallback; }

}  // namespace

core::AggregateSpec aggregate_spec_to_core(PyObject* spec) {
    // The lists are copied out under the borrow; extract_transformer runs Python code.
    AggregateSpecValue s = *bind::Shared<AggregateSpecValue>(spec);
    core::AggregateSpec out;
    out.transformers = transformers_of(s.transformers);
    out.wrap_start = markers_of(s.wrap_start);
    out.groups.reserve(s.groups.size());
    for (const GroupValue& g : s.groups)
        out.groups.push_back({markers_of(g.start_markers), g.inputs, markers_of(g.end_markers), link_of(g.link_mode)});
    out.wrap_end = markers_of(s.wrap_end);
    out.machine = s.machine;
    return out;
}

core::MachineTransformFields machine_transform_to_core(PyObject* spec) {
    // A copy for the same reason as in aggregate_spec_to_core: extracting the transformers can run
    // Python code, which must not happen while the spec is borrowed.
    MachineTransformSpecValue s = *bind::Shared<MachineTransformSpecValue>(spec);
    core::MachineTransformFields out;
    out.default_transformers = transformers_of(s.default_transformers);
    out.layer_transformers.reserve(s.layer_transformers.size());
    for (const auto& [uid, list] : s.layer_transformers) out.layer_transformers.emplace_back(uid, transformers_of(list));
    out.source_key = s.source_key;
    out.linearize_curves = s.linearize_curves;
    out.layer_wcs_offsets = s.layer_wcs_offsets;
    out.reverse_z = s.reverse_z;
    out.rotary_mappings.reserve(s.rotary_mappings.size());
    for (const bind::Ref& r : s.rotary_mappings) out.rotary_mappings.push_back(bind::value_of<core::RotaryMappingSpec>(r.get()));
    out.world_to_machine = s.world_to_machine;
    out.default_wcs_offset = s.default_wcs_offset;
    return out;
}

EncodeStage encode_spec_to_core(PyObject* spec) {
    EncodeSpecValue s = *bind::Shared<EncodeSpecValue>(spec);
    // The borrow of the encoder is a temporary that lasts to the end of this statement, so
    // into_core runs wholly under it.
    auto encoder = bind::Shared<ops::convert::PyEncoder>(s.encoder.get())->into_core();
    // `s` is a local copy, so moving its key out leaves the Python spec unchanged.
    return {std::move(s.source_key), std::move(encoder)};
}

::kelvane::ops::material::BurnParams burn_settings(const ComputePayloadValue& p) {
    const ::kelvane::ops::material::BurnParams& d = ::kelvane::ops::material::k_node_burn;
    ::kelvane::ops::material::BurnParams b;
    // Each axis falls back on its own: a spot size of (0.2, 0) keeps 0.2 for x and takes the
    // default for y.
    b.spot_size_mm = {positive_or(p.spot_size_mm.first, d.spot_size_mm.x), positive_or(p.spot_size_mm.second, d.spot_size_mm.y)};
    b.wavelength_nm = positive_or(p.wavelength_nm, d.wavelength_nm);
    b.max_power_watts = positive_or(p.max_power_watts, d.max_power_watts);
    b.scan_speed_mm_per_s = positive_or(p.scan_speed_mm_per_s, d.scan_speed_mm_per_s);
    return b;
}

::kelvane::ops::State machine_state(const ComputePayloadValue& p) {
    ::kelvane::ops::State s;
    s.power = p.power;
    // A cut speed of zero or less is treated as not given and leaves feed_rate as a new State has
    // it.
    if (p.cut_speed > 0) s.feed_rate = p.cut_speed;
    s.active_head_uid = p.head_uid;
    s.air_assist = p.air_assist;
    s.power_mode = p.power_mode;
    return s;
}

// The Python object gets its own Ops handle made by Ops::sharing, while the time estimate and the
// warnings are copied, since `out` is const and still belongs to the completion record.
bind::Ref wrap_aggregate_output(const core::AggregateOutput& out) {
    return bind::wrap(
        AggregateOutputValue{ops::new_ops(::kelvane::ops::Ops::sharing(out.ops)), out.time_estimate, out.warnings});
}

}  // namespace kelvane::python::cnc::execution
