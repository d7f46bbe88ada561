// kelvane.ops.assembly.material_test_grid: generate_material_test_grid, its preview and
// MaterialTestGridSpec.
#include <cmath>
#include <string>

#include "image/render.hpp"
#include "lib/numeric.hpp"
#include "ops/assembly/material_test_grid/generate.hpp"
#include "python/bind/fields.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::assembly {
namespace {

namespace render = ::kelvane::image::render;

using Grid = core::MaterialTestGridSpec;

// The grid parameters as Python holds them: the engine record, and the label power in percent and the
// label speed as a float as given.
struct PyMaterialTestGridSpec {
    Grid spec;
    double label_power_percent = 10.0;
    double label_speed = 1000.0;
    bool operator==(const PyMaterialTestGridSpec&) const = default;
};

template <class Conv, class M>
constexpr auto grid_field(std::string_view name, M Grid::*member) {
    return bind::field<Conv>(name, &PyMaterialTestGridSpec::spec, member);
}

// The fields of MaterialTestGridSpec and of the two generator functions, by name.
PyMaterialTestGridSpec grid_args(const bind::Call& a) {
    using S = PyMaterialTestGridSpec;
    const auto size = [](const bind::Call& call, S& s) {
        const auto t = call.get<bind::Tuple<2>>(call.index_of("size_mm"));
        s.spec.size_mm = {t[0], t[1]};
    };
    S s = bind::read_record<S>(
        a, bind::custom_field<S>("size_mm", size), grid_field<std::uint32_t>("cols", &Grid::cols),
        grid_field<std::uint32_t>("rows", &Grid::rows), grid_field<double>("min_speed", &Grid::min_speed),
        grid_field<double>("max_speed", &Grid::max_speed), grid_field<double>("min_power", &Grid::min_power),
        grid_field<double>("max_power", &Grid::max_power), grid_field<std::uint32_t>("min_passes", &Grid::min_passes),
        grid_field<std::uint32_t>("max_passes", &Grid::max_passes), grid_field<double>("fixed_speed", &Grid::fixed_speed),
        grid_field<double>("fixed_power", &Grid::fixed_power), grid_field<double>("shape_size", &Grid::shape_size),
        grid_field<double>("spacing", &Grid::spacing), grid_field<double>("line_interval_mm", &Grid::line_interval_mm),
        grid_field<std::string>("mode", &Grid::mode), grid_field<std::string>("grid_mode", &Grid::grid_mode),
        grid_field<bool>("include_labels", &Grid::include_labels),
        bind::field<double>("label_power_percent", &S::label_power_percent),
        bind::field<double>("label_speed", &S::label_speed), grid_field<double>("min_offset", &Grid::min_offset),
        grid_field<double>("max_offset", &Grid::max_offset),
        grid_field<std::string>("speed_unit_label", &Grid::speed_unit_label),
        grid_field<double>("speed_label_factor", &Grid::speed_label_factor),
        grid_field<std::uint32_t>("speed_label_precision", &Grid::speed_label_precision));
    s.spec.label_power = s.label_power_percent / 100;
    s.spec.label_speed = saturating_cast<std::int32_t>(s.label_speed);
    return s;
}

PyMaterialTestGridSpec make_grid_spec(PyTypeObject*, const bind::Call& a) { return grid_args(a); }

std::unique_ptr<core::Assembler> grid_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyMaterialTestGridSpec>(spec)->spec);
}

bind::Out generate_material_test_grid(const bind::Call& a) {
    const core::MaterialTestGridSpec spec = grid_args(a).spec;
    auto made = bind::without_gil([&]() -> ::kelvane::Result<core::AssemblyResult> {
        core::Tracelet tracelet;
        auto poses = core::generate_material_test_grid(spec, tracelet, ::kelvane::ops::State{});
        if (!poses) return std::unexpected(poses.error());
        return drained_result(std::move(tracelet), *poses);
    });
    return new_result(bind::unwrap(std::move(made)));
}

// The most pixels a preview may have.
constexpr std::size_t k_max_preview_pixels = std::size_t{1} << 28;

