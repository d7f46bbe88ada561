// kelvane.geo.algo.nest2d.nfp
#include "geo/algo/nest2d/nfp.hpp"

#include <cmath>
#include <limits>

#include "lib/numeric.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace nfp_core = ::kelvane::geo::algo::nest2d::nfp;
using Points = bind::Seq<bind::PyPoint2D>;

// Inputs of this many points together and more are computed with the GIL released (both are owned
// copies by then), as the polygon layer does.
constexpr std::size_t k_release_gil_points = 2048;

// Shared body of the two bindings below. F is a template argument, so each core function gets its
// own instance without an indirect call.
template <auto F>
bind::Out nfp_of(const bind::Call& a) {
    const auto [s, o] = a.get_all<Points, Points>();
    // The two sizes are added, so 1000 and 1048 points reach the limit together. F must not touch
    // Python objects, since it may run without the GIL.
    if (s.size() + o.size() >= k_release_gil_points) return bind::without_gil([&] { return F(s, o); });
    return F(s, o);
}

bind::Out no_fit_polygon(const bind::Call& a) { return nfp_of<nfp_core::no_fit_polygon>(a); }

bind::Out nfp_minkowski(const bind::Call& a) { return nfp_of<nfp_core::nfp_minkowski>(a); }

bind::Out normalize_polygon(const bind::Call& a) {
    auto pts = a.get<Points>(0);
    // Without points the minimum would stay infinite and be returned as the offsets, so an empty
    // polygon comes back with zero offsets.
    if (pts.empty()) return bind::tuple_of(pts, 0.0, 0.0);
    double min_x = std::numeric_limits<double>::infinity(), min_y = min_x;
    for (const auto& p : pts) {
        min_x = std::fmin(min_x, p.x);  // NaN ignored
        min_y = std::fmin(min_y, p.y);
    }
    // For (2, 3) and (5, 7) the minimum is (2, 3), the points become (0, 0) and (3, 4), and the
    // offsets returned are 2 and 3. Adding them restores the original position.
    for (auto& p : pts) p = {p.x - min_x, p.y - min_y};
    return bind::tuple_of(pts, min_x, min_y);
}

// Points keep their order and position in the key, so the same outline moved or started at another
// vertex gives a different key.
bind::Out polygon_to_key(const bind::Call& a) {
    const auto pts = a.get<Points>(0);
    std::vector<std::pair<std::int64_t, std::int64_t>> key;
    key.reserve(pts.size());
    // Coordinates are rounded to steps of 0.0001: 1.23456 becomes 12346, while 1.00001 and 1.00002
    // both become 10000 and so share a key.
    for (const auto& p : pts)
        key.emplace_back(saturating_round<std::int64_t>(p.x * 10000), saturating_round<std::int64_t>(p.y * 10000));
    return key;
}

}  // namespace

void fill_nfp(bind::Module& m) {
    m.def<no_fit_polygon>("no_fit_polygon(static_poly, orbiting)\n--\n\n"
        "No-fit polygon of two polygons: where the orbiting polygon's reference point makes them overlap.\n\n"
        ":param static_poly: The fixed polygon as points.\n"
        ":param orbiting: The moving polygon as points.\n"
        ":returns: A list of polygons.");
    m.def<nfp_minkowski>("nfp_minkowski(static_poly, orbiting)\n--\n\n"
        "No-fit polygon by the Minkowski sum of the static polygon and the mirrored orbiting one.\n\n"
        ":param static_poly: The fixed polygon as points.\n"
        ":param orbiting: The moving polygon as points.\n"
        ":returns: A list of polygons.");
    m.def<normalize_polygon>("normalize_polygon(poly)\n--\n\n"
        "Shift a polygon so that its box minimum is (0, 0).\n\n"
        ":param poly: Polygon as points.\n"
        ":returns: ``(polygon, offset_x, offset_y)``: the shifted points and the shift undone.");
    // The factor used for rounding is part of the key's meaning, so keys made with different
    // factors must not be mixed in one cache.
    m.def<polygon_to_key>("polygon_to_key(poly)\n--\n\n"
        "A polygon as grid integers, the key of a no-fit polygon cache.\n\n"
        ":param poly: Polygon as points.\n"
        ":returns: A list of ``(x, y)`` integer tuples.");
}

}  // namespace kelvane::python::geo::algo::nest2d
