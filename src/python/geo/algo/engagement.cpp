// kelvane.geo.algo.engagement
#include "geo/algo/engagement.hpp"

#include "python/bind/bind.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::engagement;
using Fragments = bind::Seq<bind::Seq<bind::PyPoint2D>>;

bind::Ref engagement_tuple(const core::Engagement& e) { return bind::tuple_of(e.angle_rad, e.area, e.chord_depth); }

bind::Out compute_engagement(const bind::Call& a) {
    const double d = a.get<double>(0);
    const double r = a.get<double>(1);
    return engagement_tuple(core::compute_engagement(d, r));
}

bind::Out get_point_engagement(const bind::Call& a) {
    const auto center = a.get<bind::PyPoint2D>(0);
    const double radius = a.get<double>(1);
    const auto fragments = a.get<Fragments>(2);
    return engagement_tuple(core::get_point_engagement(center, radius, fragments));
}

bind::Out get_angular_engagement(const bind::Call& a) {
    const auto center = a.get<bind::PyPoint2D>(0);
    const double radius = a.get<double>(1);
    const auto fragments = a.get<Fragments>(2);
    return core::get_angular_engagement(fragments, center, radius);
}

}  // namespace

void fill_engagement(bind::Module& m) {
    m.def<compute_engagement>("compute_engagement(d_to_boundary, radius)\n--\n\n");
    m.def<bind::pure<core::get_disk_segment_area, double, double>>("get_disk_segment_area(x, r)\n--\n\n");
    m.def<get_point_engagement>("get_point_engagement(center, radius, fragments)\n--\n\n");
    m.def<get_angular_engagement>("get_angular_engagement(center, radius, fragments)\n--\n\n");
}

}  // namespace kelvane::python::geo::algo