bind::Out generate_material_test_grid_preview(const bind::Call& a) {
    const core::MaterialTestGridSpec spec = grid_args(a).spec;
    const double dpi = a.get<double>("dpi", 96.0);
    if (auto refused = not_finite("dpi", dpi)) bind::raise(PyExc_ValueError, *refused);
    const render::BitmapSize size = render::bitmap_size(dpi, spec.size_mm.x, spec.size_mm.y);
    if (size.width != 0 && size.height > k_max_preview_pixels / size.width)
        bind::raise(PyExc_ValueError, "preview of " + std::to_string(size.width) + " x " + std::to_string(size.height) +
                                          " pixels exceeds " + std::to_string(k_max_preview_pixels) + " pixels");
    // Only the commands are drawn, so the move events are not recorded.
    auto drawn = bind::without_gil([&]() -> ::kelvane::Result<::kelvane::geo::Geometry> {
        core::Tracelet tracelet;
        auto poses = core::generate_material_test_grid(spec, tracelet, ::kelvane::ops::State{}, core::GridEvents::Skip);
        if (!poses) return std::unexpected(poses.error());
        return tracelet.ops().to_geometry();
    });
    if (!drawn) bind::raise(PyExc_ValueError, drawn.error().message());
    if (size.width == 0) {
        bind::Ref shape = bind::tuple_of(0, 0, 4);
        return image::zeros(shape.get(), "uint8");
    }
    const std::optional<std::size_t> bytes = size.bytes();
    if (!bytes) throw std::bad_alloc();
    bind::Ref data = bind::own(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*bytes)));
    const std::span<std::uint8_t> pixels(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.get())), *bytes);
    bind::without_gil([&] {
        const render::RenderStyle style{dpi, 0xFFFFFFFF, 0xFFD0D0D0, 0xFF000000};
        render::render_into(pixels, size, *drawn, ::kelvane::geo::Geometry{}, style, spec.size_mm.y);
    });
    bind::Ref shape = bind::tuple_of(size.height, size.width, 4);
    return image::bytes_array(data.get(), shape.get());
}

#define KELVANE_GRID_PARAMETERS(MIN_OFFSET)                                                                     \
    "cols=5, rows=5, min_speed=100.0, max_speed=500.0, min_power=10.0, max_power=100.0, min_passes=1, "       \
    "max_passes=5, fixed_speed=1000.0, fixed_power=50.0, shape_size=10.0, spacing=2.0, line_interval_mm=0.1, " \
    "mode=\"engrave\", grid_mode=\"Power vs Speed\", include_labels=True, label_power_percent=10.0, "          \
    "label_speed=1000.0, min_offset=" MIN_OFFSET ", max_offset=0.5, speed_unit_label=\"mm/min\", "             \
    "speed_label_factor=1.0, speed_label_precision=0"


// The :param lines of the grid parameters, after size_mm (and dpi).
#define KELVANE_GRID_PARAMETER_DOCS \
    ":param cols: Number of columns.\n" \
    ":param rows: Number of rows.\n" \
    ":param min_speed: Low end of the speed range of a speed axis, in mm/min.\n" \
    ":param max_speed: High end of the speed range of a speed axis, in mm/min.\n" \
    ":param min_power: Low end of the power range of a power axis, in percent.\n" \
    ":param max_power: High end of the power range of a power axis, in percent.\n" \
    ":param min_passes: Low end of the pass range of a passes axis.\n" \
    ":param max_passes: High end of the pass range of a passes axis.\n" \
    ":param fixed_speed: Speed of every cell of a \"Power vs Passes\" grid, in mm/min.\n" \
    ":param fixed_power: Power of every cell of a \"Speed vs Passes\" grid and base power of a \"Speed vs Offset\" grid, in percent.\n" \
    ":param shape_size: Side of one square cell before scaling, in mm.\n" \
    ":param spacing: Gap between neighbouring cells before scaling, in mm.\n" \
    ":param line_interval_mm: Distance between scan lines in engrave mode, in mm.\n" \
    ":param mode: \"engrave\" (ASCII case ignored) fills each cell with scan lines; anything else, documented as \"cut\", outlines each cell.\n" \
    ":param grid_mode: Which two parameters vary: \"Power vs Speed\", \"Power vs Passes\", \"Speed vs Passes\" or \"Speed vs Offset\" (compared exactly; any other text maps as \"Power vs Speed\").\n" \
    ":param include_labels: Whether the value labels and titles are engraved.\n" \
    ":param label_power_percent: Power for label engraving in percent (0–100).\n" \
    ":param label_speed: Feed rate for label engraving in mm/min.\n" \
    ":param min_offset: Low end of the scan-offset range of the offset axis, in mm; ``...`` (the default) means -0.5.\n" \
    ":param max_offset: High end of the scan-offset range of the offset axis, in mm.\n" \
    ":param speed_unit_label: Unit text engraved into speed labels.\n" \
    ":param speed_label_factor: Number of mm/min per display unit of engraved speed labels: 1.0 for mm/min, 60.0 for mm/s, 25.4 for in/min, 1524.0 for in/s.\n" \
    ":param speed_label_precision: Decimal places for engraved speed label values (0 = integer).\n"

constexpr const char* k_spec_doc =
    "MaterialTestGridSpec(size_mm, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Parameters for the material-test-grid assembler.";
constexpr const char* k_generate_doc =
    "generate_material_test_grid(size_mm, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Generate a laser material test grid: a sheet of square test patches, each\n"
    "burned with its own combination of the two varied parameters and labelled\n"
    "with them.  Returns an AssemblyResult.\n\n"
    ":param size_mm: Width and height ``(w, h)`` of the workpiece area to fill, in mm.\n" KELVANE_GRID_PARAMETER_DOCS ":returns: An AssemblyResult.";
