// kelvane.ops.part.Part and FaceState.
//
// Every getter returns a copy: a FaceState, ClearedArea or StockRegion read from a Part does not follow
// later changes.  Methods convert their arguments first, then borrow the part (shared for getters,
// exclusive for setters and add_face).
#include "python/ops/part/part.hpp"

#include <memory>
#include <string>
#include <utility>

#include "lib/float_format.hpp"
#include "python/geo/geometry.hpp"
#include "python/ops/finite_rings.hpp"
#include "python/ops/part/image_source.hpp"

namespace kelvane::python::ops::part {

namespace {

using Geometry = ::kelvane::geo::Geometry;
using GeometryArg = bind::Shared<Geometry>;
using Point2 = ::kelvane::geo::Point2;
using Rings = bind::PolygonsArg;

// The first * opens the optional and the second the shared borrow. What is returned is a copy, so
// the part does not share its geometry with the Python object it came from.
std::optional<Geometry> optional_geometry(const std::optional<GeometryArg>& g) {
    if (!g) return std::nullopt;
    return **g;
}

// Reads the optional size argument at position i; a missing one gives (0, 0).
Point2 size_of(const bind::Call& a, std::size_t i) {
    const auto s = a.get<bind::Tuple<2>>(i, std::array<double, 2>{0.0, 0.0});
    return {s[0], s[1]};
}

bind::Ref geometry_or_none(const std::optional<Geometry>& g) { return g ? geo::wrap_geometry(*g) : bind::none(); }

std::string some_or_none(bool some) { return some ? "Some" : "None"; }

// ---- FaceState ---------------------------------------------------------------------------------

bind::Ref face_geometry(const core::FaceState& f) { return geometry_or_none(f.geometry); }
// The parameter of new_stock_region is taken by value, so passing the member copies it. The
// cleared area below is copied by an explicit clone().
bind::Ref face_stock_region(const core::FaceState& f) { return new_stock_region(f.stock_region); }
bind::Ref face_cleared(const core::FaceState& f) { return new_cleared_area(f.cleared.clone()); }

PyObject* face_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<core::FaceState> f(self);
        return bind::to_py("FaceState(geometry=" + some_or_none(f->geometry.has_value()) +
                           ", stock_region=..., cleared=...)").release();
    }, static_cast<PyObject*>(nullptr));
}

// Registers no constructor: instances are made by new_face_state, as Part.face does.
void add_face_state_class(bind::Module& m) {
    bind::Class<core::FaceState> c("kelvane.ops.part.FaceState",
                                   "Geometry, stock region, and cleared area for one face of a\nmulti-face part.\n\n"
                                   "Read-only snapshot. Assemblers mutate face state internally;\n"
                                   "use the getters to inspect the state after assembly.");
    c.readonly<&face_geometry>("geometry", "Vector geometry for this face, if any.")
        .readonly<&face_stock_region>("stock_region", "Stock region (boundary and islands) of this face, a copy.")
        .readonly<&face_cleared>("cleared", "Cleared area of this face, a copy.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&face_repr))
        .unhashable();
    c.finish(m, "FaceState");
}

// ---- Part --------------------------------------------------------------------------------------

PartObject make_part(PyTypeObject*, const bind::Call& a) {
    auto geometry = optional_geometry(a.get_optional<GeometryArg>(0));
    const Point2 size = size_of(a, 1);
    const auto density = a.get_optional<bind::Tuple<2>>(2);
    // A new part starts with no image source, neither in the engine part nor as a cached Python
    // object.
    PartObject p{core::Part(std::move(geometry), size), {}};
    // Set only when given, so that the getter can tell a missing density (None) from a real one.
    if (density) p.part.set_pixels_per_mm(Point2{(*density)[0], (*density)[1]});
    return p;
}

// The dereference is unchecked and rests on the default face existing in each part. The returned
// reference points into the part and is valid only while the caller's borrow lasts.
const core::FaceState& default_face(const core::Part& p) { return *p.face(""); }

std::pair<double, double> part_size(const PartObject& p) { return {p.part.size_mm().x, p.part.size_mm().y}; }
std::vector<std::string> part_face_ids(const PartObject& p) { return p.part.face_ids_ordered(); }
std::optional<std::pair<double, double>> part_density(const PartObject& p) {
    // A reference into the part, so the values are copied out into a pair before the borrow ends.
    const auto& d = p.part.pixels_per_mm();
    if (!d) return std::nullopt;
    return std::pair{d->x, d->y};
}
bind::Ref part_geometry(const PartObject& p) { return geometry_or_none(default_face(p.part).geometry); }
bind::Ref part_cleared(const PartObject& p) { return new_cleared_area(default_face(p.part).cleared.clone()); }
bind::Ref part_stock_region(const PartObject& p) { return new_stock_region(default_face(p.part).stock_region); }
bool part_has_geometry(const PartObject& p) { return default_face(p.part).geometry.has_value(); }

// Replaces the engine source and the cached source object together; the replaced ones are dropped
// after the borrow ends, since dropping them can run Python code.
void attach(PyObject* self, std::unique_ptr<core::ImageSource> engine, bind::Ref object) {
    // Declared outside the block so that they outlive the borrow. Code run by dropping them may
    // then read or change this same part without meeting an exclusive borrow.
    std::unique_ptr<core::ImageSource> old_engine;
    bind::Ref old_object;
    {
        const bind::Exclusive<PartObject> p(self);
        old_engine = p->part.set_image_source(std::move(engine));
        // Exchanged under the same borrow as the engine source, so no reader sees the pixels of
        // one source with the object of another.
        old_object = std::exchange(p->source, std::move(object));
    }
}

PyObject* get_image(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PartObject> p(self);
        // Reads through the engine source and not through the cached Python object. The result is
        // None without a source, and also when read_all_bytes cannot give the whole image.
        const core::ImageSource* src = p->part.image_source();
        return src ? read_all_bytes(*src).release() : bind::none().release();
    }, static_cast<PyObject*>(nullptr));
}

