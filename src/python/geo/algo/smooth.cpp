// kelvane.geo.algo.smooth
#include "geo/algo/smooth.hpp"

#include "geo/shape/polygon/bounds.hpp"
#include "python/bind/bind.hpp"
#include "python/geo/algo/arguments.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace smooth_core = ::kelvane::geo::algo::smooth;
using ::kelvane::geo::Point2;
using ::kelvane::geo::Polygon;
using Points = bind::Seq<bind::PyPoint2D>;
using Polygons = bind::Seq<Points>;

// A smoothing amount: a signed 32-bit int (OverflowError outside), refused below zero.
std::int32_t amount_arg(const bind::Call& a, std::size_t i, std::int32_t fallback) {
    // The range check of the 32-bit read comes first, so a value too large for the type never
    // reaches the sign test.
    const std::int32_t v = a.get<std::int32_t>(i, fallback);
    // The name in the message comes from the signature of the function being called, so the same
    // check reports "amount" for one function and "smoothing_amount" for another. Zero passes.
    if (v < 0) bind::raise_format(PyExc_ValueError, "%s must not be negative", a.signature().cnames[i]);
    return v;
}

// None, absent or a sequence of point sequences.
std::vector<Polygon> obstacles_arg(const bind::Call& a, std::size_t i) {
    // Turns None and a missing argument into an empty list, so the wrappers need no separate path
    // for calls without obstacles.
    return a.get_optional<Polygons>(i).value_or(std::vector<Polygon>{});
}

// The weights are moved out of the kernel record and paired with sigma. The weights alone are what
// smooth_circularly and smooth_sub_segment accept as their kernel, so a caller has to unpack the
// pair first.
bind::Out compute_gaussian_kernel(const bind::Call& a) {
    smooth_core::GaussianKernel k = smooth_core::compute_gaussian_kernel(amount_arg(a, 0, 0));
    return std::pair{std::move(k.weights), k.sigma};
}

bind::Out shortcut_path(const bind::Call& a) {
    const auto points = a.get<Points>(0);
    const auto obstacles = obstacles_arg(a, 1);
    const double clearance = a.get<double>(2);
    // The core takes the obstacles' bounds as well as the obstacles. They are computed here from
    // the very list that is passed on, and the two must stay in step: changing the obstacles after
    // this line would leave the bounds out of date.
    const auto bounds = ::kelvane::geo::shape::polygon::compute_polygon_bounds(obstacles);
    return smooth_core::shortcut_path(points, obstacles, bounds, clearance);
}

// Takes ready kernel weights and not a smoothing amount, so amount_arg plays no part. The input
// must leave out the closing point, since the result adds it: a loop of 4 points comes back as 5.
bind::Out smooth_circularly(const bind::Call& a) {
    const auto points = a.get<bind::Seq<bind::PyPoint3D>>(0);
    return smooth_core::smooth_circularly(points, a.get<bind::Seq<double>>(1));
}

// Python has the threshold at position 2 and is_closed at position 3, while the core takes them
// the other way round. is_closed has three states: true and false are taken as given, and None or
// a missing value is handed on as an empty optional, which asks the core to detect closure.
bind::Out smooth_polyline_3d(const bind::Call& a) {
    const auto points = a.get<bind::Seq<bind::PyPoint3D>>(0);
    const std::int32_t amount = amount_arg(a, 1, 0);
    const double threshold = a.get<double>(2);
    return smooth_core::smooth_polyline_3d(points, amount, a.get_optional<bool>(3), threshold);
}

// The open counterpart of smooth_circularly, with the same kind of points and kernel. It does not
// wrap around, so the two ends keep their places and the number of points stays the same.
bind::Out smooth_sub_segment(const bind::Call& a) {
    const auto points = a.get<bind::Seq<bind::PyPoint3D>>(0);
    return smooth_core::smooth_sub_segment(points, a.get<bind::Seq<double>>(1));
}

// Takes an amount and not a kernel, and passes no bounds to the core, unlike shortcut_path and
// chaikin_corner_cut. The fallback of 50 applies only when the amount is absent; an explicit 0 is
// kept.
bind::Out smooth_path(const bind::Call& a) {
    const auto points = a.get<Points>(0);
    const auto obstacles = obstacles_arg(a, 1);
    const double clearance = a.get<double>(2);
    return smooth_core::smooth_path(points, obstacles, clearance, amount_arg(a, 3, 50));
}

bind::Out chaikin_corner_cut(const bind::Call& a) {
    const auto points = a.get<Points>(0);
    const auto obstacles = obstacles_arg(a, 1);
    const double clearance = a.get<double>(2, 1.0);
    // Chaikin cutting replaces a corner by two points, so the number of points can roughly double
    // in each round. Six rounds can mean about 64 times the input, and each further round doubles
    // the cost again.
    const auto iterations = a.get<std::uint64_t>(3, 6);
    const auto bounds = ::kelvane::geo::shape::polygon::compute_polygon_bounds(obstacles);
    return smooth_core::chaikin_corner_cut(points, obstacles, bounds, clearance, iterations);
}

