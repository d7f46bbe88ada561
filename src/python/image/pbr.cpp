// kelvane.image.pbr
#include "image/pbr.hpp"

#include "python/bind/bind.hpp"
#include "python/image/arrays.hpp"

namespace kelvane::python::image {
namespace {

// Rejects zero sizes before any work, since both counts act as divisors: cell centres lie at (row
// + 0.5) / size, and a cell averages over its samples. The table is computed as a native vector
// and handed to NumPy without a copy.
bind::Out generate_brdf_lut(const bind::Call& a) {
    const auto size = a.get<std::uint64_t>(0, 32);
    const auto sample_count = a.get<std::uint64_t>(1, 1024);
    if (size == 0) bind::raise(PyExc_ValueError, "size must be positive");
    if (sample_count == 0) bind::raise(PyExc_ValueError, "sample_count must be positive");
    // No Python object is used in this call, so other threads can run during a long computation.
    std::vector<float> table =
        bind::without_gil([&] { return ::kelvane::image::pbr::generate_brdf_lut(size, sample_count); });
    // The shape must account for the whole vector, two floats per cell: the default size 32 gives
    // 32 × 32 × 2 = 2048 elements.
    bind::Ref shape = bind::tuple_of(size, size, 2);
    return new_array(std::move(table), shape.get());
}

}  // namespace

// The defaults 32 and 1024 repeat the fallbacks in generate_brdf_lut and have to change with them.
void fill_pbr(bind::Module& m) {
    m.def<generate_brdf_lut>(
        "generate_brdf_lut(size=32, sample_count=1024)\n--\n\n"
        "Precompute the split-sum environment BRDF lookup table.\n"
        "\n"
        "For every roughness ``r = (row + 0.5) / size`` and every ``n.v = (column + 0.5) / size``\n"
        "the GGX specular lobe is integrated by importance sampling over *sample_count*\n"
        "Hammersley points, giving the scale (channel 0) and bias (channel 1) of the\n"
        "Fresnel reflectance at normal incidence.  The interpreter lock is released\n"
        "while the table is computed.\n"
        "\n"
        ":param size: Rows and columns of the table.\n"
        ":param sample_count: Importance samples per cell.\n"
        ":returns: float32 array of shape ``(size, size, 2)``.");
}

}  // namespace kelvane::python::image
