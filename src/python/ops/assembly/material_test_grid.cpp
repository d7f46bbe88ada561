// kelvane.ops.assembly.material_test_grid: generate_material_test_grid, its preview and
// MaterialTestGridSpec.
#include <cmath>
#include <string>

#include "image/render.hpp"
#include "lib/numeric.hpp"
#include "ops/assembly/material_test_grid/generate.hpp"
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
    // Its label_power and label_speed are derived values, written by grid_args from the two fields
    // below. Code that fills this struct in another way has to derive them too, or the core works
    // with the record's own defaults.
    Grid spec;
    // Kept beside the record so that Python reads back the number it gave: 12.5 stays 12.5 here
    // while spec.label_power becomes 0.125.
    double label_power_percent = 10.0;
    // A double, so that a fraction or a value beyond the int32 range is still held as given, which
    // the core's integer cannot do.
    double label_speed = 1000.0;
    // The comparison covers the core record and both given label values, so two specs whose speeds
    // end up as the same integer still differ when the given floats differ.
    bool operator==(const PyMaterialTestGridSpec&) const = default;
};

// Makes a row that reaches member M through the nested core record. The two label rows call
// bind::row directly because their members lie outside that record.
template <class Conv, auto M>
constexpr bind::Row<PyMaterialTestGridSpec> grid_field(const char* name, const char* dflt, const char* doc) {
    return bind::row<Conv, &PyMaterialTestGridSpec::spec, M>(name, dflt, doc);
}

// The size is a tuple of two numbers.
void read_size(const bind::Call& a, PyMaterialTestGridSpec& s, const bind::Row<PyMaterialTestGridSpec>& row) {
    // The order is width, then height: (200, 100) gives size_mm.x = 200 and size_mm.y = 100. The
    // preview relies on it when it passes x and y to bitmap_size.
    const auto t = a.get<bind::Tuple<2>>(row.name);
    s.spec.size_mm = {t[0], t[1]};
}

