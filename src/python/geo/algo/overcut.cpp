// kelvane.geo.algo.overcut
#include "geo/algo/curves/overcut.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/geometry.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace overcut_core = ::kelvane::geo::algo::curves;
using ::kelvane::geo::Geometry;

// The contour is read through the shared handle without a copy, and the local handle is held until
// the core returns. The result goes through wrap_geometry even when the contour comes back
// unchanged, so callers should compare contents and not object identity. On a 10 by 10 square
// starting at (0, 0) towards +x, an overcut of 2 ends the path at (2, 0), covering the first 2 mm
// twice.
bind::Out apply_overcut(const bind::Call& a) {
    auto contour = a.get<bind::Shared<Geometry>>(0);
    return wrap_geometry(overcut_core::apply_overcut(*contour, a.get<double>(1)));
}

}  // namespace

void fill_overcut(bind::Module& m) {
    m.def<apply_overcut>("apply_overcut(geometry, overcut)\n--\n\n"
                         "Extend a closed contour past its start point.\n\n"
                         "    When cutting closed contours, the tool slows down at\n"
                         "    corners and may not cut through completely. This function\n"
                         "    extends the path by ``overcut`` distance past the start point\n"
                         "    to ensure a clean cut.\n\n"
                         "    If the geometry is not closed, empty, or overcut is <= 0, the\n"
                         "    geometry is returned unchanged."
        "\n\n:param geometry: The Geometry holding the closed contour.\n"
        ":param overcut: Length in mm the contour runs on past its start.");
}

}  // namespace kelvane::python::geo::algo
