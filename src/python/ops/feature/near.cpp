// kelvane.ops.feature.near
#include "ops/feature/near.hpp"

#include "python/ops/feature/arguments.hpp"

namespace kelvane::python::ops::feature {
namespace {

namespace core = ::kelvane::ops::feature;

// Member order matters: find_plunge_point unpacks the record by position, so swapping tool_radius
// and search_radius here would still compile and silently exchange the two values.
struct PlungeCall {
    Point2 near;
    std::vector<Polygon> cleared;
    Polygon boundary;
    std::vector<Polygon> islands;
    double tool_radius = 0, search_radius = 0;
};

// A row reaches its member by pointer, so row order does not depend on struct order. Only
// `islands` goes through PolygonsOrNone and takes None as an empty list; the other rings go
// straight to the polygon converters.
constexpr bind::Row<PlungeCall> k_fields[] = {
    named_arg<bind::PyPoint2D, &PlungeCall::near>("near", nullptr, "Wanted ``(x, y)`` plunge point in mm."),
    named_arg<PolygonList, &PlungeCall::cleared>("cleared_polygons", nullptr,
                                                 "The cleared area as a list of rings (nonzero rule)."),
    named_arg<Points, &PlungeCall::boundary>("boundary", nullptr,
                                             "Pocket outline the tool must stay inside (fewer than 3 points: no limit)."),
    named_arg<PolygonsOrNone, &PlungeCall::islands>("islands", "None",
                                                    "Optional island outlines the tool must keep out of."),
    named_arg<double, &PlungeCall::tool_radius>("tool_radius", "3.0", "Tool radius in mm."),
    named_arg<double, &PlungeCall::search_radius>("search_radius", "10.0",
                                                  "Largest distance in mm from ``near`` to the point returned."),
};

bind::Out find_plunge_point(const bind::Call& a) {
    const auto [near, cleared, boundary, islands, tool_radius, search_radius] = bind::read_record(a, k_fields);
    // The sum leaves out the single point `near`. Example: 30 cleared rings of 60 points, an
    // 8-point boundary and two islands of 120 points give 1800 + 8 + 240 = 2048, which just
    // reaches the limit and releases the lock; one point fewer keeps it. The core's result becomes
    // a bind::Out only after the lambda has returned, with the lock held again.
    return released_if_large(total_points(cleared) + boundary.size() + total_points(islands), [&] {
        return core::find_plunge_point(near, cleared, boundary, islands, tool_radius, search_radius);
    });
}

}  // namespace

void fill_near(bind::Module& m) {
    def_finder<find_plunge_point>(m, bind::Door("find_plunge_point").fields(k_fields),
        "Find where a tool can plunge into already cleared material: ``near`` itself when the whole tool\n"
        "fits there inside the cleared area (shrunk by the tool radius, kept inside the boundary and\n"
        "away from the islands), otherwise the nearest such point within search_radius.\n"
        "Points are ``(x, y)`` pairs in mm; polygons are point lists or N×2 float64 arrays.",
        ":returns: An ``(x, y)`` tuple, or None when no safe point lies within reach.");
}

}  // namespace kelvane::python::ops::feature
