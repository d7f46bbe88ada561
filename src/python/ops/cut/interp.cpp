// kelvane.ops.cut.interp: the steering-angle bracket, the valid-area test and the vector rotation.
#include "ops/cut/interp.hpp"

#include <cmath>

#include "ops/cut/valid_area.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::ops::cut {
namespace {

namespace core = ::kelvane::ops::cut;
using core::Interpolation;
using Rings = bind::PolygonsArg;

Interpolation make_interpolation(PyTypeObject*, const bind::Call&) { return Interpolation(); }

// The arguments are converted before the bracket is borrowed, so a bad argument raises with the
// held samples untouched. The borrow is exclusive because add may replace a sample, while the repr
// needs only a shared one.
bind::Out add(const bind::Call& a) {
    const auto [error, angle, pos] = a.get_all<double, double, bind::PyPoint2D>();
    bind::Exclusive<Interpolation>(a.self)->add(error, angle, pos);
    return bind::none();
}

// Works from its two arguments alone and never reads the bracket, so the result does not depend on
// the samples or bounds held. The core function returns a result that can carry a failure, and
// unwrap takes the angle out of it.
bind::Out clamp_angle(const bind::Call& a) {
    const auto [angle, max_deflection] = a.get_all<double, double>();
    return bind::unwrap(core::clamp_angle(angle, max_deflection));
}

// These two read the current bounds, which are -pi/4 and +pi/4 on a new bracket. They are free
// functions so that Python sees them as methods to call, not as attributes.
double min_angle(const Interpolation& i) { return i.min_bound; }
double max_angle(const Interpolation& i) { return i.max_bound; }

// The interpreter calls this slot directly as a C function, so no C++ exception may leave it. The
// guard stops the exception and returns null instead, which is how a slot reports an error. On
// success, release() hands the new string's reference to the caller.
PyObject* repr_slot(PyObject* self) {
    return bind::guard([&]() -> PyObject* { return bind::to_py(bind::Shared<Interpolation>(self)->text()).release(); },
                       static_cast<PyObject*>(nullptr));
}

bind::Out point_in_valid_area(const bind::Call& a) {
    const auto [pt, area] = a.get_all<bind::PyPoint2D, Rings>();
    // The full qualification picks the core function. Inside this namespace the bare name finds
    // this wrapper, which takes a Call and not a point with rings.
    return ::kelvane::ops::cut::point_in_valid_area(pt, area);
}

bind::Out rotate(const bind::Call& a) {
    const auto [v, angle] = a.get_all<bind::PyPoint2D, double>();
    const double c = std::cos(angle), s = std::sin(angle);
    // Both components are computed from the unrotated v, so neither sees the other's new value.
    // For v = (2, 1) and an angle of pi/2, c is about 0 and s is 1, which gives about (-1, 2): a
    // counter-clockwise turn that keeps the length up to rounding.
    return bind::tuple_of(v.x * c - v.y * s, v.y * c + v.x * s);
}

// The first line and the "--" marker follow CPython's convention for a text signature, which
// inspect and help() read apart from the description. The marker and the blank line after it have
// to stay exactly as they are.
constexpr const char* k_interp_doc =
    "Interpolation()\n--\n\n"
    "Root bracket of the steering angle: at most two samples of (error, angle, pos), one on each\n"
    "side of zero error when it can, and the next angle by regula falsi with the interpolation\n"
    "parameter held inside [0.2, 0.8].  A new bracket has the bounds -pi/4 and +pi/4.";

}  // namespace

void fill_interp(bind::Module& m) {
    bind::Class<Interpolation> c("kelvane.ops.cut.interp.Interpolation", k_interp_doc);
    // Members of Interpolation whose arguments need no special handling are bound directly.
    // has_pos also names PyPoint2D, the converter for its argument, while add and clamp_angle go
    // through the wrappers above. New methods belong in this chain, ahead of finish.
    c.init<make_interpolation>(k_interp_doc)
        .method<add>("add($self, error, angle, pos)\n--\n\n"
                     "Offer a sample; it may replace one of the two held samples or change nothing."
            "\n\n:param error: The sample's area error.\n"
            ":param angle: The sample's steering angle in radians.\n"
            ":param pos: The sample's ``(x, y)`` position.")
        .method<&Interpolation::interpolate>(
            "interpolate($self)\n--\n\n"
            "The next proposed angle: the lower bound without samples, the upper bound with one,\n"
            "otherwise the clamped regula-falsi point (NaN when the two errors are equal).")
        .method<&Interpolation::joint_is_valid>(
            "joint_is_valid($self)\n--\n\nWhether both samples are present with min error < 0 <= max error.")
        .method<&Interpolation::has_pos, bind::PyPoint2D>(
            "has_pos($self, pos)\n--\n\nWhether a held sample has exactly this position."
            "\n\n:param pos: An ``(x, y)`` position.")
        .method<clamp_angle>("clamp_angle($self, angle, max_deflection)\n--\n\n"
                             "The angle clamped to [-max_deflection, +max_deflection]; max_deflection must be >= 0."
            "\n\n:param angle: Angle in radians.\n"
            ":param max_deflection: Largest deflection in radians.")
        .method<&min_angle>("min_angle($self)\n--\n\nThe lower bound.")
        .method<&max_angle>("max_angle($self)\n--\n\nThe upper bound.")
        .slot(Py_tp_repr, reinterpret_cast<void*>(&repr_slot));
    c.finish(m, "Interpolation");
    m.def<point_in_valid_area>(
        "point_in_valid_area(pt, area)\n--\n\n"
        "Whether the point lies inside at least one counter-clockwise ring of ``area`` and inside no\n"
        "clockwise (or zero-area) ring; the boundary counts as inside, rings of fewer than 3 points\n"
        "are ignored."
        "\n\n:param pt: The point ``(x, y)``.\n"
        ":param area: The valid area as a list of rings.");
    m.def<rotate>("rotate(v, angle)\n--\n\nThe vector rotated counter-clockwise by the angle in radians."
        "\n\n:param v: The vector ``(x, y)``.\n"
        ":param angle: Angle in radians.");
}

}  // namespace kelvane::python::ops::cut