// Follows the setter convention of the C API: 0 for success, -1 with an exception pending.
int set_image(PyObject* self, PyObject* value, void*) {
    return bind::guard([&]() -> int {
        // Python calls a setter with null for `del part.image`; None, by contrast, is a valid
        // value that detaches the source.
        if (!value) bind::raise(PyExc_TypeError, "cannot delete image");
        if (value == Py_None) {
            attach(self, nullptr, {});
            return 0;
        }
        // Done before the part is touched, so an array that cannot be converted leaves the present
        // source attached.
        core::WholeImageSource source = whole_image_from_array(value, "Part.image: array has zero dimension");
        bind::Ref object = bind::wrap<core::WholeImageSource>(source);  // the same pixels, shared
        // The engine gets this instance and Python the wrapped one, so `image` and `image_source`
        // describe the same raster.
        attach(self, std::make_unique<core::WholeImageSource>(std::move(source)), std::move(object));
        return 0;
    }, -1);
}

PyObject* get_image_source(PyObject* self, void*) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PartObject> p(self);
        // Returns the cached object and not a new wrapper, so the caller gets back the instance
        // that was attached.
        return bind::to_py(p->source).release();
    }, static_cast<PyObject*>(nullptr));
}

int set_image_source(PyObject* self, PyObject* value, void*) {
    return bind::guard([&]() -> int {
        if (!value) bind::raise(PyExc_TypeError, "cannot delete image_source");
        if (value == Py_None) {
            attach(self, nullptr, {});
        } else if (bind::is_instance<core::WholeImageSource>(value)) {
            const bind::Shared<core::WholeImageSource> s(value);
            // The engine works on its own copy of the source, while the reference to `value` is
            // kept for the getter. That is how `part.image_source is src` holds after the
            // assignment.
            attach(self, std::make_unique<core::WholeImageSource>(*s), bind::Ref::borrow(value));
        } else if (bind::is_instance<VipsChunkSource>(value)) {
            const bind::Shared<VipsChunkSource> s(value);
            // Copying the source copies its HostRef, which takes another reference to the image
            // and needs the interpreter lock, held here as in any setter. The engine's copy
            // therefore keeps the image alive by itself, even if the Python object drops its own
            // reference.
            attach(self, std::make_unique<VipsChunkSource>(*s), bind::Ref::borrow(value));
        } else {
            bind::raise(PyExc_TypeError, "Part.image_source expects a WholeImageSource or VipsChunkSource");
        }
        return 0;
    }, -1);
}

bind::Out has_geometry(const bind::Call& a) { return part_has_geometry(*bind::Shared<PartObject>(a.self)); }

bind::Out add_face(const bind::Call& a) {
    const auto id = a.get<std::string>(0);
    auto geometry = optional_geometry(a.get_optional<GeometryArg>(1));
    // Taken only after both arguments are converted. Conversion can run Python code, and if that
    // code used this part it would run into the exclusive borrow.
    const bind::Exclusive<PartObject> p(a.self);
    // The core reports an id that is already taken as a failed result, and unwrap turns it into
    // the Python exception.
    bind::unwrap(p->part.add_face(id, std::move(geometry)));
    return bind::none();
}

