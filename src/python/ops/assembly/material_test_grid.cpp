// kelvane.ops.assembly.material_test_grid: generate_material_test_grid, its preview and
// MaterialTestGridSpec.
#include <cmath>
#include <string>

#include "image/render.hpp"
#include "lib/numeric.hpp"
#include "ops/assembly/material_test_grid/generate.hpp"
#include "python/fill.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

namespace render = ::kelvane::image::render;

// The grid parameters as Python holds them: label power in percent and label speed as a float, both
// converted only when the engine record is made.
struct PyMaterialTestGridSpec {
    std::array<double, 2> size_mm{};
    std::uint32_t cols = 5, rows = 5;
    double min_speed = 100.0, max_speed = 500.0;
    double min_power = 10.0, max_power = 100.0;
    std::uint32_t min_passes = 1, max_passes = 5;
    double fixed_speed = 1000.0, fixed_power = 50.0;
    double shape_size = 10.0, spacing = 2.0, line_interval_mm = 0.1;
    std::string mode = "engrave";
    std::string grid_mode = "Power vs Speed";
    bool include_labels = true;
    double label_power_percent = 10.0;
    double label_speed = 1000.0;
    double min_offset = -0.5, max_offset = 0.5;
    std::string speed_unit_label = "mm/min";
    double speed_label_factor = 1.0;
    std::uint32_t speed_label_precision = 0;
    bool operator==(const PyMaterialTestGridSpec&) const = default;

    core::MaterialTestGridSpec to_core() const {
        core::MaterialTestGridSpec s;
        s.mode = mode;
        s.grid_mode = grid_mode;
        s.speed_unit_label = speed_unit_label;
        s.size_mm = {size_mm[0], size_mm[1]};
        s.min_speed = min_speed, s.max_speed = max_speed;
        s.min_power = min_power, s.max_power = max_power;
        s.min_offset = min_offset, s.max_offset = max_offset;
        s.fixed_speed = fixed_speed, s.fixed_power = fixed_power;
        s.shape_size = shape_size, s.spacing = spacing, s.line_interval_mm = line_interval_mm;
        s.label_power = label_power_percent / 100;
        s.speed_label_factor = speed_label_factor;
        s.cols = cols, s.rows = rows;
        s.min_passes = min_passes, s.max_passes = max_passes;
        s.label_speed = saturating_cast<std::int32_t>(label_speed);
        s.speed_label_precision = speed_label_precision;
        s.include_labels = include_labels;
        return s;
    }
};

// size_mm from argument `size_at`, the other parameters from `first` on, in the constructor's order.
PyMaterialTestGridSpec grid_args(const bind::Call& a, int size_at, int first) {
    PyMaterialTestGridSpec s;
    s.size_mm = a.get<bind::Tuple<2>>(size_at);
    int i = first;
    s.cols = a.get<std::uint32_t>(i++, 5u);
    s.rows = a.get<std::uint32_t>(i++, 5u);
    s.min_speed = a.get<double>(i++, 100.0);
    s.max_speed = a.get<double>(i++, 500.0);
    s.min_power = a.get<double>(i++, 10.0);
    s.max_power = a.get<double>(i++, 100.0);
    s.min_passes = a.get<std::uint32_t>(i++, 1u);
    s.max_passes = a.get<std::uint32_t>(i++, 5u);
    s.fixed_speed = a.get<double>(i++, 1000.0);
    s.fixed_power = a.get<double>(i++, 50.0);
    s.shape_size = a.get<double>(i++, 10.0);
    s.spacing = a.get<double>(i++, 2.0);
    s.line_interval_mm = a.get<double>(i++, 0.1);
    s.mode = a.get<std::string>(i++, std::string("engrave"));
    s.grid_mode = a.get<std::string>(i++, std::string("Power vs Speed"));
    s.include_labels = a.get<bool>(i++, true);
    s.label_power_percent = a.get<double>(i++, 10.0);
    s.label_speed = a.get<double>(i++, 1000.0);
    s.min_offset = a.get<double>(i++, -0.5);
    s.max_offset = a.get<double>(i++, 0.5);
    s.speed_unit_label = a.get<std::string>(i++, std::string("mm/min"));
    s.speed_label_factor = a.get<double>(i++, 1.0);
    s.speed_label_precision = a.get<std::uint32_t>(i++, 0u);
    return s;
}

PyMaterialTestGridSpec make_grid_spec(PyTypeObject*, const bind::Call& a) { return grid_args(a, 0, 1); }

std::unique_ptr<core::Assembler> grid_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyMaterialTestGridSpec>(spec)->to_core());
}

