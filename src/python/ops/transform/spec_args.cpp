/*
 * Converts between Python values and record members that do not match one to one. The converters
 * and read_heights serve reading; the functions ending in _of serve the properties.
 */
#include "python/ops/transform/spec_args.hpp"

#include <tuple>
#include <utility>

#include "python/ops/transform/height_grid.hpp"

namespace kelvane::python::bind {

Converter<ops::transform::TabClipsArg>::value_type Converter<ops::transform::TabClipsArg>::convert(PyObject* o) {
    value_type clips;
    // The clip is filled by position, so TabClip's members must stay in the order x, y, width that
    // clips_of writes back.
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

bind::Ref merge_scanlines_of(const core::OptimizeSpec& s) {
    if (!s.merge_scanlines) return bind::none();
    return bind::wrap<core::MergeScanlinesSpec>(*s.merge_scanlines);
}

bind::Ref clips_of(const core::TabsSpec& s) {
    return bind::list_of(s.clips, [](const core::TabClip& c) { return std::tuple(c.x, c.y, c.width); });
}

bind::Ref heights_of(const core::MeshCorrectionSpec& s) { return heights_array(s.heights, s.nx, s.ny); }

void read_heights(const bind::Call& a, core::MeshCorrectionSpec& s, const bind::Row<core::MeshCorrectionSpec>& row) {
    HeightGrid grid = a.get<HeightGridArg>(row.name);
    // All three members come from one grid, so heights holds nx * ny values, which heights_array
    // relies on when it copies.
    s.heights = std::move(grid.values);
    s.nx = grid.nx;
    s.ny = grid.ny;
}

core::MeshCorrectionSpec read_mesh_correction(const bind::Call& a) {
    core::MeshCorrectionSpec s = bind::read_record(a, k_mesh_correction_fields);
    // Checked once the record is complete, so an invalid one is not returned.
    bind::unwrap(s.validate());
    return s;
}

}  // namespace kelvane::python::ops::transform