bind::Out face(const bind::Call& a) {
    const auto id = a.get<std::string>(0);
    const bind::Shared<PartObject> p(a.self);
    // Points into the part, so it is cloned below while the shared borrow is still held.
    const core::FaceState* f = p->part.face(id);
    return f ? new_face_state(f->clone()) : bind::none();
}

bind::Out from_polygons(const bind::Call& a) {
    const auto boundary = a.get<bind::PolygonArg>(0);
    // None and a missing argument both become an empty list, so the core sees one form of "no
    // islands".
    const auto islands = a.get_optional<Rings>(1).value_or(std::vector<::kelvane::geo::Polygon>{});
    // NaN and infinite coordinates are refused here, before the core builds a part from these
    // rings.
    require_finite_ring(boundary, "boundary");
    require_finite_rings(islands, "islands");
    const Point2 size = size_of(a, 2);
    const auto initial = a.get_optional<Rings>(3);
    // An empty list counts as None: both take the plain from_polygons path below.
    if (initial && !initial->empty())
        return new_part(core::Part::from_polygons_initial(boundary, islands, *initial, size));
    return new_part(core::Part::from_polygons(boundary, islands, size));
}

bind::Out from_geometry_multi_face(const bind::Call& a) {
    // The shared borrow lasts for the whole call, so the geometry can be passed to the core by
    // reference.
    const auto geometry = a.get<GeometryArg>(0);
    const Point2 size = size_of(a, 1);
    return new_part(core::Part::from_geometry_multi_face(*geometry, size));
}

// Shows only the size and whether the default face has a geometry, so printing a part stays cheap
// however large its outlines are.
PyObject* part_repr(PyObject* self) {
    return bind::guard([&]() -> PyObject* {
        const bind::Shared<PartObject> p(self);
        std::string text = "Part(size_mm=(";
        append_float_fixed(text, p->part.size_mm().x, 1, 0);
        text += ", ";
        append_float_fixed(text, p->part.size_mm().y, 1, 0);
        text += "), geometry=" + some_or_none(part_has_geometry(*p)) + ")";
        return bind::to_py(text).release();
    }, static_cast<PyObject*>(nullptr));
}

// The cached source object and a lazy engine source hold Python objects that could lead back here.
int visit_part(const PartObject& p, visitproc visit, void* arg) {
    // p.source refers to the Python wrapper and the engine source to the image itself. These are
    // separate counted references, so each is reported once; if one were left out, the collector
    // would take the object for externally referenced and never free the cycle. A WholeImageSource
    // in the engine holds no Python object and needs no visit.
    Py_VISIT(p.source.get());
    if (const auto* vips = dynamic_cast<const VipsChunkSource*>(p.part.image_source())) Py_VISIT(vips->host_image());
    return 0;
}
void clear_part(PartObject& p) {
    // The previous engine source comes back as the result and is destroyed at once, which drops
    // its reference to the image.
    p.part.set_image_source(nullptr);
    p.source = bind::Ref();
}

