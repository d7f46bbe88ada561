// kelvane.geo.algo.trochoid
#include "geo/algo/trochoid.hpp"

#include <vector>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/algo/motion.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace trochoid_core = ::kelvane::geo::algo::trochoid;

using Flat = trochoid_core::TrochoidParams;
using Ramped = trochoid_core::RampedTrochoidParams;

// The call: the carrier and the kernel's parameters.
template <class P>
struct TrochoidCall {
    // Kept apart from params because the core functions take the carrier as their first argument
    // and the parameter record as their second.
    std::vector<::kelvane::geo::Point2> carrier;
    P params;
};

// The rows both calls share, of either record.
template <class P, auto M>
constexpr bind::Row<TrochoidCall<P>> param_row(const char* name, const char* dflt, const char* doc) {
    // The two member pointers form a path: the row for &Flat::z stores into call.params.z. Every
    // parameter that goes through here is a double.
    return bind::arg_row<double, &TrochoidCall<P>::params, M>(name, dflt, doc);
}
// The carrier sits directly in the call record, so its row names one member pointer where
// param_row names two. A null default marks an argument the caller must give.
template <class P>
constexpr auto k_carrier = bind::arg_row<bind::Seq<bind::PyPoint2D>, &TrochoidCall<P>::carrier>(
    "carrier", nullptr, "Carrier polyline, a sequence of (x, y) tuples.");
template <class P>
constexpr auto k_diameter = param_row<P, &P::diameter>("diameter", nullptr, "Trochoid generating circle diameter.");
// The default is written as text, "90.0", and the description repeats it, so a change has to touch
// both.
template <class P>
constexpr auto k_engagement = param_row<P, &P::engagement_angle_deg>(
    "engagement_angle_deg", "90.0", "Engagement angle in degrees that sets the loop radius (default 90).");
template <class P>
constexpr auto k_step_over = param_row<P, &P::step_over_ratio>(
    "step_over_ratio", "0.2", "Forward advance per loop as fraction of diameter (default 0.2).");
template <class P>
constexpr auto k_min_loop = param_row<P, &P::min_loop_radius>("min_loop_radius", "0.5",
                                                              "Minimum trochoid loop radius in mm (default 0.5).");

// The rows stand in the order of the Python arguments. The two without a default come first,
// because a Python signature cannot put a required argument after an optional one; z has a default
// and can stand last.
constexpr bind::Row<TrochoidCall<Flat>> k_flat_fields[] = {
    k_carrier<Flat>, k_diameter<Flat>, k_engagement<Flat>, k_step_over<Flat>, k_min_loop<Flat>,
    param_row<Flat, &Flat::z>("z", "0.0", "Height of every point."),
};

// Here both heights are required, so they stand before engagement_angle_deg, the first row with a
// default. Positional calls therefore differ from the flat form: the third argument is z_start,
// not the engagement angle.
constexpr bind::Row<TrochoidCall<Ramped>> k_ramped_fields[] = {
    k_carrier<Ramped>,
    k_diameter<Ramped>,
    param_row<Ramped, &Ramped::z_start>("z_start", nullptr, "Height at the start of the carrier."),
    param_row<Ramped, &Ramped::z_end>("z_end", nullptr, "Height at its end."),
    k_engagement<Ramped>,
    k_step_over<Ramped>,
    k_min_loop<Ramped>,
};

constexpr const char* k_points_doc = ":return: List of (x, y, z) points; empty for degenerate input.";

// The row table turns the Python call into a typed record, the core computes the path from its two
// parts, and motion_points makes the Python result.
bind::Out get_trochoid_along_3d(const bind::Call& a) {
    const auto c = bind::read_record(a, k_flat_fields);
    return motion_points(trochoid_core::get_trochoid_along_3d(c.carrier, c.params));
}

// The same steps as the flat form, with the ramped table selecting the record type and so the
// parameters the core receives.
bind::Out get_trochoid_along_3d_ramped(const bind::Call& a) {
    const auto c = bind::read_record(a, k_ramped_fields);
    return motion_points(trochoid_core::get_trochoid_along_3d_ramped(c.carrier, c.params));
}

}  // namespace

// Each table serves twice, here for the help text and in the function for reading the arguments,
// so adding or moving a row changes the documented signature and the accepted one together.
void fill_trochoid(bind::Module& m) {
    m.def<get_trochoid_along_3d>(bind::Door("get_trochoid_along_3d")
                                     .fields(k_flat_fields)
                                     .summary("Generate a trochoidal path along a carrier polyline at constant Z.")
                                     .closing(k_points_doc)
                                     .text());
    m.def<get_trochoid_along_3d_ramped>(
        bind::Door("get_trochoid_along_3d_ramped")
            .fields(k_ramped_fields)
            .summary("Generate a trochoidal path along a carrier polyline whose height changes linearly with the\n"
                     "distance travelled, from z_start to z_end.")
            .closing(k_points_doc)
            .text());
}

}  // namespace kelvane::python::geo::algo