bind::Out generate_material_test_grid(const bind::Call& a) {
    const core::MaterialTestGridSpec spec = grid_args(a, 0, 1).to_core();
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
    const core::MaterialTestGridSpec spec = grid_args(a, 0, 2).to_core();
    const double dpi = a.get<double>(1, 96.0);
    if (!std::isfinite(dpi)) bind::raise(PyExc_ValueError, "dpi must be finite");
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

std::tuple<double, double> spec_size_mm(const PyMaterialTestGridSpec& s) { return {s.size_mm[0], s.size_mm[1]}; }

#define KELVANE_GRID_PARAMETERS(MIN_OFFSET)                                                                     \
    "cols=5, rows=5, min_speed=100.0, max_speed=500.0, min_power=10.0, max_power=100.0, min_passes=1, "       \
    "max_passes=5, fixed_speed=1000.0, fixed_power=50.0, shape_size=10.0, spacing=2.0, line_interval_mm=0.1, " \
    "mode=\"engrave\", grid_mode=\"Power vs Speed\", include_labels=True, label_power_percent=10.0, "          \
    "label_speed=1000.0, min_offset=" MIN_OFFSET ", max_offset=0.5, speed_unit_label=\"mm/min\", "             \
    "speed_label_factor=1.0, speed_label_precision=0"

constexpr const char* k_spec_signature = "MaterialTestGridSpec(size_mm, " KELVANE_GRID_PARAMETERS("...") ")";
constexpr const char* k_spec_doc =
    "MaterialTestGridSpec(size_mm, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Parameters for the material-test-grid assembler.";
constexpr const char* k_generate_doc =
    "generate_material_test_grid(size_mm, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Generate a laser material test grid: a sheet of square test patches, each\n"
    "burned with its own combination of the two varied parameters and labelled\n"
    "with them.  Returns an AssemblyResult.";
constexpr const char* k_preview_doc =
    "generate_material_test_grid_preview(size_mm, dpi=96.0, " KELVANE_GRID_PARAMETERS("...") ")\n--\n\n"
    "Render the material test grid's toolpath as black lines on white at *dpi*.\n"
    "Returns a read-only uint8 array of shape ``(height_px, width_px, 4)``\n"
    "(blue, green, red, alpha), empty for a *dpi* of 0 or below.";

}  // namespace

void fill_material_test_grid(bind::Module& m) {
    m.def<generate_material_test_grid>(k_generate_doc);
    m.def<generate_material_test_grid_preview>(k_preview_doc);
    using S = PyMaterialTestGridSpec;
    bind::Class<S> c("kelvane.ops.assembly.material_test_grid.MaterialTestGridSpec", k_spec_doc, k_spec_options);
    c.init<make_grid_spec>(k_spec_signature)
        .readonly<spec_size_mm>("size_mm", "Width and height of the workpiece area to fill, in mm.")
        .readonly<&S::cols>("cols", "Number of columns.")
        .readonly<&S::rows>("rows", "Number of rows.")
        .readonly<&S::min_speed>("min_speed", "Low end of the speed range of a speed axis, in mm/min.")
        .readonly<&S::max_speed>("max_speed", "High end of the speed range of a speed axis, in mm/min.")
        .readonly<&S::min_power>("min_power", "Low end of the power range of a power axis, in percent.")
        .readonly<&S::max_power>("max_power", "High end of the power range of a power axis, in percent.")
        .readonly<&S::min_passes>("min_passes", "Low end of the pass range of a passes axis.")
        .readonly<&S::max_passes>("max_passes", "High end of the pass range of a passes axis.")
        .readonly<&S::fixed_speed>("fixed_speed", "Speed of every cell of a \"Power vs Passes\" grid, in mm/min.")
        .readonly<&S::fixed_power>("fixed_power",
                                   "Power of every cell of a \"Speed vs Passes\" grid and base power of a\n"
                                   "\"Speed vs Offset\" grid, in percent.")
        .readonly<&S::shape_size>("shape_size", "Side of one square cell before scaling, in mm.")
        .readonly<&S::spacing>("spacing", "Gap between neighbouring cells before scaling, in mm.")
        .readonly<&S::line_interval_mm>("line_interval_mm", "Distance between scan lines in engrave mode, in mm.")
        .readonly<&S::mode>("mode",
                            "\"engrave\" (ASCII case ignored) fills each cell with scan lines; anything\n"
                            "else, documented as \"cut\", outlines each cell.")
        .readonly<&S::grid_mode>("grid_mode",
                                 "Which two parameters vary: \"Power vs Speed\", \"Power vs Passes\",\n"
                                 "\"Speed vs Passes\" or \"Speed vs Offset\" (compared exactly; any other\n"
                                 "text maps as \"Power vs Speed\").")
        .readonly<&S::include_labels>("include_labels", "Whether the value labels and titles are engraved.")
        .readonly<&S::label_power_percent>("label_power_percent", "Power for label engraving in percent (0–100).")
        .readonly<&S::label_speed>("label_speed", "Feed rate for label engraving in mm/min.")
        .readonly<&S::min_offset>("min_offset", "Low end of the scan-offset range of the offset axis, in mm.")
        .readonly<&S::max_offset>("max_offset", "High end of the scan-offset range of the offset axis, in mm.")
        .readonly<&S::speed_unit_label>("speed_unit_label", "Unit text engraved into speed labels.")
        .readonly<&S::speed_label_factor>("speed_label_factor",
                                          "Number of mm/min per display unit of engraved speed labels: 1.0 for\n"
                                          "mm/min, 60.0 for mm/s, 25.4 for in/min, 1524.0 for in/s.")
        .readonly<&S::speed_label_precision>("speed_label_precision",
                                             "Decimal places for engraved speed label values (0 = integer).");
    finish_spec(c, m, "MaterialTestGridSpec");
    register_spec_slot(SpecSlot::MaterialTestGrid, bind::type_of<S>(), grid_into_core);
}

}  // namespace kelvane::python::ops::assembly
