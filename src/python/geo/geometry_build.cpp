// Geometry: the path builders (each returns self), extend, clear and from_points.  Every argument is
// converted before the geometry is borrowed: a conversion can run Python code that reads it.
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo {
namespace {

namespace core = ::kelvane::geo;
using bind::Ref;
using core::Geometry;
using core::Point3;

// The number given to get is the position in the Python signature, so z is argument 2. Leaving it
// out puts the point at height 0, not at the height of the previous one.
bind::Out move_to(const bind::Call& a) {
    const auto [x, y] = a.get_all<double, double>();
    const double z = a.get<double>(2, 0.0);
    // The borrow is a temporary that ends with this statement, before self is returned for
    // chaining.
    bind::Exclusive<Geometry>(a.self)->move_to(x, y, z);
    return self_ref(a);
}

// Shares move_to's argument layout, with z falling back to 0 in the same way.
bind::Out line_to(const bind::Call& a) {
    const auto [x, y] = a.get_all<double, double>();
    const double z = a.get<double>(2, 0.0);
    bind::Exclusive<Geometry>(a.self)->line_to(x, y, z);
    return self_ref(a);
}

bind::Out arc_to(const bind::Call& a) {
    // i and j are offsets from the arc's start, not absolute coordinates: starting at (10, 0) with
    // i=-10 and j=0, the centre is (0, 0). Both fall back to 0 when left out.
    const double x = a.get<double>(0), y = a.get<double>(1), i = a.get<double>(2, 0.0), j = a.get<double>(3, 0.0);
    // Clockwise is the default direction, so a counter-clockwise arc has to pass False.
    const bool cw = a.get<bool>(4, true);
    const double z = a.get<double>(5, 0.0);
    bind::Exclusive<Geometry>(a.self)->arc_to(x, y, i, j, cw, z);
    return self_ref(a);
}

// Python passes the end point first and then the controls, whereas the core wants control one,
// control two, end. The z values come last as optional arguments.
bind::Out bezier_to(const bind::Call& a) {
    const auto [x, y, c1x, c1y, c2x, c2y] = a.get_all<double, double, double, double, double, double>();
    // Keyword-only arguments keep counting after the positional ones: x to c2y take 0 to 5, so c1z
    // is 6, c2z is 7 and z is 8.
    const double c1z = a.get<double>(6, 0.0), c2z = a.get<double>(7, 0.0), z = a.get<double>(8, 0.0);
    // The three points are regrouped here; swapping two of them would still compile, since they
    // have the same shape.
    bind::Exclusive<Geometry>(a.self)->bezier_to({c1x, c1y, c1z}, {c2x, c2y, c2z}, {x, y, z});
    return self_ref(a);
}

// Has no arguments to convert, so the borrow can start at once.
bind::Out close_path(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->close_path();
    return self_ref(a);
}

// Unlike in arc_to, i and j are required here: get_all reads four numbers, and only the direction
// and z have defaults.
bind::Out arc_to_as_bezier(const bind::Call& a) {
    const auto [x, y, i, j] = a.get_all<double, double, double, double>();
    const bool cw = a.get<bool>(4, true);
    const double z = a.get<double>(5, 0.0);
    bind::Exclusive<Geometry>(a.self)->arc_to_as_bezier(x, y, i, j, cw, z);
    return self_ref(a);
}

bind::Out extend(const bind::Call& a) {
    // A copy of `other` first: it may be self, which the exclusive borrow below would refuse to share.
    const Geometry other = *a.get<bind::Shared<Geometry>>(0);
    // The shared borrow ended with the statement above, so the exclusive one can start even for
    // g.extend(g). With three commands in g, the copy holds those three and the result has six.
    bind::Exclusive<Geometry>(a.self)->extend(other);
    return self_ref(a);
}

// Returns self like the path builders, so a geometry can be emptied and refilled in one chain.
bind::Out clear(const bind::Call& a) {
    bind::Exclusive<Geometry>(a.self)->clear();
    return self_ref(a);
}

// A class method: a.self is the class, not an instance, and becomes the type of the new object.
// There is no existing geometry to borrow.
bind::Out from_points(const bind::Call& a) {
    PyObject* src = a.raw(0);
    const bool close = a.get<bool>(1, true);
    // The points are gathered completely before a geometry is made, so an item that fails to
    // convert raises and leaves no partial result.
    std::vector<Point3> pts;
    const auto add = [&](PyObject* item) { pts.push_back(bind::Converter<bind::PyPoint3D>::convert(item)); };
    // The exact check leaves out subclasses of list and tuple, which may define their own
    // iteration; they take the generic path with other iterables such as generators.
    if (PyList_CheckExact(src) || PyTuple_CheckExact(src)) {
        Ref fast = bind::own(PySequence_Fast(src, ""));
        // The length is known here, so the vector is sized once. The other branch cannot do this,
        // as an iterator need not know how many items it will give.
        pts.reserve(static_cast<std::size_t>(PySequence_Fast_GET_SIZE(fast.get())));
        bind::for_each_item(fast.get(), add);
    } else {
        bind::for_each_iterated(src, add);
    }
    // Closing needs a polygon: one or two points never get the closing line.
    return wrap_geometry(Geometry::from_points(pts, close && pts.size() >= 3), reinterpret_cast<PyTypeObject*>(a.self));
}

}  // namespace

// The defaults appear twice, in these signature lines and in the get calls above, and have to be
// changed together. The bare * in bezier_to makes c1z, c2z and z keyword-only.
void add_building(GeometryClass& c) {
    c.method<move_to>("move_to($self, x, y, z=0.0)\n--\n\nStart a new contour at (x, y, z).\n\n"
            ":param x: X coordinate.\n:param y: Y coordinate.\n:param z: Z coordinate.\n"
            ":returns: self\n:complexity: O(1)")
        .method<line_to>("line_to($self, x, y, z=0.0)\n--\n\nAppend a straight line to (x, y, z).\n\n"
            ":param x: X coordinate.\n:param y: Y coordinate.\n:param z: Z coordinate.\n"
            ":returns: self\n:complexity: O(1)")
        .method<arc_to>("arc_to($self, x, y, i=0.0, j=0.0, clockwise=True, z=0.0)\n--\n\n"
            "Append a circular arc to (x, y, z) about the centre start + (i, j).\n\n"
            ":param x: End X.\n:param y: End Y.\n:param i: Centre offset X from the start.\n"
            ":param j: Centre offset Y from the start.\n:param clockwise: Direction in XY.\n"
            ":param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<bezier_to>("bezier_to($self, x, y, c1x, c1y, c2x, c2y, *, c1z=0.0, c2z=0.0, z=0.0)\n--\n\n"
            "Append a cubic Bezier curve to (x, y, z).\n\n"
            ":param x: End X.\n:param y: End Y.\n:param c1x: First control X.\n:param c1y: First control Y.\n"
            ":param c2x: Second control X.\n:param c2y: Second control Y.\n:param c1z: First control Z.\n"
            ":param c2z: Second control Z.\n:param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<close_path>("close_path($self)\n--\n\nAppend a line back to the last move-to point.\n\n"
            ":returns: self\n:complexity: O(1)")
        .method<arc_to_as_bezier>("arc_to_as_bezier($self, x, y, i, j, clockwise=True, z=0.0)\n--\n\n"
            "Append a circular arc as cubic Bezier curves.\n\n"
            ":param x: End X.\n:param y: End Y.\n:param i: Centre offset X from the start.\n"
            ":param j: Centre offset Y from the start.\n:param clockwise: Direction in XY.\n"
            ":param z: End Z.\n:returns: self\n:complexity: O(1)")
        .method<extend>("extend($self, other)\n--\n\nAppend copies of all commands of another geometry.\n\n"
            ":param other: The geometry to append.\n:returns: self\n:complexity: O(len(other))")
        .method<clear>("clear($self)\n--\n\nRemove all commands.\n\n:returns: self\n:complexity: O(1)")
        .class_method<from_points>("from_points($cls, points, close=True)\n--\n\nA path through the points.\n\n"
            ":param points: Iterable of (x, y) or (x, y, z) tuples.\n"
            ":param close: Close the path when there are at least three points.\n"
            ":returns: Geometry\n:complexity: O(n)");
}

}  // namespace kelvane::python::geo
