// kelvane.geo.algo.hull
#include "geo/algo/hull/hull.hpp"

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/algo/boolean_image.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace hull_core = ::kelvane::geo::algo::hull;
using ::kelvane::geo::Point2;
using ::kelvane::geo::Point3;

// A move to the first point, lines to the others and back to the first, at z = 0; none below 2 points.
bind::Ref points_to_geometry(std::span<const Point2> points) {
    // Covers both the empty hull and the single point, neither of which gives a line to draw.
    if (points.size() < 2) return bind::none();
    std::vector<Point3> p3;
    p3.reserve(points.size());
    // The hull is flat, but the geometry is built from 3D points, so each point is lifted to z = 0
    // with x and y unchanged.
    for (const Point2& p : points) p3.push_back({p.x, p.y, 0.0});
    // The true flag closes the outline. For (0,0), (2,0), (2,1) the result is a move to (0,0), two
    // lines, and a third line back to (0,0).
    return wrap_geometry(::kelvane::geo::Geometry::from_points(p3, true));
}

// Folds two cases into None: the core found no hull, or it returned one with fewer than two
// points. Callers in Python can't tell them apart.
bind::Ref optional_geometry(const std::optional<std::vector<Point2>>& points) {
    return points ? points_to_geometry(*points) : bind::none();
}

bind::Out get_enclosing_hull(const bind::Call& a) {
    const BooleanImage image = read_boolean_image(a.raw(0));
    return optional_geometry(hull_core::get_enclosing_hull(image.bytes, image.width, image.height));
}

bind::Out get_hulls_from_image(const bind::Call& a) {
    const BooleanImage image = read_boolean_image(a.raw(0));
    std::vector<bind::Ref> out;
    // The size test repeats the limit of points_to_geometry on purpose: without it a tiny hull
    // would put None into the list. The list can thus be shorter than the number of hulls found,
    // and it is empty, not None, when there are none.
    for (const auto& h : hull_core::get_hulls_from_image(image.bytes, image.width, image.height))
        if (h.size() >= 2) out.push_back(points_to_geometry(h));
    return out;
}

bind::Out get_concave_hull(const bind::Call& a) {
    const BooleanImage image = read_boolean_image(a.raw(0));
    // The fallbacks 0.1 and false are written again as text in k_hull_functions, so a change here
    // has to be made there too.
    const double gravity = a.get<double>(1, 0.1);
    const bool allow_self_intersections = a.get<bool>(2, false);
    // The core takes the flag before gravity, the reverse of the Python order. Swapping them would
    // still compile, since bool and double convert into each other.
    return optional_geometry(
        hull_core::get_concave_hull(image.bytes, image.width, image.height, allow_self_intersections, gravity));
}

constexpr const char* k_geometry_or_none = ":returns: A Geometry, or None when no pixel is set.";

// Binds each wrapper to its name, parameter texts and return text. The parameters stand in the
// order in which the wrappers read them by index: image 0, gravity 1, allow_self_intersections 2.
constexpr bind::Function k_hull_functions[] = {
    bind::function<get_enclosing_hull>(
        "get_enclosing_hull", {k_boolean_image_param},
        "Convex hull around all set pixels of an image, in pixel coordinates.", k_geometry_or_none),
    bind::function<get_hulls_from_image>(
        "get_hulls_from_image", {k_boolean_image_param},
        "One convex hull per connected shape of an image's set pixels, in pixel coordinates.",
        ":returns: A list of Geometry objects."),
    bind::function<get_concave_hull>(
        "get_concave_hull",
        {k_boolean_image_param, {"gravity", "0.1", "Pull towards the shape, 0.0 (convex hull) and up."},
         {"allow_self_intersections", "False", "Let the hull's outline cross itself."}},
        "Concave hull of an image's set pixels, pulled in towards the shape by gravity, in pixel coordinates.",
        k_geometry_or_none),
};

}  // namespace

void fill_hull(bind::Module& m) { bind::define(m, k_hull_functions); }

}  // namespace kelvane::python::geo::algo
