// kelvane.geo.algo.ordering
#include "geo/algo/ordering.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::ordering;

bind::Out order_nearest_neighbor(const bind::Call& a) {
    return core::order_nearest_neighbor(a.get<bind::Seq<bind::Seq<bind::PyPoint2D>>>(0));
}

}  // namespace

void fill_ordering(bind::Module& m) { m.def<order_nearest_neighbor>("order_nearest_neighbor(paths)\n--\n\n"); }

}  // namespace kelvane::python::geo::algo
