// kelvane.geo.shape.polygon
#include "geo/shape/polygon/area.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/shape/register.hpp"

namespace kelvane::python::geo::shape {
namespace {

namespace core = ::kelvane::geo::shape::polygon;

KV_FASTCALL(get_polygon_area) {
    static const bind::Sig<1> sig{"get_polygon_area", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::signed_area(a.get<bind::PointListView>(0));
}

KV_FASTCALL(get_polygon_signed_area) {
    static const bind::Sig<1> sig{"get_polygon_signed_area", {"polygon"}};
    bind::Args a(sig, args, nargs, kwnames);
    return core::signed_area(a.get<bind::PointListView>(0));
}

}  // namespace

void register_polygon(bind::Module& parent) {
    bind::Module m = bind::Module::create("kelvane.geo.shape.polygon", nullptr);
    m.def("get_polygon_area", get_polygon_area,
          "get_polygon_area(polygon)\n--\n\nSigned area of a polygon (the same value as "
          "get_polygon_signed_area).\n\n:param polygon: sequence of (x, y) points, closed implicitly.\n"
          ":returns: the shoelace area, positive for counter-clockwise order.");
    m.def("get_polygon_signed_area", get_polygon_signed_area,
          "get_polygon_signed_area(polygon)\n--\n\nSigned area of a polygon.\n\n"
          ":param polygon: sequence of (x, y) points, closed implicitly.\n"
          ":returns: the shoelace area, positive for counter-clockwise order, 0.0 below 3 vertices.");
    parent.add_module(m);
    m.enter();
}

}  // namespace kelvane::python::geo::shape
