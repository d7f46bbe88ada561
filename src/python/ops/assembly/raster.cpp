// kelvane.ops.assembly.raster: RasterSpec and raster().
#include "ops/assembly/raster.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

using core::RasterSpec;

// The fields of RasterSpec and of raster(); alpha is read by each door itself.
constexpr bind::Row<RasterSpec> k_raster_fields[] = {
    bind::row<std::string, &RasterSpec::mode>("mode", "\"power_modulated\"",
        "Raster strategy: \"power_modulated\", \"mask_scan\", \"multi_pass\" or \"dither\"."),
    bind::row<double, &RasterSpec::line_interval_mm>("line_interval_mm", "0.1", "Spacing of scan lines in mm."),
    bind::row<double, &RasterSpec::sample_interval_mm>("sample_interval_mm", "0.05",
        "Power sample spacing along a line in mm (power-modulated only)."),
    bind::row<double, &RasterSpec::min_power>("min_power", "0.0",
                                              "Power fraction for white pixels (power-modulated only)."),
    bind::row<double, &RasterSpec::max_power>("max_power", "1.0",
                                              "Power fraction for black pixels (power-modulated only)."),
    bind::row<double, &RasterSpec::step_power>(
        "step_power", "0.1", "Global power multiplier (power-modulated); power of exposed pixels (mask scan, dither)."),
    bind::row<std::uint64_t, &RasterSpec::num_power_levels>("num_power_levels", "10",
                                                            "Number of quantised power levels (power-modulated only)."),
    bind::row<double, &RasterSpec::angle>("angle", "0.0", "Scan angle in degrees."),
    bind::row<double, &RasterSpec::offset_x_mm>("offset_x_mm", "0.0", "Global X offset of the image in mm."),
    bind::row<double, &RasterSpec::offset_y_mm>("offset_y_mm", "0.0", "Global Y offset of the image in mm."),
    bind::row<std::string, &RasterSpec::scan_mode>("scan_mode", "\"segmented\"",
                                                   "Scan mode: \"segmented\" or \"full_sweep\"."),
    bind::row<bool, &RasterSpec::cross_hatch>("cross_hatch", "False", "Add a second pass at angle + 90 degrees."),
    bind::row<std::uint64_t, &RasterSpec::num_depth_levels>("num_depth_levels", "5", "Depth layers (multi-pass only)."),
    bind::row<double, &RasterSpec::z_step_down>("z_step_down", "0.0",
                                                "Z decrement per depth layer in mm (multi-pass only)."),
    bind::row<double, &RasterSpec::angle_increment>("angle_increment", "0.0",
                                                    "Angle added per depth layer in degrees (multi-pass only)."),
    bind::row<double, &RasterSpec::dot_width_correction_mm>("dot_width_correction_mm", "0.0",
        "Compensates for the physical width of the laser spot: laser-on is\n"
        "delayed and laser-off advanced by this distance (mm) at each end of\n"
        "every continuous engraved run."),
};

// Shared by the spec constructor and raster(), so both accept the same fields and defaults. It
// leaves spec.alpha unset, and each caller fills that in afterwards.
core::RasterSpec raster_args(const bind::Call& a) { return bind::read_record(a, k_raster_fields); }

// The constructor cannot be the generic make_from_table, since alpha has no row in the table and
// needs this extra step.
core::RasterSpec make_raster_spec(PyTypeObject*, const bind::Call& a) {
    core::RasterSpec s = raster_args(a);
    // Takes a flat sequence of bytes and checks no size, because a spec on its own has no image to
    // compare with. raster() instead goes through alpha_bytes, which knows the image's dimensions.
    s.alpha = a.get_optional<bind::Seq<std::uint8_t>>(a.index_of("alpha"));
    return s;
}

// The temporary shared borrow lasts to the end of the full expression, so the spec stays borrowed
// while make_assembler reads it.
std::unique_ptr<core::Assembler> raster_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::RasterSpec>(spec));
}