constexpr const char* k_preview_doc =
    "generate_material_test_grid_preview(size_mm, dpi=96.0, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Render the material test grid's toolpath as black lines on white at *dpi*.\n"
    "Returns a read-only uint8 array of shape ``(height_px, width_px, 4)``\n"
    "(blue, green, red, alpha), empty for a *dpi* of 0 or below.\n\n"
    ":param size_mm: Width and height ``(w, h)`` of the workpiece area to fill, in mm.\n" ":param dpi: Resolution of the preview image in dots per inch.\n" KELVANE_GRID_PARAMETER_DOCS ":returns: The image array.";

}  // namespace

void fill_material_test_grid(bind::Module& m) {
    m.def<generate_material_test_grid>(k_generate_doc);
    m.def<generate_material_test_grid_preview>(k_preview_doc);
    using S = PyMaterialTestGridSpec;
    bind::Class<S> c("kelvane.ops.assembly.material_test_grid.MaterialTestGridSpec", k_spec_doc, k_spec_options);
    c.init<make_grid_spec>(k_spec_doc)
        .readonly<&S::spec, &Grid::size_mm>("size_mm", "Width and height of the workpiece area to fill, in mm.")
        .readonly<&S::spec, &Grid::cols>("cols", "Number of columns.")
        .readonly<&S::spec, &Grid::rows>("rows", "Number of rows.")
        .readonly<&S::spec, &Grid::min_speed>("min_speed", "Low end of the speed range of a speed axis, in mm/min.")
        .readonly<&S::spec, &Grid::max_speed>("max_speed", "High end of the speed range of a speed axis, in mm/min.")
        .readonly<&S::spec, &Grid::min_power>("min_power", "Low end of the power range of a power axis, in percent.")
        .readonly<&S::spec, &Grid::max_power>("max_power", "High end of the power range of a power axis, in percent.")
        .readonly<&S::spec, &Grid::min_passes>("min_passes", "Low end of the pass range of a passes axis.")
        .readonly<&S::spec, &Grid::max_passes>("max_passes", "High end of the pass range of a passes axis.")
        .readonly<&S::spec, &Grid::fixed_speed>("fixed_speed", "Speed of every cell of a \"Power vs Passes\" grid, in mm/min.")
        .readonly<&S::spec, &Grid::fixed_power>("fixed_power",
                                   "Power of every cell of a \"Speed vs Passes\" grid and base power of a\n"
                                   "\"Speed vs Offset\" grid, in percent.")
        .readonly<&S::spec, &Grid::shape_size>("shape_size", "Side of one square cell before scaling, in mm.")
        .readonly<&S::spec, &Grid::spacing>("spacing", "Gap between neighbouring cells before scaling, in mm.")
        .readonly<&S::spec, &Grid::line_interval_mm>("line_interval_mm", "Distance between scan lines in engrave mode, in mm.")
        .readonly<&S::spec, &Grid::mode>("mode",
                            "\"engrave\" (ASCII case ignored) fills each cell with scan lines; anything\n"
                            "else, documented as \"cut\", outlines each cell.")
        .readonly<&S::spec, &Grid::grid_mode>("grid_mode",
                                 "Which two parameters vary: \"Power vs Speed\", \"Power vs Passes\",\n"
                                 "\"Speed vs Passes\" or \"Speed vs Offset\" (compared exactly; any other\n"
                                 "text maps as \"Power vs Speed\").")
        .readonly<&S::spec, &Grid::include_labels>("include_labels", "Whether the value labels and titles are engraved.")
        .readonly<&S::label_power_percent>("label_power_percent", "Power for label engraving in percent (0–100).")
        .readonly<&S::label_speed>("label_speed", "Feed rate for label engraving in mm/min.")
        .readonly<&S::spec, &Grid::min_offset>("min_offset", "Low end of the scan-offset range of the offset axis, in mm.")
        .readonly<&S::spec, &Grid::max_offset>("max_offset", "High end of the scan-offset range of the offset axis, in mm.")
        .readonly<&S::spec, &Grid::speed_unit_label>("speed_unit_label", "Unit text engraved into speed labels.")
        .readonly<&S::spec, &Grid::speed_label_factor>("speed_label_factor",
                                          "Number of mm/min per display unit of engraved speed labels: 1.0 for\n"
                                          "mm/min, 60.0 for mm/s, 25.4 for in/min, 1524.0 for in/s.")
        .readonly<&S::spec, &Grid::speed_label_precision>("speed_label_precision",
                                             "Decimal places for engraved speed label values (0 = integer).");
    finish_spec(c, m, "MaterialTestGridSpec");
    register_spec_slot(SpecSlot::MaterialTestGrid, bind::type_of<S>(), grid_into_core);
}

}  // namespace kelvane::python::ops::assembly
