// kelvane.geo.algo.trochoid
#include "geo/algo/trochoid.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/algo/motion.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo::trochoid;

bind::Out get_trochoid_along_3d(const bind::Call& a) {
    const auto carrier = a.get<bind::Seq<bind::PyPoint2D>>(0);
    core::TrochoidParams p;
    p.diameter = a.get<double>(1);
    p.engagement_angle_deg = a.get<double>(2, 90.0);
    p.step_over_ratio = a.get<double>(3, 0.2);
    p.min_loop_radius = a.get<double>(4, 0.5);
    p.z = a.get<double>(5, 0.0);
    return motion_points(core::get_trochoid_along_3d(carrier, p));
}

bind::Out get_trochoid_along_3d_ramped(const bind::Call& a) {
    const auto carrier = a.get<bind::Seq<bind::PyPoint2D>>(0);
    core::RampedTrochoidParams p;
    p.diameter = a.get<double>(1);
    p.z_start = a.get<double>(2);
    p.z_end = a.get<double>(3);
    p.engagement_angle_deg = a.get<double>(4, 90.0);
    p.step_over_ratio = a.get<double>(5, 0.2);
    p.min_loop_radius = a.get<double>(6, 0.5);
    return motion_points(core::get_trochoid_along_3d_ramped(carrier, p));
}

constexpr const char* k_shared_params =
    ":param diameter: Trochoid generating circle diameter.\n"
    ":param engagement_angle_deg: Engagement angle in degrees that sets the loop radius (default 90).\n"
    ":param step_over_ratio: Forward advance per loop as fraction of diameter (default 0.2).\n"
    ":param min_loop_radius: Minimum trochoid loop radius in mm (default 0.5).\n";

}  // namespace

void fill_trochoid(bind::Module& m) {
    static const std::string flat = std::string(
        "get_trochoid_along_3d(carrier, diameter, engagement_angle_deg=90.0, step_over_ratio=0.2, "
        "min_loop_radius=0.5, z=0.0)\n--\n\n"
        "Generate a trochoidal path along a carrier polyline at constant Z.\n\n"
        ":param carrier: Carrier polyline, a sequence of (x, y) tuples.\n") + k_shared_params +
        ":param z: Height of every point.\n:return: List of (x, y, z) points; empty for degenerate input.";
    static const std::string ramped = std::string(
        "get_trochoid_along_3d_ramped(carrier, diameter, z_start, z_end, engagement_angle_deg=90.0, "
        "step_over_ratio=0.2, min_loop_radius=0.5)\n--\n\n"
        "Generate a trochoidal path along a carrier polyline whose height changes linearly with the\n"
        "distance travelled, from z_start to z_end.\n\n"
        ":param carrier: Carrier polyline, a sequence of (x, y) tuples.\n") + k_shared_params +
        ":param z_start: Height at the start of the carrier.\n:param z_end: Height at its end.\n"
        ":return: List of (x, y, z) points; empty for degenerate input.";
    m.def<get_trochoid_along_3d>(flat.c_str());
    m.def<get_trochoid_along_3d_ramped>(ramped.c_str());
}

}  // namespace kelvane::python::geo::algo
