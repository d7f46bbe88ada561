#pragma once
// Wrapping flat line segments (x along the axis, y an angle, z a height) around a cylinder whose axis is
// X, subdividing each segment so that it follows the surface.
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace kelvane::geo::algo::cylindrical {

// The whole segments of a vertex-pair list, one entry per segment, widened to 64 bits.
struct DeinterleavedPairs {
    std::vector<double> x0, y0, z0, x1, y1, z1;
};

struct CylinderWrap {
    std::vector<float> vertices;               // six floats per piece
    std::optional<std::vector<float>> colors;  // eight floats per piece, when colours were given
    std::vector<std::int32_t> cum_subs;        // 0, then the running piece count after each segment
};

// A colour list shorter than eight floats per segment.
struct ColorsTooShort : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// A total piece count beyond the 32-bit signed range.
struct TooManyPieces : std::overflow_error {
    using std::overflow_error::overflow_error;
};

// The whole segments of `verts` (six floats each) into `out`, replacing its contents.
void deinterleave_pairs(std::span<const float> verts, DeinterleavedPairs& out);

// Six floats per segment (trailing floats ignored), optional colours of four floats per vertex.  An
// empty list or a diameter <= 0 gives the input back (colours copied) with cum_subs [0]; fewer than six
// floats give no vertices (empty colours when given).  Pieces span at most the angle whose chord sags
// 0.05 mm on radius diameter / 2 (15 degrees at radii of 0.05 mm or less).  Throws ColorsTooShort,
// TooManyPieces, or std::bad_alloc when the result cannot be held.
CylinderWrap transform_to_cylinder(std::span<const float> verts, std::optional<std::span<const float>> colors,
                                   bool degrees_input, double diameter, double radial_offset);

}  // namespace kelvane::geo::algo::cylindrical