// The fields of MaterialTestGridSpec and of the two generator functions.
constexpr bind::Row<PyMaterialTestGridSpec> k_grid_fields[] = {
    grid_field<void, &Grid::size_mm>("size_mm", nullptr, "Width and height of the workpiece area to fill, in mm.")
        .param_text("Width and height ``(w, h)`` of the workpiece area to fill, in mm.")
        .read_by(read_size),
    grid_field<std::uint32_t, &Grid::cols>("cols", "5", "Number of columns."),
    grid_field<std::uint32_t, &Grid::rows>("rows", "5", "Number of rows."),
    grid_field<double, &Grid::min_speed>("min_speed", "100.0", "Low end of the speed range of a speed axis, in mm/min."),
    grid_field<double, &Grid::max_speed>("max_speed", "500.0", "High end of the speed range of a speed axis, in mm/min."),
    grid_field<double, &Grid::min_power>("min_power", "10.0", "Low end of the power range of a power axis, in percent."),
    grid_field<double, &Grid::max_power>("max_power", "100.0", "High end of the power range of a power axis, in percent."),
    grid_field<std::uint32_t, &Grid::min_passes>("min_passes", "1", "Low end of the pass range of a passes axis."),
    grid_field<std::uint32_t, &Grid::max_passes>("max_passes", "5", "High end of the pass range of a passes axis."),
    grid_field<double, &Grid::fixed_speed>("fixed_speed", "1000.0",
                                           "Speed of every cell of a \"Power vs Passes\" grid, in mm/min."),
    grid_field<double, &Grid::fixed_power>("fixed_power", "50.0",
                                           "Power of every cell of a \"Speed vs Passes\" grid and base power of a\n"
                                           "\"Speed vs Offset\" grid, in percent."),
    grid_field<double, &Grid::shape_size>("shape_size", "10.0", "Side of one square cell before scaling, in mm."),
    grid_field<double, &Grid::spacing>("spacing", "2.0", "Gap between neighbouring cells before scaling, in mm."),
    grid_field<double, &Grid::line_interval_mm>("line_interval_mm", "0.1",
                                                "Distance between scan lines in engrave mode, in mm."),
    grid_field<std::string, &Grid::mode>("mode", "\"engrave\"",
                                         "\"engrave\" (ASCII case ignored) fills each cell with scan lines; anything\n"
                                         "else, documented as \"cut\", outlines each cell."),
    grid_field<std::string, &Grid::grid_mode>("grid_mode", "\"Power vs Speed\"",
                                              "Which two parameters vary: \"Power vs Speed\", \"Power vs Passes\",\n"
                                              "\"Speed vs Passes\" or \"Speed vs Offset\" (compared exactly; any other\n"
                                              "text maps as \"Power vs Speed\")."),
    grid_field<bool, &Grid::include_labels>("include_labels", "True", "Whether the value labels and titles are engraved."),
    bind::row<double, &PyMaterialTestGridSpec::label_power_percent>("label_power_percent", "10.0",
                                                                    "Power for label engraving in percent (0–100)."),
    bind::row<double, &PyMaterialTestGridSpec::label_speed>("label_speed", "1000.0",
                                                            "Feed rate for label engraving in mm/min."),
    grid_field<double, &Grid::min_offset>("min_offset", "...", "Low end of the scan-offset range of the offset axis, in mm.")
        .param_text("Low end of the scan-offset range of the offset axis, in mm; ``...`` (the default) means -0.5."),
    grid_field<double, &Grid::max_offset>("max_offset", "0.5",
                                          "High end of the scan-offset range of the offset axis, in mm."),
    grid_field<std::string, &Grid::speed_unit_label>("speed_unit_label", "\"mm/min\"",
                                                     "Unit text engraved into speed labels."),
    grid_field<double, &Grid::speed_label_factor>("speed_label_factor", "1.0",
                                                  "Number of mm/min per display unit of engraved speed labels: 1.0 for\n"
                                                  "mm/min, 60.0 for mm/s, 25.4 for in/min, 1524.0 for in/s."),
    grid_field<std::uint32_t, &Grid::speed_label_precision>(
        "speed_label_precision", "0", "Decimal places for engraved speed label values (0 = integer)."),
};

// The spec constructor and both generator functions come through here, so the derived label values
// are worked out in the same way for all three. Deriving has to follow read_record, which supplies
// the given values.
PyMaterialTestGridSpec grid_args(const bind::Call& a) {
    PyMaterialTestGridSpec s = bind::read_record(a, k_grid_fields);
    // Percent becomes a fraction: the default 10.0 gives 0.1. The operand is a double, so the
    // division keeps its fraction.
    s.spec.label_power = s.label_power_percent / 100;
    // Converting an out-of-range double to an integer with a plain cast is undefined behaviour;
    // the saturating cast stops at the limit instead, so 1e12 becomes 2147483647.
    s.spec.label_speed = saturating_cast<std::int32_t>(s.label_speed);
    return s;
}

PyMaterialTestGridSpec make_grid_spec(PyTypeObject*, const bind::Call& a) { return grid_args(a); }

// into_core calls this after it has matched the object's type, so the type is not tested again.
// The core receives just the inner record; the percent and float label values stay behind, already
// folded into it by grid_args.
std::unique_ptr<core::Assembler> grid_into_core(PyObject* spec) {
    return core::make_assembler(bind::Shared<PyMaterialTestGridSpec>(spec)->spec);
}

