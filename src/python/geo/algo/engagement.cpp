// kelvane.geo.algo.engagement
#include "geo/algo/engagement.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace engagement_core = ::kelvane::geo::algo::engagement;
using Fragments = bind::Seq<bind::Seq<bind::PyPoint2D>>;

// Fixes the tuple order (angle, area, chord depth) in one place for compute_engagement and
// get_point_engagement, whose docstrings promise the same layout.
bind::Ref engagement_tuple(const engagement_core::Engagement& e) { return bind::tuple_of(e.angle_rad, e.area, e.chord_depth); }

bind::Out compute_engagement(const bind::Call& a) {
    const double d = a.get<double>(0);
    const double r = a.get<double>(1);
    return engagement_tuple(engagement_core::compute_engagement(d, r));
}

// The distance that compute_engagement is handed by its caller is derived here from the disk's
// position and the fragments. Each fragment is a sequence of points, and a z coordinate is
// dropped.
bind::Out get_point_engagement(const bind::Call& a) {
    const auto center = a.get<bind::PyPoint2D>(0);
    const double radius = a.get<double>(1);
    const auto fragments = a.get<Fragments>(2);
    return engagement_tuple(engagement_core::get_point_engagement(center, radius, fragments));
}

// The core takes the fragments first while Python passes them last, so the arguments are converted
// into named locals in Python order and then reordered for the call. The result is a bare angle,
// not the tuple of the other two.
bind::Out get_angular_engagement(const bind::Call& a) {
    const auto center = a.get<bind::PyPoint2D>(0);
    const double radius = a.get<double>(1);
    const auto fragments = a.get<Fragments>(2);
    return engagement_core::get_angular_engagement(fragments, center, radius);
}

}  // namespace

constexpr const char* k_compute_engagement_doc =
    "compute_engagement(d_to_boundary, radius)\n--\n\n"
    "Engagement of a disk whose centre lies at a signed distance from a straight cleared boundary.\n\n"
    ":param d_to_boundary: Signed distance in mm from the disk centre to the boundary (positive inside\n"
    "    the cleared area).\n"
    ":param radius: Disk radius in mm.\n"
    ":returns: ``(angle_rad, area, chord_depth)``: the engagement angle in radians, the engaged area\n"
    "    in mm² and the chord depth in mm.";
// As a check on the convention: a chord through the centre, x = 0, cuts off half the disk, so r =
// 2 gives 2π, about 6.28 mm².
constexpr const char* k_disk_segment_area_doc =
    "get_disk_segment_area(x, r)\n--\n\n"
    "Area of the segment of a disk of radius r cut off by a chord at distance x from the centre.\n\n"
    ":param x: Chord distance from the centre in mm.\n"
    ":param r: Disk radius in mm.\n"
    ":returns: The area in mm².";

// The parameters of the two engagement queries against cleared fragments.
#define KELVANE_DISK_PARAMS                                 \
    ":param center: Disk centre, a tuple of two floats.\n" \
    ":param radius: Disk radius in mm.\n"                  \
    ":param fragments: The cleared area as a list of polygons.\n"

// KELVANE_DISK_PARAMS is a macro because adjacent string literals are joined at compile time; a
// constexpr pointer like the two docs above could not be spliced into the middle of a docstring.
void fill_engagement(bind::Module& m) {
    m.def<compute_engagement>(k_compute_engagement_doc);
    m.def<bind::pure<engagement_core::get_disk_segment_area, double, double>>(k_disk_segment_area_doc);
    m.def<get_point_engagement>("get_point_engagement(center, radius, fragments)\n--\n\n"
                                "Engagement of a disk at a point, from the signed distance to the cleared fragments.\n\n"
                                KELVANE_DISK_PARAMS ":returns: ``(angle_rad, area, chord_depth)`` as compute_engagement.");
    m.def<get_angular_engagement>("get_angular_engagement(center, radius, fragments)\n--\n\n"
                                  "Angle of a disk's rim that lies in uncut material, the cleared area given as fragments.\n\n"
                                  KELVANE_DISK_PARAMS ":returns: The angle in radians.");
}

}  // namespace kelvane::python::geo::algo
