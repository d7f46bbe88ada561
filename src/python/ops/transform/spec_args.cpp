#include "python/ops/transform/spec_args.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "python/bind/fields.hpp"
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

using bind::field;

template <>
core::SmoothSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::SmoothSpec>(a,
        field<std::uint32_t>("amount", &core::SmoothSpec::amount),
        field<double>("corner_angle_threshold", &core::SmoothSpec::corner_angle_threshold));
}

template <>
core::OptimizeSpec read_spec(const bind::Call& a) {
    using S = core::OptimizeSpec;
    return bind::read_record<S>(a, field<bool>("allow_flip", &S::allow_flip), field<bool>("preserve_first", &S::preserve_first),
                          field<bind::Seq<std::string>>("preserve_order", &S::preserve_order),
                          field<MergeScanlinesArg>("merge_scanlines", &S::merge_scanlines),
                          field<bool>("best_start_point", &S::best_start_point),
                          field<bool>("prefer_corners", &S::prefer_corners));
}

template <>
core::MergeScanlinesSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::MergeScanlinesSpec>(a,
        field<double>("acceleration", &core::MergeScanlinesSpec::acceleration),
        field<double>("cut_speed", &core::MergeScanlinesSpec::cut_speed),
        field<double>("rapid_speed", &core::MergeScanlinesSpec::rapid_speed),
        field<double>("max_gap_mm", &core::MergeScanlinesSpec::max_gap_mm),
        field<double>("tolerance", &core::MergeScanlinesSpec::tolerance));
}

template <>
core::MergeLinesSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::MergeLinesSpec>(a,
        field<double>("tolerance", &core::MergeLinesSpec::tolerance));
}

template <>
core::LeadInOutSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::LeadInOutSpec>(a,
        field<double>("lead_in_mm", &core::LeadInOutSpec::lead_in_mm),
        field<double>("lead_out_mm", &core::LeadInOutSpec::lead_out_mm));
}

template <>
core::CropSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::CropSpec>(a,
        field<double>("tolerance", &core::CropSpec::tolerance),
        field<double>("offset", &core::CropSpec::offset),
        field<bind::Seq<bind::Seq<bind::PyPoint2D>>>("regions", &core::CropSpec::regions));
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
    return bind::read_record<core::DragKnifeSpec>(a,
        field<double>("offset_mm", &core::DragKnifeSpec::offset_mm),
        field<double>("swivel_angle_deg", &core::DragKnifeSpec::swivel_angle_deg));
}

template <>
core::TangentialKnifeSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::TangentialKnifeSpec>(a,
        field<double>("angle_tolerance_deg", &core::TangentialKnifeSpec::angle_tolerance_deg),
        field<double>("radius_tolerance_mm", &core::TangentialKnifeSpec::radius_tolerance_mm),
        field<double>("safe_z", &core::TangentialKnifeSpec::safe_z));
}

template <>
core::OverscanSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::OverscanSpec>(a,
        field<double>("distance_mm", &core::OverscanSpec::distance_mm));
}

template <>
core::MultiPassSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::MultiPassSpec>(a,
        field<std::uint32_t>("passes", &core::MultiPassSpec::passes),
        field<double>("z_step_down", &core::MultiPassSpec::z_step_down));
}

template <>
core::BidirScanOffsetSpec read_spec(const bind::Call& a) {
    return bind::read_record<core::BidirScanOffsetSpec>(a,
        field<double>("offset_mm", &core::BidirScanOffsetSpec::offset_mm));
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