bind::Out generate_material_test_grid(const bind::Call& a) {
    // The arguments are turned into a plain C++ record while the interpreter lock is still held,
    // because the lambda below runs without it and must not touch Python objects.
    const core::MaterialTestGridSpec spec = grid_args(a).spec;
    // A failure travels out of the lambda as a Result, since a Python exception cannot be set
    // without the lock; unwrap raises it once the lock is held again.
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
    // Tested before the bitmap size is computed, because a NaN or infinite resolution has no
    // meaningful pixel count.
    if (auto refused = not_finite("dpi", dpi)) bind::raise(PyExc_ValueError, *refused);
    const render::BitmapSize size = render::bitmap_size(dpi, spec.size_mm.x, spec.size_mm.y);
    // Dividing the limit avoids the overflow that width times height could cause, and the zero
    // test guards the division. For a width of 20000 the quotient is 268435456 / 20000 = 13421, so
    // 13421 rows pass and 13422 are refused.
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
    // Every generation error becomes a ValueError with its message here, while
    // generate_material_test_grid leaves the choice of exception to unwrap.
    if (!drawn) bind::raise(PyExc_ValueError, drawn.error().message());
    // Comes after the generation, so bad grid parameters are reported even when the image would be
    // empty.
    if (size.width == 0) {
        bind::Ref shape = bind::tuple_of(0, 0, 4);
        return image::zeros(shape.get(), "uint8");
    }
    // A missing byte count ends as an out-of-memory failure, so the dereferences below have a
    // value.
    const std::optional<std::size_t> bytes = size.bytes();
    if (!bytes) throw std::bad_alloc();
    // With a null source the bytes object is allocated with undefined contents, which may be
    // written as long as no other code has seen the object. Rendering straight into it saves a
    // second buffer and a copy.
    bind::Ref data = bind::own(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(*bytes)));
    // The span borrows the buffer of data and owns nothing, so data has to stay alive until
    // rendering is done.
    const std::span<std::uint8_t> pixels(reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(data.get())), *bytes);
    // The lock can be released because the lambda touches raw memory, the geometry and plain
    // values, and calls no Python API.
    bind::without_gil([&] {
        const render::RenderStyle style{dpi, 0xFFFFFFFF, 0xFFD0D0D0, 0xFF000000};
        render::render_into(pixels, size, *drawn, ::kelvane::geo::Geometry{}, style, spec.size_mm.y);
    });
    // Array order is rows first, so height comes before width, the reverse of the order in which
    // bitmap_size takes its lengths.
    bind::Ref shape = bind::tuple_of(size.height, size.width, 4);
    return image::bytes_array(data.get(), shape.get());
}

}  // namespace

void fill_material_test_grid(bind::Module& m) {
    m.def<generate_material_test_grid>(
        bind::Door("generate_material_test_grid")
            .fields(k_grid_fields)
            .summary("Generate a laser material test grid: a sheet of square test patches, each\n"
                     "burned with its own combination of the two varied parameters and labelled\n"
                     "with them.  Returns an AssemblyResult.")
            .closing(":returns: An AssemblyResult.")
            .text());
    // The signature puts dpi second: row 0 (size_mm), then dpi, then the rows from 1 on. Moving
    // size_mm from the top of the table would change that order. The default 96.0 is text here and
    // a number in the function body, and the two must agree.
    m.def<generate_material_test_grid_preview>(
        bind::Door("generate_material_test_grid_preview")
            .fields(k_grid_fields, 0, 1)
            .param({"dpi", "96.0", "Resolution of the preview image in dots per inch."})
            .fields(k_grid_fields, 1)
            .summary("Render the material test grid's toolpath as black lines on white at *dpi*.\n"
                     "Returns a read-only uint8 array of shape ``(height_px, width_px, 4)``\n"
                     "(blue, green, red, alpha), empty for a *dpi* of 0 or below.")
            .closing(":returns: The image array.")
            .text());
    constexpr const char* name = "kelvane.ops.assembly.material_test_grid.MaterialTestGridSpec";
    spec_class<PyMaterialTestGridSpec, make_grid_spec>(
        name, k_grid_fields,
        spec_door(name, k_grid_fields).summary("Parameters for the material-test-grid assembler.").text())
        .finish(m);
    // The class needs its own converter because the Python object holds more than the core record.
    // This runs after finish(m), when the class has been built and its type object can be stored
    // in the slot table.
    register_spec_slot(SpecSlot::MaterialTestGrid, bind::type_of<PyMaterialTestGridSpec>(), grid_into_core);
}

}  // namespace kelvane::python::ops::assembly
