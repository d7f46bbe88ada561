// kelvane.ops.assembly.raster: RasterSpec and raster().
#include "ops/assembly/raster.hpp"
#include "python/bind/fields.hpp"
#include "python/image/arrays.hpp"
#include "python/ops/assembly/assembly.hpp"
#include "python/ops/assembly/specs.hpp"

namespace kelvane::python::ops::assembly {
namespace {

// The fields of RasterSpec and of raster(), by name; alpha is read by each door itself.
core::RasterSpec raster_args(const bind::Call& a) {
    using S = core::RasterSpec;
    using bind::field;
    return bind::read_record<S>(
        a, field<std::string>("mode", &S::mode), field<double>("line_interval_mm", &S::line_interval_mm),
        field<double>("sample_interval_mm", &S::sample_interval_mm), field<double>("min_power", &S::min_power),
        field<double>("max_power", &S::max_power), field<double>("step_power", &S::step_power),
        field<std::uint64_t>("num_power_levels", &S::num_power_levels), field<double>("angle", &S::angle),
        field<double>("offset_x_mm", &S::offset_x_mm), field<double>("offset_y_mm", &S::offset_y_mm),
        field<std::string>("scan_mode", &S::scan_mode), field<bool>("cross_hatch", &S::cross_hatch),
        field<std::uint64_t>("num_depth_levels", &S::num_depth_levels), field<double>("z_step_down", &S::z_step_down),
        field<double>("angle_increment", &S::angle_increment),
        field<double>("dot_width_correction_mm", &S::dot_width_correction_mm));
}

core::RasterSpec make_raster_spec(PyTypeObject*, const bind::Call& a) {
    core::RasterSpec s = raster_args(a);
    s.alpha = a.get_optional<bind::Seq<std::uint8_t>>(a.index_of("alpha"));
    return s;
}

std::unique_ptr<core::Assembler> raster_into_core(PyObject* spec) {
    return core::make_assembler(*bind::Shared<core::RasterSpec>(spec));
}

// numpy.asarray(alpha).astype("uint8") in row-major order, of the image's (height, width) shape.
std::vector<std::uint8_t> alpha_bytes(PyObject* alpha, ::kelvane::ops::part::ImageDimensions dims) {
    bind::Ref array = image::asarray(alpha);
    const auto [rows, cols] = image::shape_2d(array.get());
    bind::Ref bytes = bind::own(PyObject_CallMethod(array.get(), "astype", "s", "uint8"));
    image::Bytes read = image::read_bytes(bytes.get());
    if (rows != dims.height || cols != dims.width)
        bind::raise(PyExc_ValueError, "Alpha array dimensions must match image dimensions");
    return std::vector<std::uint8_t>(read.view.begin(), read.view.end());
}

bind::Out raster(const bind::Call& a) {
    auto part = a.get<part::PartArg>("part");
    core::RasterSpec spec = raster_args(a);
    if (!part->pixels_per_mm()) bind::raise(PyExc_ValueError, "Part has no pixels_per_mm — required for raster");
    const ::kelvane::ops::part::ImageSource* source = part->image_source();
    if (!source) bind::raise(PyExc_ValueError, "Part has no image — set part.image before calling raster");
    if (a.has("alpha") && a.raw("alpha") != Py_None) spec.alpha = alpha_bytes(a.raw("alpha"), source->dimensions());
    const ::kelvane::geo::Point2 density = *part->pixels_per_mm();
    // Sources that read through Python take the interpreter lock themselves.
    auto built = bind::without_gil([&] {
        const ::kelvane::ops::callbacks::NoCallbacks quiet;
        return core::assemble_raster(*source, spec, density, quiet);
    });
    core::AssemblyResult r;
    r.ops = bind::unwrap(std::move(built));
    return new_result(std::move(r));
}

#define KELVANE_RASTER_PARAMETERS                                                                              \
    "mode=\"power_modulated\", line_interval_mm=0.1, sample_interval_mm=0.05, min_power=0.0, max_power=1.0, " \
    "step_power=0.1, num_power_levels=10, angle=0.0, offset_x_mm=0.0, offset_y_mm=0.0, "                     \
    "scan_mode=\"segmented\", cross_hatch=False, num_depth_levels=5, z_step_down=0.0, angle_increment=0.0, "  \
    "dot_width_correction_mm=0.0"

constexpr const char* k_raster_spec_doc =
    "RasterSpec(" KELVANE_RASTER_PARAMETERS ", alpha=None)\n--\n\n"
    "Parameters for the ``raster`` assembler.\n\n"
    "The optional per-pixel alpha buffer is set through the ``alpha`` keyword;\n"
    "without one the image is opaque everywhere.\n"
    "Drive the spec by wrapping it in an ``Assembler``."
    "\n\n:param alpha: Optional per-pixel alpha image of the part's image (None: opaque).";
constexpr const char* k_raster_doc =
    "raster(part, alpha=None, " KELVANE_RASTER_PARAMETERS ")\n--\n\n"
    "Engrave the part's image as scan lines, as an AssemblyResult; without ``alpha`` the image is opaque\n"
    "everywhere.\n\n"
    ":param part: The Part whose default face the moves are built for (held for writing).\n"
    ":param alpha: Optional alpha image of the part's image, same shape (None: opaque).\n"
    ":param mode: Raster strategy: \"power_modulated\", \"mask_scan\", \"multi_pass\" or \"dither\".\n"
    ":param line_interval_mm: Spacing of scan lines in mm.\n"
    ":param sample_interval_mm: Power sample spacing along a line in mm (power-modulated only).\n"
    ":param min_power: Power fraction for white pixels (power-modulated only).\n"
    ":param max_power: Power fraction for black pixels (power-modulated only).\n"
    ":param step_power: Global power multiplier (power-modulated); power of exposed pixels (mask scan, dither).\n"
    ":param num_power_levels: Number of quantised power levels (power-modulated only).\n"
    ":param angle: Scan angle in degrees.\n"
    ":param offset_x_mm: Global X offset of the image in mm.\n"
    ":param offset_y_mm: Global Y offset of the image in mm.\n"
    ":param scan_mode: Scan mode: \"segmented\" or \"full_sweep\".\n"
    ":param cross_hatch: Add a second pass at angle + 90 degrees.\n"
    ":param num_depth_levels: Depth layers (multi-pass only).\n"
    ":param z_step_down: Z decrement per depth layer in mm (multi-pass only).\n"
    ":param angle_increment: Angle added per depth layer in degrees (multi-pass only).\n"
    ":param dot_width_correction_mm: Compensates for the physical width of the laser spot: laser-on is delayed and laser-off advanced by this distance (mm) at each end of every continuous engraved run.\n"
    ":returns: An AssemblyResult.";

}  // namespace

void fill_raster(bind::Module& m) {
    m.def<raster>(k_raster_doc);
    bind::Class<core::RasterSpec> c("kelvane.ops.assembly.raster.RasterSpec", k_raster_spec_doc, k_spec_options);
    c.init<make_raster_spec>(k_raster_spec_doc)
        .readonly<&core::RasterSpec::mode>(
            "mode", "Raster strategy: \"power_modulated\", \"mask_scan\", \"multi_pass\" or \"dither\".")
        .readonly<&core::RasterSpec::line_interval_mm>("line_interval_mm", "Spacing of scan lines in mm.")
        .readonly<&core::RasterSpec::sample_interval_mm>(
            "sample_interval_mm", "Power sample spacing along a line in mm (power-modulated only).")
        .readonly<&core::RasterSpec::min_power>("min_power",
                                                "Power fraction for white pixels (power-modulated only).")
        .readonly<&core::RasterSpec::max_power>("max_power",
                                                "Power fraction for black pixels (power-modulated only).")
        .readonly<&core::RasterSpec::step_power>(
            "step_power", "Global power multiplier (power-modulated); power of exposed pixels (mask scan, dither).")
        .readonly<&core::RasterSpec::num_power_levels>(
            "num_power_levels", "Number of quantised power levels (power-modulated only).")
        .readonly<&core::RasterSpec::angle>("angle", "Scan angle in degrees.")
        .readonly<&core::RasterSpec::offset_x_mm>("offset_x_mm", "Global X offset of the image in mm.")
        .readonly<&core::RasterSpec::offset_y_mm>("offset_y_mm", "Global Y offset of the image in mm.")
        .readonly<&core::RasterSpec::scan_mode>("scan_mode", "Scan mode: \"segmented\" or \"full_sweep\".")
        .readonly<&core::RasterSpec::cross_hatch>("cross_hatch", "Add a second pass at angle + 90 degrees.")
        .readonly<&core::RasterSpec::num_depth_levels>("num_depth_levels", "Depth layers (multi-pass only).")
        .readonly<&core::RasterSpec::z_step_down>("z_step_down",
                                                  "Z decrement per depth layer in mm (multi-pass only).")
        .readonly<&core::RasterSpec::angle_increment>(
            "angle_increment", "Angle added per depth layer in degrees (multi-pass only).")
        .readonly<&core::RasterSpec::dot_width_correction_mm>(
            "dot_width_correction_mm",
            "Compensates for the physical width of the laser spot: laser-on is\n"
            "delayed and laser-off advanced by this distance (mm) at each end of\n"
            "every continuous engraved run.");
    finish_spec(c, m, "RasterSpec");
    register_spec_slot(SpecSlot::Raster, bind::type_of<core::RasterSpec>(), raster_into_core);
}

}  // namespace kelvane::python::ops::assembly
