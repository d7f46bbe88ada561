// kelvane.geo.shape.rect
#include "geo/shape/rect.hpp"

#include "geo/geometry.hpp"
#include "geo/query.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace rect_core = ::kelvane::geo::shape::rect;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using bind::RectArg;

// Both conversions are arguments of one call, and C++ leaves their order open. When the point and
// the rectangle are both bad, either error may come first; the two functions below share this.
bind::Out is_point_inside_rect(const bind::Call& a) {
    return rect_core::is_point_inside_rect(a.get<PyPoint2D>(0), a.get<RectArg>(1));
}

bind::Out does_rect_contain_rect(const bind::Call& a) {
    return rect_core::does_rect_contain_rect(a.get<RectArg>(0), a.get<RectArg>(1));
}

bind::Out do_rects_intersect(const bind::Call& a) {
    return rect_core::do_rects_intersect(a.get<RectArg>(0), a.get<RectArg>(1));
}

// Reduces each geometry to its bounding rectangle during the iteration and unites the rectangles
// at the end. Any iterable works, a generator included, since it is walked once. An empty one
// hands an empty vector to the core.
bind::Out get_combined_rect(const bind::Call& a) {
    std::vector<::kelvane::geo::Rect> rects;
    bind::for_each_iterated(a.raw(0), [&](PyObject* item) {
        // g holds the geometry while its commands are read. Only the rectangle is kept afterwards,
        // so items made on the fly by a generator need not outlive their step.
        auto g = bind::Converter<bind::Shared<::kelvane::geo::Geometry>>::convert(item);
        rects.push_back(::kelvane::geo::query::get_bounding_rect_from_array(g->commands));
    });
    return rect_core::get_combined_rect(rects);
}

}  // namespace

void fill_rect(bind::Module& m) {
    m.def<is_point_inside_rect>("is_point_inside_rect(point, rect)\n--\n\nWhether a point lies in a rectangle (edges included).\n\n"
          ":param point: (x, y).\n:param rect: (x_min, y_min, x_max, y_max).\n:returns: bool");
    m.def<does_rect_contain_rect>("does_rect_contain_rect(outer, inner)\n--\n\nWhether one rectangle contains another (edges included).\n\n"
          ":param outer: (x_min, y_min, x_max, y_max).\n:param inner: (x_min, y_min, x_max, y_max).\n:returns: bool");
    m.def<do_rects_intersect>("do_rects_intersect(r1, r2)\n--\n\nWhether two rectangles meet (touching counts).\n\n"
          ":param r1: (x_min, y_min, x_max, y_max).\n:param r2: (x_min, y_min, x_max, y_max).\n:returns: bool");
    m.def<get_combined_rect>("get_combined_rect(geometries)\n--\n\nThe union bounding rectangle of several geometries.\n\n"
          ":param geometries: Iterable of Geometry.\n:returns: (x_min, y_min, x_max, y_max)");
}

}  // namespace kelvane::python::geo::shape
