// The clipping methods of kelvane.ops.Ops: regions, rectangle, the position gap and the crop.
#include <vector>

#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

using Write = bind::Exclusive<core::Ops>;
using Read = bind::Shared<core::Ops>;

// A region list: a sequence of polygons, each a sequence of (x, y) tuples.
using RegionsArg = bind::Seq<bind::Seq<bind::PyPoint2D>>;  // point lists or N x 2 arrays

// The regions are copied out of Python into polygons before the exclusive borrow starts, so a
// malformed point raises while the sequence is still untouched. The receiver is then edited in
// place.
bind::Out clip_to_regions(const bind::Call& a) {
    const std::vector<::kelvane::geo::Polygon> regions = a.get<RegionsArg>(0);
    const double tolerance = a.get<double>(1, 0.3);
    Write(a.self)->clip_to_regions(regions, tolerance);
    return bind::none();
}

// The counterpart of clip_to_regions, with the same region format but no tolerance argument. It
// also works in place, so a caller who needs the original must copy it beforehand.
bind::Out subtract_regions(const bind::Call& a) {
    const std::vector<::kelvane::geo::Polygon> regions = a.get<RegionsArg>(0);
    Write(a.self)->subtract_regions(regions);
    return bind::none();
}

bind::Out clip_ops_to_regions(const bind::Call& a) {
    const std::vector<::kelvane::geo::Polygon> regions = a.get<RegionsArg>(0);
    // The default is written twice, here and in the signature string in add_clipping, and the two
    // must stay equal. Here the value matters, as it sets how closely cut curves are refitted.
    const double tolerance = a.get<double>(1, 0.3);
    Write(a.self)->clip_ops_to_regions(regions, tolerance);
    return bind::none();
}

// The one clipping method that leaves the receiver alone: a shared borrow is enough, and the
// result goes into a new Python object.
bind::Out clip_rect(const bind::Call& a) {
    const auto r = a.get<bind::Tuple<4>>(0);
    // The four values are passed on in the order given, x_min, y_min, x_max, y_max, and are not
    // sorted or checked here. The temporary guard lasts until new_ops has finished, as both are in
    // one statement.
    return new_ops(Read(a.self)->clip_rect({r[0], r[1], r[2], r[3]}));
}

bind::Out clip_at(const bind::Call& a) {
    const double x = a.get<double>(0), y = a.get<double>(1), width = a.get<double>(2);
    // The core's answer goes back to Python, so a caller can tell a cut from a miss. For a line
    // from (0, 0) to (10, 0), clip_at(5, 1, 2) finds (5, 0), 1 mm away and within the reach of 2 *
    // 2 = 4 mm, and removes x = 4 to 6.
    return bind::to_py(Write(a.self)->clip_at(x, y, width));
}

}  // namespace

// The returned value is what sets these methods apart for callers: clip_rect gives a new Ops and
// clip_at a bool, while the three region methods return None and change the receiver.
void add_clipping(OpsClass& c) {
    c.method<clip_to_regions>(
         "clip_to_regions($self, regions, tolerance=0.3)\n--\n\n"
         "Clip paths to the given polygonal regions, keeping only what is inside.\n\n"
         "A point on a boundary is inside; polygons are not combined by winding, so\n"
         "a polygon meant as a hole adds to the inside. Curves are cut as lines.\n"
         "O(n * m) time, O(n) space where m is the number of polygon vertices.\n\n"
         ":param regions: A list of polygons, each a list of (x, y) tuples;\n"
         "    polygons of fewer than three points are ignored.\n"
         ":param tolerance: Accepted for compatibility; it has no effect.")
        .method<subtract_regions>(
            "subtract_regions($self, regions)\n--\n\n"
            "Subtract polygonal regions from the cutting paths.\n\n"
            "O(n * m) time, O(n) space where m is the number of polygon vertices.\n\n"
            ":param regions: A list of polygons, each a list of (x, y) tuples.")
        .method<clip_rect>(
            "clip_rect($self, rect)\n--\n\n"
            "Clip this sequence to a rectangle, keeping only commands inside.\n\n"
            ":param rect: (x_min, y_min, x_max, y_max); the boundary is inside.\n"
            ":returns: A new Ops; this one is unchanged.")
        .method<clip_at>(
            "clip_at($self, x, y, width)\n--\n\n"
            "Cut a gap of ``width`` mm centred on the path point nearest (x, y).\n\n"
            "The contour holding that point comes out as straight moves; on a closed\n"
            "contour the gap may run over its start.\n"
            ":returns: True when a gap was cut; False, with nothing changed, when the\n"
            "    width is at most 1e-6, a value is not finite or no path lies within\n"
            "    2 * width of the point."
            "\n\n:param x: Target x in mm.\n"
            ":param y: Target y in mm.\n"
            ":param width: Gap width in mm.")
        .method<clip_ops_to_regions>(
            "clip_ops_to_regions($self, regions, tolerance=0.3)\n--\n\n"
            "Clip paths using polygonal regions as boundaries; keeps what is inside.\n\n"
            "Arcs and cubic Beziers wholly inside are kept as they are; the kept parts\n"
            "of one that crosses a boundary are refitted with lines and arcs.\n"
            "Quadratic curves become lines.\n\n"
            ":param regions: A list of polygons, each a list of (x, y) tuples.\n"
            ":param tolerance: The refitting tolerance in mm.");
}

}  // namespace kelvane::python::ops
