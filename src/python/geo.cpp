// kelvane.geo: the path model classes, the shape and algorithm packages and the typing aliases.
#include "python/bind/bind.hpp"
#include "python/geo/geometry.hpp"
#include "python/geo/matrix.hpp"
#include "python/geo/register.hpp"
#include "python/register.hpp"

namespace kelvane::python {
namespace {

constexpr const char* k_geo_doc =
    "Geometry types and operations for 2D/3D path data.\n"
    "\n"
    "The central type is Geometry — a mutable sequence of drawing commands\n"
    "(move, line, arc, bezier) that represents one or more closed or open\n"
    "paths. Geometry supports construction (add_rect, add_circle, etc.),\n"
    "analysis (area, distance, bounding rect), and manipulation (transform,\n"
    "simplify, linearize, fit curves, grow/shrink, split, clip).\n"
    "\n"
    "Shape sub-modules provide primitive-specific operations: arc bounding\n"
    "and intersection, bezier splitting and flattening, circle containment\n"
    "tests, polygon boolean algebra and offsetting, and line intersection.\n"
    "\n"
    "Algorithm sub-modules provide higher-level geometric processing such\n"
    "as polyline simplification, smoothing, curve fitting, and Minkowski\n"
    "sums for toolpath generation.\n";

constexpr const char* k_types_doc =
    "Type aliases used throughout the kelvane API.\n"
    "\n"
    "Point — a 2D coordinate as ``(x, y)``.\n"
    "Point3D — a 3D coordinate as ``(x, y, z)``.\n"
    "Point2DOr3D — union of Point and Point3D for functions that accept both.\n"
    "Polygon — a list of points forming a closed shape.\n"
    "Rect — a bounding rectangle as ``(x_min, y_min, x_max, y_max)``.\n"
    "TransformMatrix — a 4x4 affine transformation matrix for 2D/3D transforms.\n"
    "Edge — a pair of points ``((x1, y1), (x2, y2))``.\n"
    "CubicBezier — four control points ``(p0, p1, p2, p3)``.\n";

// Builds kelvane.geo.types from typing.Tuple, List and Union.
bind::Module make_types() {
    bind::Module m = bind::Module::create("kelvane.geo.types", k_types_doc);
    bind::Ref typing = bind::own(PyImport_ImportModule("typing"));
    bind::Ref tuple = bind::own(PyObject_GetAttrString(typing.get(), "Tuple"));
    bind::Ref list = bind::own(PyObject_GetAttrString(typing.get(), "List"));
    bind::Ref uni = bind::own(PyObject_GetAttrString(typing.get(), "Union"));
    PyObject* f = reinterpret_cast<PyObject*>(&PyFloat_Type);
    auto sub = [](const bind::Ref& generic, std::initializer_list<PyObject*> items) {
        bind::Ref key = bind::own(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        Py_ssize_t i = 0;
        for (PyObject* o : items) {
            Py_INCREF(o);
            PyTuple_SET_ITEM(key.get(), i++, o);
        }
        return bind::own(PyObject_GetItem(generic.get(), key.get()));
    };
    bind::Ref point = sub(tuple, {f, f});
    bind::Ref point3 = sub(tuple, {f, f, f});
    bind::Ref rect = sub(tuple, {f, f, f, f});
    bind::Ref polygon = bind::own(PyObject_GetItem(list.get(), point.get()));
    bind::Ref polygon3 = bind::own(PyObject_GetItem(list.get(), point3.get()));
    bind::Ref edge = sub(tuple, {point.get(), point.get()});
    bind::Ref cubic = sub(tuple, {point.get(), point.get(), point.get(), point.get()});
    bind::Ref either = sub(uni, {point.get(), point3.get()});
    bind::Ref rect3 = sub(tuple, {f, f, f, f, f, f});
    m.add("Point", point);
    m.add("Point3D", point3);
    m.add("Rect", rect);
    m.add("Polygon", polygon);
    m.add("Polygon3D", polygon3);
    m.add("Edge", edge);
    m.add("CubicBezier", cubic);
    m.add("Point2DOr3D", either);
    m.add("Rect3D", rect3);
    m.enter();
    return m;
}

}  // namespace

void register_geo(bind::Module& root) {
    bind::Module m = bind::Module::create("kelvane.geo", k_geo_doc);
    m.set_all({"Geometry", "Matrix", "Move", "Line", "Arc", "Bezier", "types"});
    // The classes, in this order: Geometry, Matrix, Move, Line, Arc, Bezier.
    geo::register_geometry_class(m);
    geo::register_matrix_class(m);
    geo::register_command_classes(m);
    geo::register_shape(m);
    geo::register_algo(m);
    bind::Module types = make_types();
    m.add_module(types);
    root.add_module(m);
    // Entered too, so that `import kelvane.geo` works and pickled classes can be found.
    m.enter();
}

}  // namespace kelvane::python
