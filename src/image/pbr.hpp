#pragma once
// The split-sum environment BRDF table of image-based lighting: for each roughness r = (row + 0.5)/size and
// each n·v = (column + 0.5)/size, the GGX specular lobe integrated by importance sampling over a Hammersley
// set, as the scale (channel 0) and bias (channel 1) of the Fresnel reflectance at normal incidence.
#include <cstdint>
#include <vector>

namespace kelvane::image::pbr {

// 2·size² floats, index ((row·size + column)·2 + channel).  Hammersley point i is (i / sample_count,
// radical inverse of the low 32 bits of i); the Schlick–Smith constant is k = (r + 1)²/8; samples passed
// over (cos²θh = 0 or n·l <= 0) still count in the divisor, so sample_count 0 gives NaN everywhere.
// Arithmetic in doubles, stored as floats.  A table that cannot be allocated throws std::bad_alloc.
std::vector<float> generate_brdf_lut(std::uint64_t size, std::uint64_t sample_count);

}  // namespace kelvane::image::pbr