// numpy.asarray(alpha).astype("uint8") in row-major order, of the image's (height, width) shape.
std::vector<std::uint8_t> alpha_bytes(PyObject* alpha, ::kelvane::ops::part::ImageDimensions dims) {
    // Accepts whatever numpy can turn into an array, nested lists included.
    bind::Ref array = image::asarray(alpha);
    // The shape comes as rows, then columns, so rows is compared with the height. An image 200
    // wide and 100 high needs an array of shape (100, 200); (200, 100) is refused even though the
    // number of bytes is the same.
    const auto [rows, cols] = image::shape_2d(array.get());
    // The cast converts values without scaling them: 254.7 becomes 254, and 0.5 becomes 0. An
    // alpha given as fractions from 0 to 1 has to be multiplied by 255 beforehand.
    bind::Ref bytes = bind::own(PyObject_CallMethod(array.get(), "astype", "s", "uint8"));
    // The conversion runs before the size comparison, so an array that fails to convert reports
    // that error rather than the size mismatch.
    image::Bytes read = image::read_bytes(bytes.get());
    if (rows != dims.height || cols != dims.width)
        bind::raise(PyExc_ValueError, "Alpha array dimensions must match image dimensions");
    // Returns an own copy of the bytes, since the numpy array behind the view is released when
    // this function ends.
    return std::vector<std::uint8_t>(read.view.begin(), read.view.end());
}

// Checks run in a fixed order: arguments, pixel density, image, then alpha. Alpha comes last
// because its size test needs the image source.
bind::Out raster(const bind::Call& a) {
    // Stays in scope until the engine has finished, because source below is a plain pointer
    // obtained from the part.
    auto part = a.get<part::PartArg>("part");
    core::RasterSpec spec = raster_args(a);
    // The density is optional and is dereferenced further down, so this test has to come before
    // that.
    if (!part->pixels_per_mm()) bind::raise(PyExc_ValueError, "Part has no pixels_per_mm — required for raster");
    const ::kelvane::ops::part::ImageSource* source = part->image_source();
    if (!source) bind::raise(PyExc_ValueError, "Part has no image — set part.image before calling raster");
    // An omitted alpha and an explicit None are treated alike: spec.alpha stays unset and the
    // image counts as opaque. Presence is tested first, so raw() is only asked for an argument
    // that was given.
    if (a.has("alpha") && a.raw("alpha") != Py_None) spec.alpha = alpha_bytes(a.raw("alpha"), source->dimensions());
    // Taken by value while the interpreter lock is still held, so the block below does not have to
    // go back to the part for it.
    const ::kelvane::geo::Point2 density = *part->pixels_per_mm();
    // Sources that read through Python take the interpreter lock themselves.
    auto built = bind::without_gil([&] {
        const ::kelvane::ops::callbacks::NoCallbacks quiet;
        return core::assemble_raster(*source, spec, density, quiet);
    });
    core::AssemblyResult r;
    // Unwrapped only after without_gil has returned, because turning a failure into a Python
    // exception needs the interpreter lock. Only the ops are filled in; the start and end poses
    // keep their defaults.
    r.ops = bind::unwrap(std::move(built));
    return new_result(std::move(r));
}

}  // namespace

// Registers the function and the class by hand instead of through add_function_and_spec, because
// alpha lies outside the table and has to be added to both docstrings and read by a constructor of
// its own.
void fill_raster(bind::Module& m) {
    m.def<raster>(bind::Door("raster")
                      .param(k_part_param)
                      .param({"alpha", "None", "Optional alpha image of the part's image, same shape (None: opaque)."})
                      .fields(k_raster_fields)
                      .summary("Engrave the part's image as scan lines, as an AssemblyResult; without ``alpha`` the image is opaque\n"
                               "everywhere.")
                      .closing(":returns: An AssemblyResult.")
                      .text());
    // Used twice below, for the class and for its docstring, so that the two cannot drift apart.
    constexpr const char* name = "kelvane.ops.assembly.raster.RasterSpec";
    spec_class<RasterSpec, make_raster_spec>(
        name, k_raster_fields,
        spec_door(name, k_raster_fields)
            .param({"alpha", "None", "Optional per-pixel alpha image of the part's image (None: opaque)."})
            .summary("Parameters for the ``raster`` assembler.\n\n"
                     "The optional per-pixel alpha buffer is set through the ``alpha`` keyword;\n"
                     "without one the image is opaque everywhere.\n"
                     "Drive the spec by wrapping it in an ``Assembler``.")
            .text())
        .finish(m);
    // Lets the Assembler wrapper recognise a RasterSpec and convert it with raster_into_core. It
    // runs after the class is finished, the same order as in add_function_and_spec.
    register_spec_slot(SpecSlot::Raster, bind::type_of<core::RasterSpec>(), raster_into_core);
}

}  // namespace kelvane::python::ops::assembly
