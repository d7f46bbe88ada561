// kelvane.geo.algo.medial_axis: the MedialAxis class.  Instances come only from compute and
// trim_to_polygons and never change, so other bindings read the held axis through
// bind::Shared<MedialAxis> without a copy.
#include "geo/algo/medial_axis.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

using ::kelvane::geo::Point2;
using ::kelvane::geo::Polygon;
using ::kelvane::geo::algo::medial_axis::MedialAxis;
using Points = bind::Seq<bind::PyPoint2D>;
using PolygonList = bind::Seq<Points>;

bind::Out compute(const bind::Call& a) {
    const std::vector<Point2> outer = a.get<Points>(0);
    // An omitted holes argument and an explicit None both end up as an empty list, so the core
    // sees one form of having no holes.
    const std::vector<Polygon> holes = a.get_optional<PolygonList>(1).value_or(std::vector<Polygon>{});
    // These fallbacks must agree with the signature text in fill_medial_axis, which states them
    // again. The fourth argument is called sampling_spacing there.
    const double min_clearance = a.get<double>(2, 1.0);
    const double spacing = a.get<double>(3, 1.0);
    // Two steps: the inner unwrap takes the axis out of the core's result, which may hold a
    // failure instead, and the outer wrap places it in a new Python object.
    return bind::wrap(bind::unwrap(MedialAxis::compute(outer, holes, min_clearance, spacing)));
}

bind::Out path_between(const bind::Call& a) {
    const Point2 from = a.get<bind::PyPoint2D>(0);
    const Point2 to = a.get<bind::PyPoint2D>(1);
    // Both points are converted first, so a bad argument fails before the held axis is taken from
    // self. The Shared handle is then a local that lasts until the path has been computed.
    bind::Shared<MedialAxis> axis(a.self);
    return axis->path_between(from, to);
}

bind::Out trim_to_polygons(const bind::Call& a) {
    const std::vector<Polygon> polygons = a.get<PolygonList>(0);
    bind::Shared<MedialAxis> axis(a.self);
    // The trimmed axis goes into a new object and self keeps its own nodes. There is no unwrap
    // here, unlike in compute, because this result is wrapped as it is.
    return bind::wrap(axis->trim_to_polygons(polygons));
}

std::vector<Point2> nodes_of(const MedialAxis& m) {
    std::vector<Point2> out;
    out.reserve(m.nodes.size());
    for (const auto& n : m.nodes) out.push_back({n.x, n.y});
    return out;
}

// The counterpart of nodes_of: one number per node, with the same length and order.
std::vector<double> clearances_of(const MedialAxis& m) {
    std::vector<double> out;
    out.reserve(m.nodes.size());
    for (const auto& n : m.nodes) out.push_back(n.clearance);
    return out;
}

// Copies the list of numbers stored in each branch, in branch order. The elements are unsigned
// integers, not points, so a caller sees no coordinates here.
std::vector<std::vector<std::size_t>> branches_of(const MedialAxis& m) {
    std::vector<std::vector<std::size_t>> out;
    out.reserve(m.branches.size());
    for (const auto& b : m.branches) out.push_back(b.nodes);
    return out;
}

constexpr const char* k_class_doc =
    "Medial Axis Transform of a planar domain.\n\nThe MAT is the set of points equidistant to two or more boundary\n"
    "features, forming the skeleton of the free space.\n\n**Usage**:\n\n.. code-block:: python\n\n"
    "   axis = MedialAxis.compute(outer, holes)\n   path = axis.path_between((x1, y1), (x2, y2))\n"
    "   trimmed = axis.trim_to_polygons(polygons)\n   nodes = axis.nodes\n   clearances = axis.clearances\n"
    "   edges = axis.edges\n   root = axis.root\n   branches = axis.branches";

}  // namespace

// compute is registered as a static method because it creates an axis and has no self to read; the
// other two methods need an existing one. Three of the properties go through the helper functions
// above, since their Python shape differs from the stored one, while edges and root are read
// directly by member pointer.
void fill_medial_axis(bind::Module& m) {
    bind::Class<MedialAxis> c("kelvane.geo.algo.medial_axis.MedialAxis", k_class_doc);
    c.static_method<compute>(
         "compute(outer, holes=None, min_clearance=1.0, sampling_spacing=1.0)\n--\n\n"
         "Compute the Medial Axis Transform of a planar domain.\n\n"
         ":param outer: Outer boundary polygon (list of ``(x, y)`` vertices).\n"
         ":param holes: List of hole polygons (each a list of ``(x, y)`` vertices).\n"
         ":param min_clearance: Minimum clearance distance in mm.\n"
         ":param sampling_spacing: Spacing between sampling points in mm.\n"
         ":returns: ``MedialAxis`` object.")
        .method<path_between>(
            "path_between($self, from_pt, to_pt)\n--\n\n"
            "Find a path between two points along the medial axis skeleton.\n\n"
            ":param from_pt: Start point ``(x, y)``.\n:param to_pt: End point ``(x, y)``.\n"
            ":returns: List of ``(x, y)`` waypoints along the medial axis.")
        .method<trim_to_polygons>(
            "trim_to_polygons($self, polygons)\n--\n\n"
            "Return a new ``MedialAxis`` containing only nodes whose\npositions fall inside at least one of the "
            "given polygons.\n\n:param polygons: List of polygons to trim against.\n:returns: Trimmed ``MedialAxis``.")
        .readonly<&nodes_of>("nodes")
        .readonly<&clearances_of>("clearances")
        .readonly<&MedialAxis::edges>("edges")
        .readonly<&MedialAxis::root>("root")
        .readonly<&branches_of>("branches");
    // Comes last, after the methods and properties have been attached to the class description.
    c.finish(m, "MedialAxis");
}

}  // namespace kelvane::python::geo::algo
