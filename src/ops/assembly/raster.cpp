#include "ops/assembly/raster.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "image/scan.hpp"
#include "ops/material/burn.hpp"

namespace kelvane::ops::assembly {

using image::scan::ScanMode;

namespace {

constexpr std::uint32_t k_slab_pixels = 8388608;

KelvaneError contour_error(std::string text) { return KelvaneError::contour_error(std::move(text)); }

// On Linux the buffer's whole 2 MiB blocks are offered huge pages before it is first written: a fresh
// image-sized buffer then takes a page fault per 2 MiB instead of one per 4 KiB.  Only advice; refused,
// it changes nothing.
void advise_huge_pages([[maybe_unused]] std::span<std::uint8_t> buffer) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t k_huge = std::uintptr_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t lo = (begin + k_huge - 1) & ~(k_huge - 1), hi = (begin + buffer.size()) & ~(k_huge - 1);
    if (hi > lo) madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
#endif
}

// Every pixel of the source in one buffer: the source's own when it hands it over, otherwise one buffer
// filled slab by slab, with a progress report and a chunk per slab.
Result<part::Pixels> load_image(const part::ImageSource& source, part::ImageDimensions dims,
                          const callbacks::Callbacks& callbacks) {
    if (auto all = source.read_all()) return std::move(*all);
    const std::uint32_t w = dims.width, h = dims.height;
    const std::uint32_t rows = std::min(raster_slab_rows(w), h);
    const std::uint32_t slabs = (h + rows - 1) / rows;
    std::optional<KelvaneError> failure;
    part::Pixels pixels = part::Pixels::filled(std::size_t{w} * h, [&](std::span<std::uint8_t> buffer) {
        advise_huge_pages(buffer);
        std::uint32_t k = 0;
        for (std::uint32_t y = 0; y < h;) {
            if (source.is_cancelled() || callbacks.is_cancelled()) {
                failure = KelvaneError::cancelled();
                return;
            }
            const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{y} + rows, h);
            // A source writes every row it reports (its contract), so the rows asked for need no zeroing
            // first: a fresh buffer is written once, by the source.
            const std::span<std::uint8_t> dst = buffer.subspan(std::size_t{y} * w);
            Result<std::uint32_t> n = source.read_slab(y, y1, dst);
            if (!n) {
                failure = std::move(n.error());
                return;
            }
            if (*n == 0) {
                failure = contour_error("ImageSource::read_slab returned 0 rows at y=" + std::to_string(y));
                return;
            }
            std::string message = "loading slab " + std::to_string(++k) + "/" + std::to_string(slabs);
            callbacks.report_progress(0.5 * static_cast<double>(y1) / static_cast<double>(h), message);
            const std::uint32_t end = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{y} + *n, h));
            // Rows reported beyond those asked for were never offered to the source: they read as 0.
            if (end > y1) std::fill_n(buffer.begin() + std::size_t{y1} * w, std::size_t{end - y1} * w, std::uint8_t{0});
            callbacks.emit_chunk({std::move(message), y, end});
            y = end;
        }
    });
    if (failure) return fail(std::move(*failure));
    return pixels;
}

Result<ScanMode> parse_scan_mode(const std::string& text) {
    if (text == "segmented" || text == "Segmented") return ScanMode::Segmented;
    if (text == "full_sweep" || text == "FullSweep") return ScanMode::FullSweep;
    return fail(contour_error("Unknown scan_mode '" + text + "' — expected 'segmented' or 'full_sweep'"));
}

std::optional<RasterMode> raster_mode_of(const std::string& mode) {
    if (mode == "power_modulated") return RasterMode::VARIABLE_POWER;
    if (mode == "mask_scan") return RasterMode::CONSTANT_POWER;
    if (mode == "multi_pass") return RasterMode::DEPTH_MAP;
    if (mode == "dither") return RasterMode::DITHER;
    return std::nullopt;
}

// Appends `pass` to `out` between RASTER_FILL markers of workpiece "raster".  The first pass takes the
// markers in its own list and becomes `out`, so it is never copied; later ones are copied once.  Either
// way `out` keeps the last_move_to it had (the origin for a fresh `out`).
Status append_pass(Ops& out, Ops pass, RasterMode mode) {
    if (out.empty()) {
        if (auto s = pass.ops_section_wrap(SectionType::RASTER_FILL, "raster", mode); !s)
            return fail(contour_error(s.error().message()));
        pass.set_last_move_to(out.last_move_to());
        out = std::move(pass);
        return {};
    }
    out.reserve(pass.size() + 2);
    if (auto s = out.ops_section_start(SectionType::RASTER_FILL, "raster", mode); !s)
        return fail(contour_error(s.error().message()));
    out.extend(pass);
    if (auto s = out.ops_section_end(SectionType::RASTER_FILL, mode); !s)
        return fail(contour_error(s.error().message()));
    return {};
}

// Consecutive commands at one z (within 1e-9 of the first of the run) as one pass each; commands that do
// not move count as z 0.
Status append_depth_levels(Ops& out, const Ops& ops, RasterMode mode) {
    const std::span<const OpNode> commands = ops.commands();
    std::size_t start = 0;
    double reference = 0;
    for (std::size_t i = 0; i <= commands.size(); ++i) {
        const double z = i < commands.size() && commands[i].is_moving() ? commands[i].end.z : 0.0;
        if (i == 0) {
            reference = z;
            continue;
        }
        if (i < commands.size() && !(std::abs(z - reference) > 1e-9)) continue;
        Ops level;
        level.extend_range(ops, start, i);
        if (auto s = append_pass(out, std::move(level), mode); !s) return s;
        start = i;
        reference = z;
    }
    return {};
}

}  // namespace

