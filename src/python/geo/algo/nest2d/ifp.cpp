// kelvane.geo.algo.nest2d.ifp
#include "geo/algo/nest2d/ifp.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo::nest2d {
namespace {

namespace ifp_core = ::kelvane::geo::algo::nest2d::ifp;
using Points = bind::Seq<bind::PyPoint2D>;

// Argument order matters: the bin comes first and the part second. The part is given as it stands,
// unlike in the two functions below, which expect it already mirrored.
bind::Out inner_fit_polygon(const bind::Call& a) {
    const auto [bin, part] = a.get_all<Points, Points>();
    return ifp_core::inner_fit_polygon(bin, part);
}

// The mirroring is the caller's job: part_neg goes to the core unchanged, so a point (2, 3) of the
// part, measured from its reference point, must arrive as (-2, -3).
bind::Out build_no_go_zones(const bind::Call& a) {
    const auto [bin, part_neg] = a.get_all<Points, Points>();
    return ifp_core::build_no_go_zones(bin, part_neg);
}

// Handles one edge where build_no_go_zones takes a whole bin. The edge comes as two separate
// points rather than a list, and part_neg must be mirrored in the same way.
bind::Out sweep_hull_for_edge(const bind::Call& a) {
    const auto [p1, p2, part_neg] = a.get_all<bind::PyPoint2D, bind::PyPoint2D, Points>();
    return ifp_core::sweep_hull_for_edge(p1, p2, part_neg);
}

}  // namespace

void fill_ifp(bind::Module& m) {
    m.def<inner_fit_polygon>("inner_fit_polygon(bin, part)\n--\n\n"
        "Inner-fit polygon: the positions of a part's reference point that keep it inside a bin.\n\n"
        ":param bin: The bin polygon as points.\n"
        ":param part: The part polygon as points.\n"
        ":returns: A list of polygons.");
    m.def<build_no_go_zones>("build_no_go_zones(bin, part_neg)\n--\n\n"
        "The zones of a bin where a part's reference point may not go: each bin edge swept by the mirrored part.\n\n"
        ":param bin: The bin polygon as points.\n"
        ":param part_neg: The part mirrored through its reference point.\n"
        ":returns: A list of polygons.");
    m.def<sweep_hull_for_edge>("sweep_hull_for_edge(p1, p2, part_neg)\n--\n\n"
        "Convex hull of a mirrored part swept along one bin edge.\n\n"
        ":param p1: Edge start.\n"
        ":param p2: Edge end.\n"
        ":param part_neg: The part mirrored through its reference point.\n"
        ":returns: One polygon as ``(x, y)`` tuples.");
}

}  // namespace kelvane::python::geo::algo::nest2d
