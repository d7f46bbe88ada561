// kelvane.ops.assembly.adaptive.routing: the route smoothing of the resume travel.
#include "ops/assembly/adaptive/routing.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "lib/float_format.hpp"
#include "python/bind/bind.hpp"
#include "lib/finite.hpp"

namespace kelvane::python::ops::assembly::adaptive {
namespace {

using ::kelvane::geo::Point3;

// Exposes the engine's route smoothing to Python as one function. The arguments are converted
// first, then the start, the waypoints and the clearance are checked for finiteness, and only then
// does the engine run, so a NaN or infinity in one of these surfaces as a ValueError under its
// argument's name. The resulting points go back as a list of tuples, and fill_routing registers
// the function together with its signature and docstring.
bind::Out smooth_route(const bind::Call& a) {
    const auto from = a.get<bind::PointArray3>("from_pt");
    const std::vector<Point3> raw = a.get<bind::Seq<bind::PyPoint3D>>("raw");
    // None and an omitted argument both become an empty polygon list, so the engine call below
    // needs no separate case for a path without obstacles.
    const auto obstacles = a.get_optional<bind::PolygonsArg>("obstacles").value_or(std::vector<::kelvane::geo::Polygon>{});
    const double clearance = a.get<double>("clearance", 1.0);
    const auto check = [](const char* name, double v) {
        // not_finite_got yields a message only for a refused value; the first one raises, so later
        // values are not looked at.
        if (auto refused = not_finite_got(name, v)) bind::raise(PyExc_ValueError, *refused);
    };
    for (double v : from) check("from_pt", v);
    for (const Point3& p : raw)
        for (double v : {p.x, p.y, p.z}) check("raw", v);
    check("clearance", clearance);
    const auto route = ::kelvane::ops::assembly::adaptive::smooth_route({from[0], from[1], from[2]}, raw, obstacles,
                                                                        nullptr, clearance);
    // Point3 is repacked as a three-element array, the form that reaches Python as the (x, y, z)
    // tuples the docstring promises.
    std::vector<std::array<double, 3>> out;
    out.reserve(route.size());
    for (const Point3& p : route) out.push_back({p.x, p.y, p.z});
    return bind::to_py(out);
}

}  // namespace

void fill_routing(bind::Module& m) {
    m.def<smooth_route>(
        "smooth_route(from_pt, raw, obstacles=None, clearance=1.0)\n--\n\n"
        "Smooth and shorten a cleared-territory travel path.\n\n"
        "*raw* is a waypoint list known to stay inside cleared territory; it is fed through\n"
        "build_smoothed_path against the obstacles, so that redundant waypoints are shortcut and sharp\n"
        "turns rounded.  When smoothing gives nothing the raw route prefixed by *from_pt* is returned.\n\n"
        ":param from_pt: the start position (x, y, z).\n"
        ":param raw: the waypoints, a list of (x, y, z).\n"
        ":param obstacles: polygons of (x, y) to keep clear of, or None (none).\n"
        ":param clearance: the minimum distance from obstacles, normally the tool radius.\n"
        ":returns: the travelled path, a list of (x, y, z) tuples.");
}

}  // namespace kelvane::python::ops::assembly::adaptive
