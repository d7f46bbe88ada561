#include "python/ops/transform/spec_args.hpp"

#include <string>
#include <utility>

#include "python/ops/transform/height_grid.hpp"

namespace kelvane::python::bind {

Converter<ops::transform::TabClipsArg>::value_type Converter<ops::transform::TabClipsArg>::convert(PyObject* o) {
    value_type clips;
    for (const auto& t : Converter<Seq<Tuple<3>>>::convert(o)) clips.push_back({t[0], t[1], t[2]});
    return clips;
}

Converter<ops::transform::MergeScanlinesArg>::value_type Converter<ops::transform::MergeScanlinesArg>::convert(
    PyObject* o) {
    if (!is_instance<value_type>(o)) raise_not_instance(o, "MergeScanlinesSpec");
    return value_of<value_type>(o);
}

}  // namespace kelvane::python::bind

namespace kelvane::python::ops::transform {

template <>
core::SmoothSpec read_spec(const bind::Call& a) {
    core::SmoothSpec s;
    a.read<std::uint32_t>("amount", s.amount);
    a.read<double>("corner_angle_threshold", s.corner_angle_threshold);
    return s;
}

template <>
core::OptimizeSpec read_spec(const bind::Call& a) {
    core::OptimizeSpec s;
    a.read<bool>("allow_flip", s.allow_flip);
    a.read<bool>("preserve_first", s.preserve_first);
    a.read<bind::Seq<std::string>>("preserve_order", s.preserve_order);
    a.read<MergeScanlinesArg>("merge_scanlines", s.merge_scanlines);
    a.read<bool>("best_start_point", s.best_start_point);
    a.read<bool>("prefer_corners", s.prefer_corners);
    return s;
}

template <>
core::MergeScanlinesSpec read_spec(const bind::Call& a) {
    core::MergeScanlinesSpec s;
    a.read<double>("acceleration", s.acceleration);
    a.read<double>("cut_speed", s.cut_speed);
    a.read<double>("rapid_speed", s.rapid_speed);
    a.read<double>("max_gap_mm", s.max_gap_mm);
    a.read<double>("tolerance", s.tolerance);
    return s;
}

template <>
core::MergeLinesSpec read_spec(const bind::Call& a) {
    core::MergeLinesSpec s;
    a.read<double>("tolerance", s.tolerance);
    return s;
}

template <>
core::LeadInOutSpec read_spec(const bind::Call& a) {
    core::LeadInOutSpec s;
    a.read<double>("lead_in_mm", s.lead_in_mm);
    a.read<double>("lead_out_mm", s.lead_out_mm);
    return s;
}

template <>
core::CropSpec read_spec(const bind::Call& a) {
    core::CropSpec s;
    a.read<double>("tolerance", s.tolerance);
    a.read<double>("offset", s.offset);
    a.read<bind::Seq<bind::Seq<bind::Pair>>>("regions", s.regions);
    return s;
}

template <>
core::TabsSpec read_spec(const bind::Call& a) {
    core::TabsSpec s;
    // The Ops methods take the clips first: each door converts left to right.
    const bool clips_first = a.index_of("clips") < a.index_of("tab_power");
    if (clips_first) a.read<TabClipsArg>("clips", s.clips);
    a.read<double>("tab_power", s.tab_power);
    a.read<double>("original_power", s.original_power);
    if (!clips_first) a.read<TabClipsArg>("clips", s.clips);
    return s;
}

template <>
core::DragKnifeSpec read_spec(const bind::Call& a) {
    core::DragKnifeSpec s;
    a.read<double>("offset_mm", s.offset_mm);
    a.read<double>("swivel_angle_deg", s.swivel_angle_deg);
    return s;
}

template <>
core::TangentialKnifeSpec read_spec(const bind::Call& a) {
    core::TangentialKnifeSpec s;
    a.read<double>("angle_tolerance_deg", s.angle_tolerance_deg);
    a.read<double>("radius_tolerance_mm", s.radius_tolerance_mm);
    a.read<double>("safe_z", s.safe_z);
    return s;
}

template <>
core::OverscanSpec read_spec(const bind::Call& a) {
    core::OverscanSpec s;
    a.read<double>("distance_mm", s.distance_mm);
    return s;
}

template <>
core::MultiPassSpec read_spec(const bind::Call& a) {
    core::MultiPassSpec s;
    a.read<std::uint32_t>("passes", s.passes);
    a.read<double>("z_step_down", s.z_step_down);
    return s;
}

template <>
core::BidirScanOffsetSpec read_spec(const bind::Call& a) {
    core::BidirScanOffsetSpec s;
    a.read<double>("offset_mm", s.offset_mm);
    return s;
}

template <>
core::MeshCorrectionSpec read_spec(const bind::Call& a) {
    core::MeshCorrectionSpec s;
    a.read<double>("x0", s.x0);
    a.read<double>("y0", s.y0);
    a.read<double>("dx", s.dx);
    a.read<double>("dy", s.dy);
    HeightGrid grid = a.get<HeightGridArg>(a.index_of("heights"));
    a.read<double>("z_offset", s.z_offset);
    s.heights = std::move(grid.values);
    s.nx = grid.nx;
    s.ny = grid.ny;
    bind::unwrap(s.validate());
    return s;
}

}  // namespace kelvane::python::ops::transform
