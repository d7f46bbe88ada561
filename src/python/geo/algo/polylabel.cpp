// kelvane.geo.algo.polylabel
#include "geo/algo/polylabel.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace polylabel_core = ::kelvane::geo::algo::polylabel;
using bind::PyPoint2D;  // a point: any 2- or 3-sequence (z dropped)
using Points = bind::Seq<PyPoint2D>;

struct Query {
    std::vector<::kelvane::geo::Point2> shell;
    std::vector<::kelvane::geo::Polygon> holes;
    double precision;
};

// The search never ends for a precision that is not positive; the core would raise it to its floor,
// but a caller asking for that is told instead.
Query read_query(const bind::Call& a) {
    Query q{a.get<Points>(0), a.get_optional<bind::Seq<Points>>(1).value_or(std::vector<::kelvane::geo::Polygon>{}),
            a.get<double>(2, 0.5)};
    if (!(q.precision > 0.0)) bind::raise(PyExc_ValueError, "precision must be positive");
    return q;
}

bind::Out find_largest_circle(const bind::Call& a) {
    const Query q = read_query(a);
    return polylabel_core::find_largest_circle(q.shell, q.holes, q.precision);
}

bind::Out get_polylabel(const bind::Call& a) {
    const Query q = read_query(a);
    return polylabel_core::get_polylabel(q.shell, q.holes, q.precision);
}

}  // namespace

void fill_polylabel(bind::Module& m) {
    m.def<find_largest_circle>("find_largest_circle(shell, holes=None, precision=0.5)\n--\n\n"
        "Largest circle inside a polygon with holes (the pole of inaccessibility).\n\n"
        ":param shell: Outer polygon as ``(x, y)`` points.\n"
        ":param holes: Optional hole polygons.\n"
        ":param precision: Precision in mm of the search.\n"
        ":returns: ``((x, y), radius)``, or None for an empty shell.");
    m.def<get_polylabel>("get_polylabel(shell, holes=None, precision=0.5)\n--\n\n"
        "Pole of inaccessibility: the point inside a polygon farthest from its boundary.\n\n"
        ":param shell: Outer polygon as ``(x, y)`` points.\n"
        ":param holes: Optional hole polygons.\n"
        ":param precision: Precision in mm of the search.\n"
        ":returns: An ``(x, y)`` tuple, or None for an empty shell.");
}

}  // namespace kelvane::python::geo::algo
