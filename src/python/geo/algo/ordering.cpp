// kelvane.geo.algo.ordering
#include "geo/algo/ordering.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace ordering_core = ::kelvane::geo::algo::ordering;

// Points are read as 2D, so a z value has no effect on the order. The result holds indices into
// the list passed in, and the caller does the reordering. Given paths running from x = 0 to 10, 50
// to 51 and 11 to 12, the order is 0, 2, 1.
bind::Out order_nearest_neighbor(const bind::Call& a) {
    return ordering_core::order_nearest_neighbor(a.get<bind::Seq<bind::Seq<bind::PyPoint2D>>>(0));
}

}  // namespace

void fill_ordering(bind::Module& m) { m.def<order_nearest_neighbor>("order_nearest_neighbor(paths)\n--\n\n"
    "Order paths for short travel: start with the longest, then always the unused path whose start is nearest the last end.\n\n"
    ":param paths: List of paths, each a list of points.\n"
    ":returns: A list of path indices."); }

}  // namespace kelvane::python::geo::algo
