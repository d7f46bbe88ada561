// kelvane.ops.material: VectorEffect, RasterEffect, VolumeEffect.
#include "python/ops/material.hpp"

#include <string>

#include "lib/float_format.hpp"
#include "python/bind/nd_array.hpp"
#include "python/mesh/args.hpp"

namespace kelvane::python::ops::material {
namespace {

namespace core = ::kelvane::ops::material;
using ::kelvane::CompressedArray;

void append_pair(std::string& out, ::kelvane::geo::Point2 p) {
    out += '(';
    append_float_debug(out, p.x);
    out += ", ";
    append_float_debug(out, p.y);
    out += ')';
}

template <class T, class F>
PyObject* repr_of(PyObject* self, F&& text) {
    // The interpreter calls a repr slot as a C function, so no C++ exception may leave it: the
    // guard turns one into the null result given as its last argument, which tells Python that an
    // error is pending.
    return bind::guard(
        [&]() -> PyObject* {
            // The shared hold lasts until the text is built, since `text` reads the object by
            // reference. `release` then passes ownership of the new string to the interpreter.
            bind::Shared<T> g(self);
            return bind::to_py(text(*g)).release();
        },
        static_cast<PyObject*>(nullptr));
}

// ---- VectorEffect ----------------------------------------------------------------------------

core::VectorEffect make_vector(PyTypeObject*, const bind::Call& a) {
    core::VectorEffect v;
    v.polygons = a.get<bind::PolygonsArg>(0);
    v.z_from = a.get_optional<double>(1);
    v.z_to = a.get_optional<double>(2);
    return v;
}

PyObject* vector_repr(PyObject* self) {
    return repr_of<core::VectorEffect>(self, [](const core::VectorEffect& v) {
        std::string s = "VectorEffect(polygons=" + std::to_string(v.polygons.size()) + ", z_from=";
        append_optional_float_debug(s, v.z_from);
        s += ", z_to=";
        append_optional_float_debug(s, v.z_to);
        return s + ")";
    });
}

// ---- RasterEffect ----------------------------------------------------------------------------

core::RasterEffect make_raster(PyTypeObject*, const bind::Call& a) {
    // All four arguments are converted first, while the lock is held, so the unlocked compression
    // below works on C++ values and raw memory only.
    const auto fluence = a.get<bind::NdArray<float, 2>>(0);
    const auto origin = a.get<bind::PyPoint2D>(1);
    const auto density = a.get<bind::Pair>(2);
    const auto threshold = a.get_optional<double>(3);
    const std::size_t rows = fluence.dim(0), cols = fluence.dim(1);
    if (rows == 0 || cols == 0) bind::raise(PyExc_ValueError, "fluence map must be non-empty");
    // The compressed map can take as many bytes as the values (a broadcast view has few behind it).
    bind::check_copy_affordable(rows * cols, sizeof(float));
    // Compressed without the lock: from the pinned buffer itself, or from a copy of a strided array.
    std::vector<float> copy;
    // This span is valid only for a directly laid out array; for a strided one it is pointed at
    // `copy` before anything reads it. `copy` is declared outside the branch because the span
    // still views it during compression.
    std::span<const float> values(fluence.data(), rows * cols);
    if (!fluence.direct()) {
        copy = bind::strided_copy(fluence);
        values = copy;
    }
    // Other threads can run during the compression, so the array's buffer must be held in place.
    // The pin is taken before the lock is released and dropped at return, when the lock is held
    // again.
    const bind::Ref pin = bind::pin_buffer(a.raw(0));
    CompressedArray made = bind::unwrap(bind::without_gil([&] {
        return CompressedArray::from_bytes(std::as_bytes(values), {rows, cols}, ::kelvane::Dtype::Float32);
    }));
    // Narrowed to the precision of the pixels so that "at or above" works for equal values.
    // Example: 0.7 as a 32-bit float is about 0.69999999, so a pixel of 0.7 would fall below a
    // threshold kept as a double.
    std::optional<float> stored;
    if (threshold) stored = static_cast<float>(*threshold);
    // The array's shape is (rows, columns) but size_px is (width, height): a map of 200 rows and
    // 300 columns gets size_px (300, 200).
    return core::RasterEffect{std::move(made), origin, density, stored, {cols, rows}};
}

std::tuple<std::size_t, std::size_t> size_tuple(const core::PixelSize& s) { return {s.width, s.height}; }

bind::Ref copy_array(const CompressedArray& c) { return bind::wrap<CompressedArray>(c); }

PyObject* raster_repr(PyObject* self) {
    return repr_of<core::RasterEffect>(self, [](const core::RasterEffect& r) {
        std::string s = "RasterEffect(size_px=(" + std::to_string(r.size_px.width) + ", " +
                        std::to_string(r.size_px.height) + "), origin_mm=";
        append_pair(s, r.origin_mm);
        s += ", px_per_mm=";
        append_pair(s, r.px_per_mm);
        return s + ")";
    });
}

// ---- VolumeEffect ----------------------------------------------------------------------------

core::VolumeEffect make_volume(PyTypeObject*, const bind::Call& a) {
    ::kelvane::mesh::SolidMesh solid;
    // Triangle indices are stored without a range check against the positions, so code that looks
    // up vertices through them must bound them itself.
    solid.positions = a.get<bind::Seq<bind::PyPoint3D>>(0);
    solid.triangles = mesh::get_named<mesh::TrianglesU32Arg>(a, 1, "triangles");
    core::VolumeEffect v;
    // An effect built from Python holds exactly one solid, but the core type is a list and
    // effect_to_py wraps whatever it is given; the getters below therefore handle an empty list.
    v.solids.push_back(std::move(solid));
    return v;
}

// Returns a copy of the first solid's positions, or an empty list without solids. Further solids
// show only in the repr's count.
std::vector<::kelvane::geo::Point3> first_positions(const core::VolumeEffect& v) {
    return v.solids.empty() ? std::vector<::kelvane::geo::Point3>{} : v.solids.front().positions;
}

std::vector<std::array<std::uint32_t, 3>> first_triangles(const core::VolumeEffect& v) {
    return v.solids.empty() ? std::vector<std::array<std::uint32_t, 3>>{} : v.solids.front().triangles;
}

PyObject* volume_repr(PyObject* self) {
    return repr_of<core::VolumeEffect>(self, [](const core::VolumeEffect& v) {
        // Counts the first solid only: two solids of 12 and 20 triangles print as "solids=2,
        // triangles=12".
        const std::size_t triangles = v.solids.empty() ? 0 : v.solids.front().triangles.size();
        return "VolumeEffect(solids=" + std::to_string(v.solids.size()) + ", triangles=" + std::to_string(triangles) +
               ")";
    });
}

// The first line and the "--" after it follow CPython's text signature convention: the interpreter
// serves them as __text_signature__ and leaves them out of __doc__. The make functions read
// arguments by index, so the parameter order in each of these texts must match theirs.
constexpr const char* k_vector_doc =
    "VectorEffect(polygons, z_from=None, z_to=None)\n--\n\n"
    "A footprint removed over a Z interval.\n\n"
    ":param polygons: The footprint: a sequence of polygons, each a sequence of\n"
    "    (x, y) points (tuples, lists or an N x 2 array) in workpiece-local mm.\n"
    ":param z_from: Top of the removed interval; None is open to the stock surface.\n"
    ":param z_to: Bottom of the removed interval; None is through the bottom.";
constexpr const char* k_raster_doc =
    "RasterEffect(fluence, origin_mm, px_per_mm, cut_fluence_threshold=None)\n--\n\n"
    "A laser burn given as a per-pixel fluence map in J/cm².\n\n"
    ":param fluence: A 2-D float32 array of shape (rows, columns); row 0 lies at\n"
    "    the smallest y.\n"
    ":param origin_mm: (x, y) of the corner of pixel (0, 0).\n"
    ":param px_per_mm: (x, y) grid density.\n"
    ":param cut_fluence_threshold: Fluence at or above which the material is cut\n"
    "    through, stored as a 32-bit float, or None.";
constexpr const char* k_volume_doc =
    "VolumeEffect(positions, triangles)\n--\n\n"
    "Closed solids to remove: one solid of (x, y, z) positions in mm (any 2- or\n"
    "3-sequences, or an N x 3 array) and (i, j, k) triangle indices, which are\n"
    "not checked.";

}  // namespace

// The generic lambda covers each alternative of the variant. A new effect type also needs a class
// in fill_material and a branch in effect_from_py, which this visit does not enforce.
bind::Ref effect_to_py(const core::MaterialEffect& effect) {
    return std::visit([](const auto& e) { return bind::wrap(e); }, effect);
}

// Returns the effect by value: the shared hold is a temporary that ends with the return statement,
// so the caller does not depend on the Python object staying alive.
core::MaterialEffect effect_from_py(PyObject* object) {
    if (bind::is_instance<core::VectorEffect>(object)) return *bind::Shared<core::VectorEffect>(object);
    if (bind::is_instance<core::RasterEffect>(object)) return *bind::Shared<core::RasterEffect>(object);
    if (bind::is_instance<core::VolumeEffect>(object)) return *bind::Shared<core::VolumeEffect>(object);
    // The raise does not return, so there is no path that ends without a value.
    bind::raise(PyExc_TypeError, "effects must be VectorEffect, RasterEffect, or VolumeEffect");
}

::kelvane::geo::PolygonGroup tuples_to_polygons(PyObject* polygons) {
    return bind::Converter<bind::PolygonsArg>::convert(polygons);
}

bind::Ref polygons_to_tuples(const ::kelvane::geo::PolygonGroup& polygons) { return bind::to_py(polygons); }

// Creates the classes that effect_to_py and effect_from_py rely on, so it has to run before either
// is used. Properties are read-only, and the repr functions are cast to void* because that is how
// CPython type slots hold function pointers.
void fill_material(bind::Module& m) {
    bind::Class<core::VectorEffect> vector("kelvane.ops.material.VectorEffect", k_vector_doc);
    vector.init<make_vector>(k_vector_doc)
        .readonly<&core::VectorEffect::polygons>("polygons", "Footprint polygons in workpiece-local mm.")
        .readonly<&core::VectorEffect::z_from>("z_from", "Top of the removed interval, or None when open to the surface.")
        .readonly<&core::VectorEffect::z_to>("z_to", "Bottom of the removed interval, or None when through the bottom.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&vector_repr));
    vector.finish(m, "VectorEffect");

    bind::Class<core::RasterEffect> raster("kelvane.ops.material.RasterEffect", k_raster_doc);
    // Two properties name a converter after the member: copy_array for the compressed map and
    // size_tuple for the pixel size.
    raster.init<make_raster>(k_raster_doc)
        .readonly<&core::RasterEffect::fluence, copy_array>("fluence", "The fluence map as a compressed F32 array.")
        .readonly<&core::RasterEffect::origin_mm>("origin_mm", "(x, y) of the corner of pixel (0, 0) in mm.")
        .readonly<&core::RasterEffect::px_per_mm>("px_per_mm", "(x, y) grid density in pixels per mm.")
        .readonly<&core::RasterEffect::cut_fluence_threshold>(
            "cut_fluence_threshold", "Fluence at or above which the material is cut through, or None.")
        .readonly<&core::RasterEffect::size_px, size_tuple>("size_px", "(columns, rows) of the fluence map.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&raster_repr));
    raster.finish(m, "RasterEffect");

    bind::Class<core::VolumeEffect> volume("kelvane.ops.material.VolumeEffect", k_volume_doc);
    // Both properties use getter functions instead of member pointers because the data sits inside
    // the first element of `solids`, which may not exist.
    volume.init<make_volume>(k_volume_doc)
        .readonly<first_positions>("positions", "(x, y, z) positions of the first solid.")
        .readonly<first_triangles>("triangles", "(i, j, k) triangles of the first solid.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&volume_repr));
    volume.finish(m, "VolumeEffect");
}

}  // namespace kelvane::python::ops::material