// Python puts the two end points first, while the core takes them after the waypoints, obstacles
// and bounds. Both are Point2, so swapping last and first would still compile and would give a
// path running the wrong way.
bind::Out build_smoothed_path(const bind::Call& a) {
    const Point2 last = a.get<bind::PyPoint2D>(0);
    const Point2 first = a.get<bind::PyPoint2D>(1);
    // Without waypoints the core gets an empty list, and the path is built from the two end points
    // alone.
    const auto waypoints = a.get_optional<Points>(2).value_or(std::vector<Point2>{});
    const auto uncleared = obstacles_arg(a, 3);
    const double clearance = a.get<double>(4, 1.0);
    // Any amount below 121 counts as 120 here, negative ones included.
    const std::int32_t amount = a.get<std::int32_t>(5, 120);
    // These bounds belong to the uncleared polygons, which play the part that obstacles have in
    // the other wrappers.
    const auto bounds = ::kelvane::geo::shape::polygon::compute_polygon_bounds(uncleared);
    return smooth_core::build_smoothed_path(waypoints, uncleared, bounds, last, first, clearance, amount);
}

bind::Out blend_tangent(const bind::Call& a) {
    auto link = a.get<Points>(0);
    const auto prev_tail = a.get<Points>(1);
    const auto next_head = a.get<Points>(2);
    smooth_core::blend_tangent(link, prev_tail, next_head, a.get<double>(3));
    return link;
}

}  // namespace

// The text before the "--" line is the signature, and the position numbers in the wrappers count
// its parameters. Moving or inserting a parameter here means renumbering the reads in the matching
// wrapper.
void fill_smooth(bind::Module& m) {
    m.def<compute_gaussian_kernel>("compute_gaussian_kernel(amount)\n--\n\n"
        "Gaussian smoothing kernel for a smoothing amount.\n\n"
        ":param amount: Smoothing strength.\n"
        ":returns: ``(weights, sigma)``.");
    // The obstacles have no default in this signature, but None is accepted because they are read
    // through obstacles_arg. An empty list does the same.
    m.def<shortcut_path>("shortcut_path(points, obstacles, clearance)\n--\n\n"
        "Drop the points of a path that a straight line can skip while keeping clear of obstacles.\n\n"
        ":param points: The path's points.\n"
        ":param obstacles: List of obstacle polygons.\n"
        ":param clearance: Clearance in mm.\n"
        ":returns: A subsequence of the points with the same ends.");
    m.def<smooth_circularly>("smooth_circularly(points, kernel)\n--\n\n"
        "Smooth a closed loop with a kernel, wrapping around.\n\n"
        ":param points: The loop's ``(x, y, z)`` points without the closing repeat.\n"
        ":param kernel: Smoothing kernel weights.\n"
        ":returns: The loop's points, closed (first point repeated).");
    m.def<smooth_polyline_3d>("smooth_polyline_3d(points, amount, corner_angle_threshold, is_closed=None)\n--\n\n"
        "Smooth a 3D polyline, keeping corners sharper than a threshold.\n\n"
        ":param points: Points as ``(x, y, z)`` tuples.\n"
        ":param amount: Smoothing strength.\n"
        ":param corner_angle_threshold: Corner angle in degrees kept sharp.\n"
        ":param is_closed: Whether the polyline is closed; None detects it.\n"
        ":returns: The smoothed ``(x, y, z)`` points.");
    // The kernel can be any sequence of floats and is not limited to the weights from
    // compute_gaussian_kernel.
    m.def<smooth_sub_segment>("smooth_sub_segment(points, kernel)\n--\n\n"
        "Smooth the inner points of a run with a kernel; the end points stay.\n\n"
        ":param points: Points as ``(x, y, z)`` tuples.\n"
        ":param kernel: Smoothing kernel weights.\n"
        ":returns: A list of the same length.");
    m.def<smooth_path>("smooth_path(points, obstacles, clearance, smoothing_amount=50)\n--\n\n"
        "Smooth a path with a Gaussian kernel where that keeps clear of obstacles.\n\n"
        ":param points: The path's points.\n"
        ":param obstacles: List of obstacle polygons.\n"
        ":param clearance: Clearance in mm.\n"
        ":param smoothing_amount: Smoothing strength.\n"
        ":returns: Points from the first to the last input point.");
    m.def<chaikin_corner_cut>("chaikin_corner_cut(points, obstacles=None, clearance=1.0, iterations=6)\n--\n\n"
        "Round a path's corners by Chaikin corner cutting, keeping clear of obstacles.\n\n"
        ":param points: The path's points.\n"
        ":param obstacles: List of obstacle polygons.\n"
        ":param clearance: Clearance in mm.\n"
        ":param iterations: Number of cutting rounds.\n"
        ":returns: The smoothed points.");
    // The defaults 1.0 and 120 are repeated in the wrapper, which supplies the values used when an
    // argument is left out. Text and code have to be changed together.
    m.def<build_smoothed_path>(
        "build_smoothed_path(last, first, waypoints=None, uncleared=None, clearance=1.0, smoothing_amount=120)\n"
        "--\n\n"
        "A smooth travel path from last to first through waypoints, kept clear of uncut stock.\n\n"
        ":param last: Start ``(x, y)`` (the previous path's end).\n"
        ":param first: End ``(x, y)`` (the next path's start).\n"
        ":param waypoints: Optional points to pass.\n"
        ":param uncleared: Optional polygons to keep clear of.\n"
        ":param clearance: Distance in mm kept from them.\n"
        ":param smoothing_amount: Smoothing strength (kernel size).\n"
        ":returns: A list of points from last to first.");
    m.def<blend_tangent>("blend_tangent(link, prev_tail, next_head, margin)\n--\n\n"
        "Bend the ends of a link so that it leaves and joins the neighbouring paths along their tangents.\n\n"
        ":param link: The link's points (a list, edited in place).\n"
        ":param prev_tail: The last points of the path before.\n"
        ":param next_head: The first points of the path after.\n"
        ":param margin: Length in mm of each blend.\n"
        ":returns: None (the link is edited in place).");
}

}  // namespace kelvane::python::geo::algo
