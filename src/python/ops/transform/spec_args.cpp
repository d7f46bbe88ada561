#include "python/ops/transform/spec_args.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "python/bind/record.hpp"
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

using bind::reading_row;

constexpr bind::Row<core::SmoothSpec> k_smooth_spec[] = {
    reading_row<std::uint32_t, &core::SmoothSpec::amount>("amount"),
    reading_row<double, &core::SmoothSpec::corner_angle_threshold>("corner_angle_threshold"),
};

template <>
core::SmoothSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_smooth_spec); }

constexpr bind::Row<core::OptimizeSpec> k_optimize_spec[] = {
    reading_row<bool, &core::OptimizeSpec::allow_flip>("allow_flip"),
    reading_row<bool, &core::OptimizeSpec::preserve_first>("preserve_first"),
    reading_row<bind::Seq<std::string>, &core::OptimizeSpec::preserve_order>("preserve_order"),
    reading_row<MergeScanlinesArg, &core::OptimizeSpec::merge_scanlines>("merge_scanlines"),
    reading_row<bool, &core::OptimizeSpec::best_start_point>("best_start_point"),
    reading_row<bool, &core::OptimizeSpec::prefer_corners>("prefer_corners"),
};

template <>
core::OptimizeSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_optimize_spec); }

constexpr bind::Row<core::MergeScanlinesSpec> k_merge_scanlines_spec[] = {
    reading_row<double, &core::MergeScanlinesSpec::acceleration>("acceleration"),
    reading_row<double, &core::MergeScanlinesSpec::cut_speed>("cut_speed"),
    reading_row<double, &core::MergeScanlinesSpec::rapid_speed>("rapid_speed"),
    reading_row<double, &core::MergeScanlinesSpec::max_gap_mm>("max_gap_mm"),
    reading_row<double, &core::MergeScanlinesSpec::tolerance>("tolerance"),
};

template <>
core::MergeScanlinesSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_merge_scanlines_spec); }

constexpr bind::Row<core::MergeLinesSpec> k_merge_lines_spec[] = {
    reading_row<double, &core::MergeLinesSpec::tolerance>("tolerance"),
};

template <>
core::MergeLinesSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_merge_lines_spec); }

constexpr bind::Row<core::LeadInOutSpec> k_lead_in_out_spec[] = {
    reading_row<double, &core::LeadInOutSpec::lead_in_mm>("lead_in_mm"),
    reading_row<double, &core::LeadInOutSpec::lead_out_mm>("lead_out_mm"),
};

template <>
core::LeadInOutSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_lead_in_out_spec); }

constexpr bind::Row<core::CropSpec> k_crop_spec[] = {
    reading_row<double, &core::CropSpec::tolerance>("tolerance"),
    reading_row<double, &core::CropSpec::offset>("offset"),
    reading_row<bind::Seq<bind::Seq<bind::PyPoint2D>>, &core::CropSpec::regions>("regions"),
};

template <>
core::CropSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_crop_spec); }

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

constexpr bind::Row<core::DragKnifeSpec> k_drag_knife_spec[] = {
    reading_row<double, &core::DragKnifeSpec::offset_mm>("offset_mm"),
    reading_row<double, &core::DragKnifeSpec::swivel_angle_deg>("swivel_angle_deg"),
};

template <>
core::DragKnifeSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_drag_knife_spec); }

constexpr bind::Row<core::TangentialKnifeSpec> k_tangential_knife_spec[] = {
    reading_row<double, &core::TangentialKnifeSpec::angle_tolerance_deg>("angle_tolerance_deg"),
    reading_row<double, &core::TangentialKnifeSpec::radius_tolerance_mm>("radius_tolerance_mm"),
    reading_row<double, &core::TangentialKnifeSpec::safe_z>("safe_z"),
};

template <>
core::TangentialKnifeSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_tangential_knife_spec); }

constexpr bind::Row<core::OverscanSpec> k_overscan_spec[] = {
    reading_row<double, &core::OverscanSpec::distance_mm>("distance_mm"),
};

template <>
core::OverscanSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_overscan_spec); }

constexpr bind::Row<core::MultiPassSpec> k_multi_pass_spec[] = {
    reading_row<std::uint32_t, &core::MultiPassSpec::passes>("passes"),
    reading_row<double, &core::MultiPassSpec::z_step_down>("z_step_down"),
};

template <>
core::MultiPassSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_multi_pass_spec); }

constexpr bind::Row<core::BidirScanOffsetSpec> k_bidir_scan_offset_spec[] = {
    reading_row<double, &core::BidirScanOffsetSpec::offset_mm>("offset_mm"),
};

template <>
core::BidirScanOffsetSpec read_spec(const bind::Call& a) { return bind::read_record(a, k_bidir_scan_offset_spec); }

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
