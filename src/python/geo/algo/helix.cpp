// kelvane.geo.algo.helix and kelvane.geo.algo.spiral
#include "geo/algo/helix.hpp"

#include <cstdint>
#include <optional>

#include "python/bind/bind.hpp"
#include "python/bind/record.hpp"
#include "python/geo/algo/motion.hpp"

namespace kelvane::python::geo::algo {
namespace {

namespace helix_core = ::kelvane::geo::algo;
using helix_core::helix::HelixDirection;

// None, or an int in [0, 2**32 - 1]; ints that fit 64 bits but not that range get the conversion text,
// larger ones the interpreter's own overflow error.
void read_min_revolutions(const bind::Call& a, helix_core::helix::HelixParams& p, const bind::Row<helix_core::helix::HelixParams>& row) {
    // The optional separates None from a number: it stays empty for None, so 0 remains an ordinary
    // value and is stored as such.
    std::optional<std::int64_t> v;
    a.read<std::int64_t>(row.name, v);
    if (!v) return p.min_revolutions.reset();
    // The range is tested while the value is still 64 bits wide, because the cast below would wrap
    // silently: 4294967296 would become 0 and -1 would become 4294967295. The upper bound itself,
    // 4294967295, is accepted.
    if (*v < 0 || *v > 4294967295LL) bind::raise(PyExc_OverflowError, "out of range integral type conversion attempted");
    p.min_revolutions = static_cast<std::uint32_t>(*v);
}

using bind::arg_row;
using Helix = helix_core::helix::HelixParams;
using Spiral = helix_core::spiral::SpiralParams;

// Shared by the helix and spiral tables, so both functions describe the argument in the same
// words.
constexpr const char* k_direction_doc = "HelixDirection.CW or HelixDirection.CCW.";
constexpr const char* k_angular_step_doc = "Angular step in radians per vertex (default 0.1).";
constexpr const char* k_points_doc = ":return: List of (x, y, z) points; empty for degenerate input.";

// One table serves two readers: generate_helix_3d passes it to read_record to fill a HelixParams,
// and fill_helix passes it to the Door that writes the help text. Adding or renaming an argument
// here therefore changes both together. Each row ties a Python name to a member pointer, and
// min_revolutions has its own reader because its 32-bit range needs an explicit check.
constexpr bind::Row<Helix> k_helix_fields[] = {
    arg_row<bind::PyPoint2D, &Helix::center>("center", nullptr, "Helix axis (x, y)."),
    arg_row<double, &Helix::start_radius>("start_radius", nullptr, "Radius at z_start."),
    arg_row<double, &Helix::end_radius>("end_radius", nullptr,
                                        "Radius at z_end (differs from start_radius for a conical helix)."),
    arg_row<double, &Helix::z_start>("z_start", nullptr, "Starting Z height."),
    arg_row<double, &Helix::z_end>("z_end", nullptr, "Ending Z height (must be lower than z_start)."),
    arg_row<double, &Helix::pitch>("pitch", nullptr, "Z descent per full revolution."),
    arg_row<HelixDirection, &Helix::direction>("direction", nullptr, k_direction_doc),
    arg_row<double, &Helix::angular_step>("angular_step", "0.1", k_angular_step_doc),
    arg_row<void, &Helix::min_revolutions>("min_revolutions", "None",
                                           "None, or the least number of full revolutions over the same descent.")
        .read_by(read_min_revolutions),
};

// Works as the helix table does, for SpiralParams. The single z replaces the start and end
// heights, and the turns are given directly instead of following from a pitch.
constexpr bind::Row<Spiral> k_spiral_fields[] = {
    arg_row<bind::PyPoint2D, &Spiral::center>("center", nullptr, "Spiral centre (x, y)."),
    arg_row<double, &Spiral::z>("z", nullptr, "Height of every point."),
    arg_row<double, &Spiral::start_radius>("start_radius", nullptr, "Radius of the first point."),
    arg_row<double, &Spiral::end_radius>("end_radius", nullptr, "Radius of the last point."),
    arg_row<double, &Spiral::revolutions>("revolutions", nullptr, "Total turns (may be fractional)."),
    arg_row<HelixDirection, &Spiral::direction>("direction", nullptr, k_direction_doc),
    arg_row<double, &Spiral::angular_step>("angular_step", "0.1", k_angular_step_doc),
    arg_row<double, &Spiral::start_angle>("start_angle", "0.0", "Polar angle of the first point in radians (0 is +X)."),
};

// The record is built, handed to the core generator and its result passed on in one expression. A
// failed result becomes a MemoryError in motion_points, while degenerate input comes back as an
// empty list.
bind::Out generate_helix_3d(const bind::Call& a) {
    return motion_points(helix_core::helix::generate_helix_3d(bind::read_record(a, k_helix_fields)));
}

bind::Out generate_spiral_3d(const bind::Call& a) {
    return motion_points(helix_core::spiral::generate_spiral_3d(bind::read_record(a, k_spiral_fields)));
}

}  // namespace

void fill_helix(bind::Module& m) {
    // Static because the slot below keeps a pointer to this object, which must outlive the
    // function; an ordinary local would leave that pointer dangling after the return.
    static bind::EnumType direction("kelvane.geo.algo.helix.HelixDirection", "Turning sense of a helix seen from +Z: CW or CCW.", {{"CW", 0}, {"CCW", 1}},
                                    /*name_value=*/false);
    // Ties the C++ enum to its Python type for conversions. fill_spiral sets no slot although its
    // table has a HelixDirection row too, so spiral calls rely on this function having run.
    bind::EnumSlot<HelixDirection>::type = &direction;
    direction.add_to(m);
    m.def<generate_helix_3d>(bind::Door("generate_helix_3d")
                                 .fields(k_helix_fields)
                                 .summary("Generate a 3D helical polyline.")
                                 .closing(k_points_doc)
                                 .text());
}

// Registers no enum of its own; the direction argument uses the type set up by fill_helix.
void fill_spiral(bind::Module& m) {
    m.def<generate_spiral_3d>(
        bind::Door("generate_spiral_3d")
            .fields(k_spiral_fields)
            .summary("Generate a flat Archimedean spiral at constant Z.\n\n"
                     "The radius sweeps linearly from start_radius to end_radius over the requested number of\n"
                     "revolutions.")
            .closing(k_points_doc)
            .text());
}

}  // namespace kelvane::python::geo::algo