void add_part_class(bind::Module& m) {
    bind::Class<PartObject> c("kelvane.ops.part.Part",
                              "Part(geometry=None, size_mm=..., pixels_per_mm=None)\n--\n\n"
                              "Unified workpiece description for motion assembly.\n\n"
                              "Carries the geometry (the outline(s) of the part), the physical\n"
                              "metadata (size, pixel density, image) and, for each face, a\n"
                              "``ClearedArea`` that assemblers mutate.\n\n"
                              ":param geometry: Vector geometry of the default face, or None.\n"
                              ":param size_mm: Physical size ``(width, height)`` in millimetres, default\n"
                              "    ``(0.0, 0.0)``.\n"
                              ":param pixels_per_mm: Pixel density ``(x, y)`` in px/mm, or None.");
    // The two image properties use raw getter and setter functions instead of readonly accessors.
    // Their setters have to manage the borrow themselves, since the old source must be dropped
    // after it ends.
    c.init<make_part>("Part(geometry=None, size_mm=..., pixels_per_mm=None)")
        .readonly<&part_size>("size_mm", "Physical size ``(width, height)`` in millimetres.")
        .readonly<&part_face_ids>("face_ids",
                                  "Face ids in order.  The empty id ``\"\"`` is the default (largest)\n"
                                  "face; the numbered ids ``\"1\"``, ``\"2\"``, ... are the other faces,\n"
                                  "sorted by pocket area descending.  A single-pocket part has exactly\n"
                                  "one id, the empty one.")
        .readonly<&part_density>("pixels_per_mm", "Pixel density ``(x, y)`` in px/mm, if set.")
        .readonly<&part_geometry>("geometry", "Vector geometry (the outline(s) of the part), if any.")
        .readonly<&part_cleared>("cleared",
                                 "The default face's cleared area: a read-only snapshot (a copy).")
        .readonly<&part_stock_region>("stock_region", "The default face's stock region (a copy).")
        .property("image", &get_image, &set_image,
                  "Pixels of the attached image as bytes (row-major, one byte per\n"
                  "pixel), or None when no source is attached or the source cannot\n"
                  "materialise the whole image.  Setting a 2-D array (cast to uint8)\n"
                  "attaches a WholeImageSource of it; setting None drops the source.")
        .property("image_source", &get_image_source, &set_image_source,
                  "The image source last attached (the same WholeImageSource or\n"
                  "VipsChunkSource instance), or None.  Setting None drops the source.")
        .method<has_geometry>("has_geometry($self)\n--\n\nTrue when the default face has a geometry.")
        .method<add_face>("add_face($self, id, geometry)\n--\n\nAdd a face.\n\n"
                          ":param id: Face id (str).\n:param geometry: Geometry of the face, or None.\n"
                          ":raises ValueError: ``face {id} already exists`` when the id is taken.")
        .method<face>("face($self, id)\n--\n\nA snapshot of the face *id*, or None when there is no such face\n"
                      "(nothing is added).  The default face ``\"\"`` always exists."
            "\n\n:param id: The face's name.")
        .static_method<from_polygons>(
            "from_polygons(boundary, islands=None, size_mm=..., initial=None)\n--\n\n"
            "Build a part with only the default face from explicit polygons.\n\n"
            ":param boundary: Outer boundary ``[(x, y), ...]``.\n"
            ":param islands: Island polygons ``[[(x, y), ...], ...]``, or None.\n"
            ":param size_mm: Physical size ``(width, height)``, default ``(0.0, 0.0)``.\n"
            ":param initial: Polygons already cleared, or None.")
        .static_method<from_geometry_multi_face>(
            "from_geometry_multi_face(geometry, size_mm=...)\n--\n\n"
            "Build a part with one face per pocket of the geometry: the largest\n"
            "pocket is the default face ``\"\"``, the others are ``\"1\"``, ``\"2\"``, ...\n"
            "by decreasing area, each with the islands whose centroid it holds.\n\n"
            ":param geometry: The design geometry.\n"
            ":param size_mm: Physical size ``(width, height)``, default ``(0.0, 0.0)``.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&part_repr))
        .gc(&visit_part, &clear_part)
        .unhashable();
    c.finish(m, "Part");
}

}  // namespace

bool is_part(PyObject* o) { return bind::is_instance<PartObject>(o); }

// Raises for anything but a Part. PartRead and PartWrite depend on it before they treat the object
// as one.
void check_part(PyObject* o) {
    if (!is_part(o)) bind::raise_not_instance(o, "Part");
}

// The comma operator runs check_part before g_ is built from `o`, so an object of the wrong type
// raises before any borrow is tried.
PartRead::PartRead(PyObject* o) : g_((check_part(o), o)) {}
// The same order of check and borrow as in PartRead, for access that may change the part.
PartWrite::PartWrite(PyObject* o) : g_((check_part(o), o)) {}

// Exchanges the contents under a write borrow and returns the old ones. They leave through the
// result, so they are not destroyed while the borrow is held.
core::Part swap_part(PyObject* part, core::Part replacement) {
    PartWrite w(part);
    std::swap(*w, replacement);
    return replacement;
}

// Moves the contents out and leaves a default-constructed part behind, so the Python object stays
// a valid Part.
core::Part take_part(PyObject* part) { return swap_part(part, core::Part()); }

// The cached source object starts empty, so `image_source` reads None on the new object until one
// is attached through Python.
bind::Ref new_part(core::Part part) { return bind::wrap<PartObject>(PartObject{std::move(part), {}}); }
// This and the two functions below take their value by copy or move and give it to a new Python
// object. That is why what a getter returns does not follow later changes to the part.
bind::Ref new_face_state(core::FaceState face) { return bind::wrap<core::FaceState>(std::move(face)); }
bind::Ref new_stock_region(core::StockRegion region) { return bind::wrap<core::StockRegion>(std::move(region)); }
bind::Ref new_cleared_area(core::ClearedArea area) { return bind::wrap<core::ClearedArea>(std::move(area)); }

void add_part_classes(bind::Module& m) {
    add_face_state_class(m);
    add_part_class(m);
}

}  // namespace kelvane::python::ops::part
