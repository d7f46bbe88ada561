#pragma once
// The raster assembler: the part's grayscale image engraved as scan lines with one of four strategies,
// optionally a second time at 90 degrees, each pass a RASTER_FILL section naming its strategy.  The image
// is read whole when the source can hand it over, otherwise in slabs of at most 8 MiB of pixels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

struct RasterSpec {
    static constexpr std::string_view k_name = "raster";
    static constexpr bool k_scalable = false;
    std::string mode = "power_modulated";  // "power_modulated", "mask_scan", "multi_pass" or "dither"
    double line_interval_mm = 0.1;
    double sample_interval_mm = 0.05;
    double min_power = 0.0;
    double max_power = 1.0;
    double step_power = 0.1;
    std::uint64_t num_power_levels = 10;
    double angle = 0.0;  // degrees
    double offset_x_mm = 0.0;
    double offset_y_mm = 0.0;
    std::string scan_mode = "segmented";  // "segmented"/"Segmented" or "full_sweep"/"FullSweep"
    bool cross_hatch = false;
    std::uint64_t num_depth_levels = 5;
    double z_step_down = 0.0;
    double angle_increment = 0.0;
    double dot_width_correction_mm = 0.0;
    std::optional<std::vector<std::uint8_t>> alpha;  // row-major, one byte per image pixel; none: opaque
    bool operator==(const RasterSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() {
        return std::tuple{
            &RasterSpec::mode, &RasterSpec::line_interval_mm, &RasterSpec::sample_interval_mm, &RasterSpec::min_power,
            &RasterSpec::max_power, &RasterSpec::step_power, &RasterSpec::num_power_levels, &RasterSpec::angle,
            &RasterSpec::offset_x_mm, &RasterSpec::offset_y_mm, &RasterSpec::scan_mode, &RasterSpec::cross_hatch,
            &RasterSpec::num_depth_levels, &RasterSpec::z_step_down, &RasterSpec::angle_increment,
            &RasterSpec::dot_width_correction_mm, &RasterSpec::alpha};
    }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// Rows per slab when a source of this width is read in slabs: 8 MiB of pixels, at least one row.
std::uint32_t raster_slab_rows(std::uint32_t width);

// The engraving of the source's image.  Fails with Cancelled when the source or the callbacks ask while
// slabs load, and with a ContourError for a zero-sized image, a slab read of no rows, an unknown mode or
// scan mode, or an alpha of another size than the image; a slab the source cannot read fails with its error.
Result<Ops> assemble_raster(const part::ImageSource& source, const RasterSpec& spec, Point2 pixels_per_mm,
                            const callbacks::Callbacks& callbacks);
AssembleResult assemble_spec(const RasterSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