std::uint32_t raster_slab_rows(std::uint32_t width) { return std::max<std::uint32_t>(1, k_slab_pixels / std::max<std::uint32_t>(width, 1)); }

Result<Ops> assemble_raster(const part::ImageSource& source, const RasterSpec& spec, Point2 pixels_per_mm,
                            const callbacks::Callbacks& callbacks) {
    const part::ImageDimensions dims = source.dimensions();
    if (dims.width == 0 || dims.height == 0) return fail(contour_error("image has zero dimension"));
    Result<part::Pixels> loaded = load_image(source, dims, callbacks);
    if (!loaded) return fail(std::move(loaded.error()));
    const std::span<const std::uint8_t> image(loaded->data(), loaded->size());
    const std::size_t rows = dims.height, cols = dims.width;

    Result<ScanMode> scan = parse_scan_mode(spec.scan_mode);
    if (!scan) return fail(std::move(scan.error()));
    std::vector<double> angles{spec.angle};
    if (spec.cross_hatch) angles.push_back(spec.angle + 90.0);
    const std::optional<RasterMode> mode = raster_mode_of(spec.mode);
    if (!mode)
        return fail(contour_error("Unknown mode '" + spec.mode +
                                  "' — expected 'power_modulated', 'mask_scan', or 'multi_pass'"));
    if (*mode == RasterMode::VARIABLE_POWER && spec.alpha && spec.alpha->size() != rows * cols)
        return fail(contour_error("Alpha array dimensions must match image dimensions"));

    const double ox = spec.offset_x_mm, oy = spec.offset_y_mm;
    // An image without an alpha of its own is opaque everywhere: its darkest pixels are engraved too.
    std::vector<std::uint8_t> opaque;
    if (*mode == RasterMode::VARIABLE_POWER && !spec.alpha) opaque.assign(rows * cols, 255);
    const std::span<const std::uint8_t> alpha = spec.alpha ? std::span<const std::uint8_t>(*spec.alpha) : opaque;
    Ops out;
    if (*mode == RasterMode::DEPTH_MAP && spec.cross_hatch) {
        std::vector<std::vector<Ops>> levels;
        for (double a : angles)
            levels.push_back(Ops::multi_pass_ops(image, rows, cols, spec.num_depth_levels, pixels_per_mm, ox, oy,
                                                 spec.line_interval_mm, spec.z_step_down, a, spec.angle_increment,
                                                 *scan));
        const std::size_t n = std::max(levels[0].size(), levels[1].size());
        for (std::size_t i = 0; i < n; ++i)
            for (std::vector<Ops>& direction : levels)
                if (i < direction.size())
                    if (auto s = append_pass(out, std::move(direction[i]), *mode); !s)
                        return fail(std::move(s.error()));
        return out;
    }
    for (double a : angles) {
        Status appended;
        switch (*mode) {
            case RasterMode::CONSTANT_POWER:
            case RasterMode::DITHER:
                appended = append_pass(out,
                                       Ops::from_mask_scan(image, rows, cols, *scan, pixels_per_mm, ox, oy,
                                                           spec.line_interval_mm, spec.step_power, a,
                                                           spec.dot_width_correction_mm),
                                       *mode);
                break;
            case RasterMode::VARIABLE_POWER: {
                appended = append_pass(
                    out,
                    Ops::from_power_modulated_image(image, alpha, rows, cols, pixels_per_mm, ox, oy,
                                                    spec.line_interval_mm, spec.sample_interval_mm, spec.min_power,
                                                    spec.max_power, spec.step_power, spec.num_power_levels, a, *scan,
                                                    spec.dot_width_correction_mm),
                    *mode);
                break;
            }
            default:
                appended = append_depth_levels(
                    out,
                    Ops::from_multi_pass_image(image, rows, cols, spec.num_depth_levels, pixels_per_mm, ox, oy,
                                               spec.line_interval_mm, spec.z_step_down, a, spec.angle_increment,
                                               *scan),
                    *mode);
                break;
        }
        if (!appended) return fail(std::move(appended.error()));
    }
    return out;
}

AssembleResult assemble_spec(const RasterSpec& spec, AssembleCtx& ctx) {
    if (auto started = begin_assembly(RasterSpec::k_name, ctx.callbacks); !started)
        return std::unexpected(started.error());
    if (!ctx.image_source) return std::unexpected(std::string("Part has no image — set part.image before calling raster"));
    if (!ctx.pixels_per_mm) return std::unexpected(std::string("Part has no pixels_per_mm — required for raster"));
    Result<Ops> built = assemble_raster(*ctx.image_source, spec, *ctx.pixels_per_mm, ctx.callbacks);
    if (!built) return std::unexpected(built.error().message());
    if (ctx.callbacks.is_cancelled()) return std::unexpected(std::string(k_cancelled));
    ctx.tracelet.extend(*built);
    if (auto map = material::scanline_fluence_map(*built, ctx.burn_params, ctx.size_mm, *ctx.pixels_per_mm))
        ctx.material_effects.emplace_back(material::to_raster_effect(std::move(*map)));
    end_assembly(RasterSpec::k_name, ctx.callbacks);
    return Poses{};
}

}  // namespace kelvane::ops::assembly
