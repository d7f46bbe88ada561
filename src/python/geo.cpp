// kelvane.geo: the path model classes, and the typing aliases of kelvane.geo.types.
#include "python/bind/bind.hpp"
#include "python/geo/geometry.hpp"
#include "python/geo/matrix.hpp"

namespace kelvane::python {

// The classes, in this order: Geometry, Matrix, Move, Line, Arc, Bezier.
void fill_geo(bind::Module& m) {
    geo::register_geometry_class(m);
    geo::register_matrix_class(m);
    geo::register_command_classes(m);
}

// The aliases, built from typing.Tuple, List and Union.
void fill_geo_types(bind::Module& m) {
    bind::Ref typing = bind::own(PyImport_ImportModule("typing"));
    bind::Ref tuple = bind::own(PyObject_GetAttrString(typing.get(), "Tuple"));
    bind::Ref list = bind::own(PyObject_GetAttrString(typing.get(), "List"));
    bind::Ref uni = bind::own(PyObject_GetAttrString(typing.get(), "Union"));
    // A borrowed pointer to the static float type; it is not owned here and must not be released.
    PyObject* f = reinterpret_cast<PyObject*>(&PyFloat_Type);
    // Does what generic[a, b] does in Python, by looking up a tuple key. The items come in
    // borrowed and PyTuple_SET_ITEM takes over a reference, so each item is given a new one by
    // borrow and handed over by release.
    auto sub = [](const bind::Ref& generic, std::initializer_list<PyObject*> items) {
        bind::Ref key = bind::own(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
        Py_ssize_t i = 0;
        for (PyObject* o : items) PyTuple_SET_ITEM(key.get(), i++, bind::Ref::borrow(o).release());
        return bind::own(PyObject_GetItem(generic.get(), key.get()));
    };
    bind::Ref point = sub(tuple, {f, f});
    bind::Ref point3 = sub(tuple, {f, f, f});
    bind::Ref rect = sub(tuple, {f, f, f, f});
    // List takes a single type, so the key is the point alias itself and not a tuple, which is why
    // sub is not used.
    bind::Ref polygon = bind::own(PyObject_GetItem(list.get(), point.get()));
    bind::Ref polygon3 = bind::own(PyObject_GetItem(list.get(), point3.get()));
    bind::Ref edge = sub(tuple, {point.get(), point.get()});
    // Four points, each a pair of floats, so the alias reads Tuple[Point, Point, Point, Point].
    bind::Ref cubic = sub(tuple, {point.get(), point.get(), point.get(), point.get()});
    bind::Ref either = sub(uni, {point.get(), point3.get()});
    // Six floats in one flat tuple, not two nested Point3D tuples.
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
}

}  // namespace kelvane::python
