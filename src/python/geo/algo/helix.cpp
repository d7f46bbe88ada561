// kelvane.geo.algo.helix and kelvane.geo.algo.spiral
#include "geo/algo/helix.hpp"

#include "python/bind/bind.hpp"
#include "python/geo/algo/motion.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace core = ::kelvane::geo::algo;
using core::helix::HelixDirection;

// None, or an int in [0, 2**32 - 1]; ints that fit 64 bits but not that range get the conversion text,
// larger ones the interpreter's own overflow error.
std::optional<std::uint32_t> min_revolutions_arg(const bind::Call& a, int i) {
    const auto v = a.get_optional<std::int64_t>(i);
    if (!v) return std::nullopt;
    if (*v < 0 || *v > 4294967295LL) bind::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    return static_cast<std::uint32_t>(*v);
}

bind::Out generate_helix_3d(const bind::Call& a) {
    core::helix::HelixParams p;
    p.center = a.get<bind::PyPoint2D>(0);
    p.start_radius = a.get<double>(1);
    p.end_radius = a.get<double>(2);
    p.z_start = a.get<double>(3);
    p.z_end = a.get<double>(4);
    p.pitch = a.get<double>(5);
    p.direction = a.get<HelixDirection>(6);
    p.angular_step = a.get<double>(7, 0.1);
    p.min_revolutions = min_revolutions_arg(a, 8);
    return motion_points(core::helix::generate_helix_3d(p));
}

bind::Out generate_spiral_3d(const bind::Call& a) {
    core::spiral::SpiralParams p;
    p.center = a.get<bind::PyPoint2D>(0);
    p.z = a.get<double>(1);
    p.start_radius = a.get<double>(2);
    p.end_radius = a.get<double>(3);
    p.revolutions = a.get<double>(4);
    p.direction = a.get<HelixDirection>(5);
    p.angular_step = a.get<double>(6, 0.1);
    p.start_angle = a.get<double>(7, 0.0);
    return motion_points(core::spiral::generate_spiral_3d(p));
}

}  // namespace

void fill_helix(bind::Module& m) {
    static bind::EnumType direction("kelvane.geo.algo.helix.HelixDirection", "Turning sense of a helix seen from +Z: CW or CCW.", {{"CW", 0}, {"CCW", 1}},
                                    /*name_value=*/false);
    bind::EnumSlot<HelixDirection>::type = &direction;
    direction.add_to(m);
    m.def<generate_helix_3d>(
        "generate_helix_3d(center, start_radius, end_radius, z_start, z_end, pitch, direction, angular_step=0.1, "
        "min_revolutions=None)\n--\n\n"
        "Generate a 3D helical polyline.\n\n"
        ":param center: Helix axis (x, y).\n"
        ":param start_radius: Radius at z_start.\n"
        ":param end_radius: Radius at z_end (differs from start_radius for a conical helix).\n"
        ":param z_start: Starting Z height.\n"
        ":param z_end: Ending Z height (must be lower than z_start).\n"
        ":param pitch: Z descent per full revolution.\n"
        ":param direction: HelixDirection.CW or HelixDirection.CCW.\n"
        ":param angular_step: Angular step in radians per vertex (default 0.1).\n"
        ":param min_revolutions: None, or the least number of full revolutions over the same descent.\n"
        ":return: List of (x, y, z) points; empty for degenerate input.");
}

void fill_spiral(bind::Module& m) {
    m.def<generate_spiral_3d>(
        "generate_spiral_3d(center, z, start_radius, end_radius, revolutions, direction, angular_step=0.1, "
        "start_angle=0.0)\n--\n\n"
        "Generate a flat Archimedean spiral at constant Z.\n\n"
        "The radius sweeps linearly from start_radius to end_radius over the requested number of\n"
        "revolutions.\n\n"
        ":param center: Spiral centre (x, y).\n"
        ":param z: Height of every point.\n"
        ":param start_radius: Radius of the first point.\n"
        ":param end_radius: Radius of the last point.\n"
        ":param revolutions: Total turns (may be fractional).\n"
        ":param direction: HelixDirection.CW or HelixDirection.CCW.\n"
        ":param angular_step: Angular step in radians per vertex (default 0.1).\n"
        ":param start_angle: Polar angle of the first point in radians (0 is +X).\n"
        ":return: List of (x, y, z) points; empty for degenerate input.");
}

}  // namespace kelvane::python::geo::algo
