/*
 * Describes thirteen transformer records as compile-time data, so that argument reading,
 * properties and docstrings draw on one source. Each record has an array of rows, where a row ties
 * a parameter name to a member, a default and its texts, and a SpecClass that names the Python
 * class and points at the array. Plain members use row; values that change shape on the way to
 * Python use projected_row with one of the functions ending in _of. The order of rows matters,
 * since SpecClass::required counts from the front and the tab methods pick rows by index.
 */
#pragma once
// The field table of each transformer record (python/bind/record.hpp).  Every door of a record (its spec
// class, the Ops method, the module function) reads its arguments through the table, which finds each
// field by parameter name and takes an absent one from that door's own text signature, and takes its
// text signature and `:param` lines from it:
//
//   constexpr auto apply_overscan = rewrite_in_place<k_overscan_fields, core::apply_overscan>;
//   c.method<apply_overscan>(ops_method_door("apply_overscan", k_overscan_fields).summary("…").text());
//
// A row's description is the spec class's property docstring, its `param_text` the Ops method's wording
// (wording 1: the module function's, or the second Ops method's); its default the Ops method's, while
// the spec classes show their leading fields required.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "ops/transform/mesh_correction.hpp"
#include "ops/transform/specs.hpp"
#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"

namespace kelvane::python::ops::transform {

namespace core = ::kelvane::ops::transform;

// A tab list: a sequence of (x, y, width) tuples.
struct TabClipsArg {};

// A MergeScanlinesSpec object, whose values are copied.
struct MergeScanlinesArg {};

}  // namespace kelvane::python::ops::transform

namespace kelvane::python::bind {

// Declared ahead of the tables because a specialisation must be known before the first use that
// would instantiate it.
template <>
struct Converter<ops::transform::TabClipsArg> {
    using value_type = std::vector<::kelvane::ops::transform::TabClip>;
    // Turns each tuple into a TabClip by position, the reverse of clips_of; an empty sequence
    // gives an empty vector.
    static value_type convert(PyObject* o);
};

// The result is the record itself and not a reference to the Python object, so an OptimizeSpec
// owns its nested values and does not depend on that object's lifetime.
template <>
struct Converter<ops::transform::MergeScanlinesArg> {
    using value_type = ::kelvane::ops::transform::MergeScanlinesSpec;
    // The class is checked before the value is read; an object of another class is refused with
    // the name MergeScanlinesSpec.
    static value_type convert(PyObject* o);
};

}  // namespace kelvane::python::bind

namespace kelvane::python::ops::transform {

// The properties whose value is no member as it is: the nested spec (or None), the clips as
// (x, y, width) tuples, the heights as a (ny, nx) array.
bind::Ref merge_scanlines_of(const core::OptimizeSpec& s);
// The list is built from the stored clips on the call, so changing it in Python leaves the spec as
// it was.
bind::Ref clips_of(const core::TabsSpec& s);
// The array is a copy as well, in the stored row-major order: with nx = 3, element [1, 2] is
// stored value 2 + 3*1 = 5.
bind::Ref heights_of(const core::MeshCorrectionSpec& s);
// The mesh correction record read through its table; ValueError for an invalid grid.
core::MeshCorrectionSpec read_mesh_correction(const bind::Call& a);
// The height array into the record's heights, nx and ny.
void read_heights(const bind::Call& a, core::MeshCorrectionSpec& s, const bind::Row<core::MeshCorrectionSpec>& row);

// A spec class of kelvane.ops.transform: its qualified name, its table, its summary, how many leading
// fields its constructor shows required (the rest with their defaults), and the reader it builds
// its value with (null: the table's own).
template <class S>
struct SpecClass {
    // Neither this pointer nor summary owns its text; the classes below give string literals,
    // which last as long as the program.
    const char* name;
    // A view of the table and not a copy, so the table has to outlive it, as the inline constexpr
    // arrays below do.
    std::span<const bind::Row<S>> fields;
    const char* summary;
    // The default is the largest size_t, above the length of any table here, so a class that does
    // not set it shows all its fields required, even where a row has a default.
    std::size_t required = static_cast<std::size_t>(-1);
    // Set where a record needs a step beyond its table, as mesh correction does to validate its
    // grid.
    S (*read)(const bind::Call&) = nullptr;
};

using bind::projected_row;
using bind::row;

// inline gives the table one address in the whole program, so it can be a template argument by
// reference, as rewrite_in_place needs. The second argument of a row is the default as it stands
// in the text signature; nullptr means the row has none.
inline constexpr bind::Row<core::SmoothSpec> k_smooth_fields[] = {
    row<std::uint32_t, &core::SmoothSpec::amount>("amount", nullptr, "Smoothing strength (0-100); 0 is a no-op.")
        .param_text("Smoothing strength (0-100, wider above); 0 changes nothing."),
    row<double, &core::SmoothSpec::corner_angle_threshold>(
        "corner_angle_threshold", nullptr, "Corners with an internal angle (degrees) smaller than this are\npreserved.")
        .param_text("Degrees; vertices whose interior angle is\n    smaller stay where they are."),
};
// required is left at its default, so both arguments must be given to the constructor.
inline constexpr SpecClass<core::SmoothSpec> k_smooth_class{
    "kelvane.ops.transform.smooth.SmoothSpec", k_smooth_fields,
    "Parameters for the ``Smooth`` transformer.\n\n"
    "Construct with ``SmoothSpec(amount, corner_angle_threshold)``."};

// Used twice in the table below, as the property docstring and as wording 1, so the two texts
// cannot drift apart.
inline constexpr const char* k_preserve_first_doc = "Keep the first workpiece in place.";

// Wording 1 is the module function's.
inline constexpr bind::Row<core::OptimizeSpec> k_optimize_fields[] = {
    row<bool, &core::OptimizeSpec::allow_flip>("allow_flip", "True", "Whether flipping subpaths is allowed.")
        .param_text("Let a closed path start anywhere and a path run backwards."),
    row<bool, &core::OptimizeSpec::preserve_first>("preserve_first", "False", k_preserve_first_doc)
        .param_text("Keep the first path first.")
        .param_text(k_preserve_first_doc, 1),
    row<bind::Seq<std::string>, &core::OptimizeSpec::preserve_order>("preserve_order", "...",
                                                                     "Workpiece UIDs whose order to preserve.")
        .param_text("Keep the order of paths inside each section.")
        .param_text("UIDs of workpieces that keep their positions.", 1),
    projected_row<MergeScanlinesArg, merge_scanlines_of, &core::OptimizeSpec::merge_scanlines>(
        "merge_scanlines", "None",
        "When set, acceleration-aware scanline merging runs before the\ntravel optimization."),
    row<bool, &core::OptimizeSpec::best_start_point>(
        "best_start_point", "False",
        "When set, closed paths are rotated so they are entered at the\nvertex nearest the current head position.")
        .param_text("Start closed paths at the point nearest the previous end.")
        .param_text("Enter closed paths at the vertex nearest the head.", 1),
    row<bool, &core::OptimizeSpec::prefer_corners>(
        "prefer_corners", "False",
        "With *best_start_point*, restrict the candidate start vertices\nof a closed path to its corners.")
        .param_text("Prefer corners as start points.")
        .param_text("With *best_start_point*, enter only at corners.", 1),
};
// The 3 shows allow_flip, preserve_first and preserve_order as required, although their rows have
// defaults. The other three keep theirs: merge_scanlines None, best_start_point False,
// prefer_corners False.
inline constexpr SpecClass<core::OptimizeSpec> k_optimize_class{
    "kelvane.ops.transform.optimize.OptimizeSpec", k_optimize_fields,
    "Parameters for the ``Optimize`` (travel optimization) transformer.", 3};

// Continuation lines in a param_text are indented by four spaces so that they stay inside their
// :param entry in the docstring. The descriptions stand alone as property docstrings and need no
// indent.
inline constexpr bind::Row<core::MergeScanlinesSpec> k_merge_scanlines_fields[] = {
    row<double, &core::MergeScanlinesSpec::acceleration>("acceleration", nullptr, "Machine acceleration in mm/s².")
        .param_text("Machine acceleration in mm/s² of the move-time model."),
    row<double, &core::MergeScanlinesSpec::cut_speed>("cut_speed", nullptr, "Fallback cut speed in mm/min.")
        .param_text("Feed in mm/min where a row sets none."),
    row<double, &core::MergeScanlinesSpec::rapid_speed>("rapid_speed", nullptr, "Fallback rapid speed in mm/min.")
        .param_text("Travel speed in mm/min where a row sets none."),
    row<double, &core::MergeScanlinesSpec::max_gap_mm>("max_gap_mm", "0.0",
                                                       "Manual ceiling on bridged gap length in mm (0 = unlimited).")
        .param_text("When positive, bridge every gap up to this length instead\n    of consulting the move-time model."),
    row<double, &core::MergeScanlinesSpec::tolerance>(
        "tolerance", "0.05",
        "Maximum perpendicular distance for two parallel lines to be\nconsidered part of the same row, in mm.")
        .param_text("Largest distance in mm across the rows for two rows to\n"
                    "    share a scan line; 0 or less changes nothing."),
};
// With no required count, the constructor shows all five fields required; the row defaults 0.0 for
// max_gap_mm and 0.05 for tolerance serve the doors that show them.
inline constexpr SpecClass<core::MergeScanlinesSpec> k_merge_scanlines_class{
    "kelvane.ops.transform.merge_scanlines.MergeScanlinesSpec", k_merge_scanlines_fields,
    "Parameters for the ``MergeScanlines`` transformer."};

// Unlike the tolerance in the scanline table, this one has no default, so it has to be passed at
// each door that uses the row as it is.
inline constexpr bind::Row<core::MergeLinesSpec> k_merge_lines_fields[] = {
    row<double, &core::MergeLinesSpec::tolerance>("tolerance", nullptr, "Maximum distance for considering lines collinear.")
        .param_text("Distance in mm within which lines count as overlapping."),
};
inline constexpr SpecClass<core::MergeLinesSpec> k_merge_lines_class{
    "kelvane.ops.transform.merge_lines.MergeLinesSpec", k_merge_lines_fields,
    "Parameters for the ``MergeLines`` transformer."};

// Neither length has a default, so a caller who cares about only one end must still pass a value
// for the other.
inline constexpr bind::Row<core::LeadInOutSpec> k_lead_in_out_fields[] = {
    row<double, &core::LeadInOutSpec::lead_in_mm>("lead_in_mm", nullptr, "Lead-in distance in millimeters.")
        .param_text("Length of the lead-in line in mm."),
    row<double, &core::LeadInOutSpec::lead_out_mm>("lead_out_mm", nullptr, "Lead-out distance in millimeters.")
        .param_text("Length of the lead-out line in mm."),
};
inline constexpr SpecClass<core::LeadInOutSpec> k_lead_in_out_class{
    "kelvane.ops.transform.lead_in_out.LeadInOutSpec", k_lead_in_out_fields,
    "Parameters for the ``LeadInOut`` transformer."};

// Regions nest two levels, a sequence of polygons that are each a sequence of points, so even a
// single polygon needs the outer list: [[(0, 0), (10, 0), (10, 5)]]. No row has a param_text, so
// the table carries the property wording only.
inline constexpr bind::Row<core::CropSpec> k_crop_fields[] = {
    row<double, &core::CropSpec::tolerance>("tolerance", nullptr, "Approximation tolerance for primitive refitting."),
    row<double, &core::CropSpec::offset>("offset", nullptr,
                                         "Offset (mm) that was applied when growing the stock geometry;\n"
                                         "kept for traceability but not used by the dispatch."),
    row<bind::Seq<bind::Seq<bind::PyPoint2D>>, &core::CropSpec::regions>(
        "regions", nullptr, "Pre-resolved clip regions, each a polygon of ``(x, y)`` vertices."),
};
// The offset row has to stay even though its text calls the value unused by the dispatch: without
// it, regions would move from third to second place in the constructor's signature.
inline constexpr SpecClass<core::CropSpec> k_crop_class{
    "kelvane.ops.transform.clip.CropSpec", k_crop_fields,
    "Parameters for the ``Crop`` transformer.\n\n"
    "The ``regions`` are pre-resolved clip regions in ops-local space,\n"
    "computed by Python from stock geometries + workpiece transform."};

// The Ops methods take the clips first (rows 2, then 0 and 1); wording 1 is apply_tab_power's.
inline constexpr bind::Row<core::TabsSpec> k_tabs_fields[] = {
    row<double, &core::TabsSpec::tab_power>("tab_power", nullptr, "Tab power level (0.0-1.0). 0.0 selects gap mode.")
        .param_text("Power level inside tab regions (0.0\u20131.0)."),
    row<double, &core::TabsSpec::original_power>("original_power", nullptr,
                                                 "Normal cutting power restored after each tab.")
        .param_text("Normal cutting power to restore after the tab."),
    projected_row<TabClipsArg, clips_of, &core::TabsSpec::clips>("clips", nullptr,
                                                                 "``(x, y, width)`` tuples defining tab positions.")
        .param_text("A list of (x, y, width) tuples in the sequence's\n"
                    "    coordinates (mm). A point farther than twice its width from every\n"
                    "    outline, or whose width is negative or not finite, is ignored.")
        .param_text("A list of (x, y, width) tuples, as for :meth:`apply_tab_gaps`.", 1),
};
inline constexpr SpecClass<core::TabsSpec> k_tabs_class{
    "kelvane.ops.transform.tabs.TabsSpec", k_tabs_fields,
    "Parameters for the ``Tabs`` transformer.\n\n"
    "The ``clips`` are pre-scaled clip points in ops space, computed by\n"
    "Python from the workpiece's tab definitions.\n\n"
    "Dispatch rule: if ``tab_power > 0.0`` the power mode is used (with\n"
    "effective power ``tab_power * original_power``); otherwise the gap\n"
    "mode is used."};

// Both limits are plain numbers whose unit is part of the parameter name, so renaming a row
// changes the Python interface as well as the text.
inline constexpr bind::Row<core::DragKnifeSpec> k_drag_knife_fields[] = {
    row<double, &core::DragKnifeSpec::offset_mm>("offset_mm", nullptr,
                                                 "Distance between blade tip and pivot in millimeters."),
    row<double, &core::DragKnifeSpec::swivel_angle_deg>(
        "swivel_angle_deg", nullptr, "Maximum direction change (degrees) swiveled with the blade down."),
};
// By this text, an Ops made by Ops.from_geometry keeps its contours as they are until the caller
// adds the section markers.
inline constexpr SpecClass<core::DragKnifeSpec> k_drag_knife_class{
    "kelvane.ops.transform.drag_knife.DragKnifeSpec", k_drag_knife_fields,
    "Parameters for the ``DragKnife`` transformer.\n\n"
    "It rewrites only the contours inside a vector outline section\n"
    "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
    "``ops_section_end``), which ``Ops.from_geometry`` never makes."};

// By their texts the two tolerances pull in opposite directions: a larger angle lets more turns
// happen with the knife down, while a larger radius makes more arcs force a lift.
inline constexpr bind::Row<core::TangentialKnifeSpec> k_tangential_knife_fields[] = {
    row<double, &core::TangentialKnifeSpec::angle_tolerance_deg>(
        "angle_tolerance_deg", nullptr, "Maximum heading change (degrees) rotated with the knife down."),
    row<double, &core::TangentialKnifeSpec::radius_tolerance_mm>(
        "radius_tolerance_mm", nullptr, "Arcs tighter than this radius (millimeters) force a lift."),
    row<double, &core::TangentialKnifeSpec::safe_z>(
        "safe_z", nullptr, "Z height of the travels between contours and of the lifts at sharp corners.")
        .param_text("Z height used for lifting the knife at sharp corners (and for travels)."),
};
// All three fields are required, so safe_z must be given even for a sequence without sharp
// corners; the travels between contours use it too.
inline constexpr SpecClass<core::TangentialKnifeSpec> k_tangential_knife_class{
    "kelvane.ops.transform.tangential_knife.TangentialKnifeSpec", k_tangential_knife_fields,
    "Parameters for the ``TangentialKnife`` transformer.\n\n"
    "It rewrites only the contours inside a vector outline section\n"
    "(``Ops.ops_section_start(SectionType.VECTOR_OUTLINE, uid)`` …\n"
    "``ops_section_end``), which ``Ops.from_geometry`` never makes."};

// Used through rewrite_in_place, this table is read in full before the write borrow is taken, so a
// bad distance raises while the receiver is still unchanged.
inline constexpr bind::Row<core::OverscanSpec> k_overscan_fields[] = {
    row<double, &core::OverscanSpec::distance_mm>("distance_mm", nullptr, "Overscan distance in millimeters.")
        .param_text("Extension at each end in mm."),
};
inline constexpr SpecClass<core::OverscanSpec> k_overscan_class{
    "kelvane.ops.transform.overscan.OverscanSpec", k_overscan_fields,
    "Parameters for the ``Overscan`` transformer."};

inline constexpr bind::Row<core::MultiPassSpec> k_multi_pass_fields[] = {
    row<std::uint32_t, &core::MultiPassSpec::passes>("passes", nullptr, "Total number of passes (must be >= 1).")
        .param_text("Number of passes in all."),
    row<double, &core::MultiPassSpec::z_step_down>("z_step_down", nullptr, "Z distance to move down after each pass.")
        .param_text("Depth added per pass in mm."),
};
inline constexpr SpecClass<core::MultiPassSpec> k_multi_pass_class{
    "kelvane.ops.transform.multipass.MultiPassSpec", k_multi_pass_fields,
    "Parameters for the ``MultiPass`` transformer."};

// By the description only right-to-left passes move, so an offset of 0.1 changes their position
// against the left-to-right ones by the full 0.1 mm, not by half of it on each side.
inline constexpr bind::Row<core::BidirScanOffsetSpec> k_bidir_scan_offset_fields[] = {
    row<double, &core::BidirScanOffsetSpec::offset_mm>("offset_mm", nullptr,
                                                       "X offset in millimeters applied to right-to-left raster passes.")
        .param_text("Shift in mm."),
};
// Since 0.0 is a valid value, a caller with no shift to apply can still build the spec and need
// not treat that case apart.
inline constexpr SpecClass<core::BidirScanOffsetSpec> k_bidir_scan_offset_class{
    "kelvane.ops.transform.bidir_scan_offset.BidirScanOffsetSpec", k_bidir_scan_offset_fields,
    "Parameters for the ``BidirScanOffset`` transformer.\n\n"
    "Construct with ``BidirScanOffsetSpec(offset_mm)``. An offset of 0.0\n"
    "is a legitimate no-op spec."};

// The heights argument sets three members, heights, nx and ny, which one converter for one member
// cannot do; hence the void converter and read_by. nx and ny have no rows because they follow from
// the array's shape. With x0 = 10, dx = 5, y0 = 0 and dy = 4, heights[2, 3] lies at (10 + 3*5, 0 +
// 2*4) = (25, 8).
inline constexpr bind::Row<core::MeshCorrectionSpec> k_mesh_correction_fields[] = {
    row<double, &core::MeshCorrectionSpec::x0>("x0", nullptr, "X coordinate of the first grid column.")
        .param_text("x in mm of the grid's first column."),
    row<double, &core::MeshCorrectionSpec::y0>("y0", nullptr, "Y coordinate of the first grid row.")
        .param_text("y in mm of the grid's first row."),
    row<double, &core::MeshCorrectionSpec::dx>("dx", nullptr, "Spacing between grid columns along X.")
        .param_text("Grid step along x in mm."),
    row<double, &core::MeshCorrectionSpec::dy>("dy", nullptr, "Spacing between grid rows along Y.")
        .param_text("Grid step along y in mm."),
    projected_row<void, heights_of, &core::MeshCorrectionSpec::heights>(
        "heights", nullptr, "The probed heights as a ``(ny, nx)`` float64 array.")
        .param_text("A ``(ny, nx)`` float64 array; ``heights[j, i]`` is the height at\n"
                    "    ``(x0 + i*dx, y0 + j*dy)``.")
        .read_by(read_heights),
    row<double, &core::MeshCorrectionSpec::z_offset>("z_offset", "0.0", "Constant Z added on top of every sampled height.")
        .param_text("Height added everywhere in mm."),
};
// The 5 shows x0 to heights as required and leaves z_offset its 0.0. Passing read_mesh_correction
// is what makes the constructor validate the grid; with the table's own reader, the ValueError
// promised in the text would not come from there.
inline constexpr SpecClass<core::MeshCorrectionSpec> k_mesh_correction_class{
    "kelvane.ops.transform.mesh_correction.MeshCorrectionSpec", k_mesh_correction_fields,
    "A probed bed height map for\n"
    ":meth:`kelvane.ops.Ops.mesh_correction`.\n\n"
    "Construct with\n"
    "``MeshCorrectionSpec(x0, y0, dx, dy, heights, z_offset)``; invalid\n"
    "grids raise ``ValueError`` at construction.", 5, read_mesh_correction};

// The docstring of an Ops method that takes the table's fields after its receiver.
template <class R>
bind::Door ops_method_door(const char* name, const R& rows) {
    bind::Door d(name);
    // The receiver comes first as $self, the name Python's text signatures use for a bound first
    // argument, which is hidden from callers. The fields follow it.
    d.param({"$self"}).fields(rows);
    // The door is not finished yet: the caller adds the summary and then asks for the text.
    return d;
}

}  // namespace kelvane::python::ops::transform
