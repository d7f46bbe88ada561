// Raster toolpaths from mask images: scan lines of the global grid, one cut per run of set pixels or
// per line.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "ops/convert/image.hpp"

#include "image/scan.hpp"

namespace kelvane::ops::container {
namespace {

namespace scan = ::kelvane::image::scan;
using geo::Point2;

struct Endpoints {
    Point2 a, b;
};

// The frame of one image: its line grid over the set pixels and the output's height.
struct Frame {
    std::vector<scan::ScanLine> lines;
    double height_mm = 0;
};

bool finite(double v) { return std::isfinite(v); }
bool positive(double v) { return std::isfinite(v) && v > 0; }

bool valid_grid(Point2 density, double interval, double angle, double offset_x, double offset_y) {
    return positive(density.x) && positive(density.y) && positive(interval) && finite(angle) &&
           finite(offset_x) && finite(offset_y);
}

// Lines over the bounding box of the set pixels; none for an empty, short or degenerate input.
Frame make_frame(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, Point2 density,
                 double offset_x, double offset_y, double interval, double angle) {
    Frame f;
    if (rows == 0 || cols == 0 || !valid_grid(density, interval, angle, offset_x, offset_y)) return f;
    auto box = scan::find_mask_bounding_box(mask, rows, cols);
    if (!box || !*box) return f;
    f.height_mm = static_cast<double>(rows) / density.y;
    f.lines = scan::generate_scan_lines(**box,
                                        {static_cast<std::int32_t>(cols), static_cast<std::int32_t>(rows)},
                                        density, interval, angle, offset_x, offset_y, std::nullopt);
    return f;
}

// One scan line as the emitters read it: its ends, number and pixels, either the walked list or a run
// of one image row (the walk's own result for a line whose rounded ends share a row, kept implicit).
struct Line {
    Point2 start_mm, end_mm;
    std::int64_t index = 0;
    std::span<const scan::Pixel> walked;
    scan::RowRun row;
    bool is_row = false;

    std::size_t size() const {
        return is_row ? static_cast<std::size_t>(row.x_hi - row.x_lo) + 1 : walked.size();
    }
    scan::Pixel operator[](std::size_t i) const {
        return is_row ? scan::Pixel{row.x_lo + static_cast<std::int32_t>(i), row.y} : walked[i];
    }
    scan::Pixel front() const { return (*this)[0]; }
    scan::Pixel back() const { return (*this)[size() - 1]; }

    static Line of(const scan::ScanLine& l) { return {l.start_mm, l.end_mm, l.index, l.pixels, {}, false}; }
};

Point2 centre(scan::Pixel p, Point2 density) { return {(p.x + 0.5) / density.x, (p.y + 0.5) / density.y}; }

// The constants of a line that the end points of its runs depend on: the unit direction, the midpoint
// and the unsigned half-pixel extension along the line.  Computed once per line; every run's ends come
// from the same values, so they are the ones a per-run computation would give.
struct LineAxis {
    Point2 start, mid;
    double ux = 0, uy = 0;
    Point2 h;
    bool degenerate = false;
};
LineAxis axis_of(const Line& line, Point2 density) {
    const Point2 s = line.start_mm, e = line.end_mm;
    const double dx = e.x - s.x, dy = e.y - s.y;
    const double len = std::hypot(dx, dy);
    LineAxis ax;
    ax.start = s;
    double a = 1, b = 0;
    if (len >= 1e-9) {
        ax.ux = dx / len;
        ax.uy = dy / len;
        ax.mid = {(s.x + e.x) / 2, (s.y + e.y) / 2};
        a = std::abs(ax.ux);
        b = std::abs(ax.uy);
    } else {
        ax.degenerate = true;
    }
    ax.h = {0.5 / density.x * a, 0.5 / density.y * b};
    return ax;
}

// The projections of the first and last pixel onto the line and the half-pixel extension along it.
struct Projection {
    Point2 first, last, h;
};
// Inlined: a call returns the result through memory, which its caller then waits to read back.
[[gnu::always_inline]] inline Projection project(const LineAxis& ax, scan::Pixel first_px, scan::Pixel last_px,
                                                 Point2 density) {
    Projection p;
    if (!ax.degenerate) {
        auto onto = [&](Point2 c) {
            const double t = (c.x - ax.mid.x) * ax.ux + (c.y - ax.mid.y) * ax.uy;
            return Point2{ax.mid.x + ax.ux * t, ax.mid.y + ax.uy * t};
        };
        p.first = onto(centre(first_px, density));
        p.last = onto(centre(last_px, density));
    } else {
        p.first = p.last = ax.start;
    }
    p.h = ax.h;
    if (p.last.x < p.first.x) p.h.x = -p.h.x;
    if (p.last.y < p.first.y) p.h.y = -p.h.y;
    return p;
}

// The cut over pixels [s, e) of the line, from the last towards the first when reversed.
Endpoints segment_endpoints_mm(const Line& line, const LineAxis& ax, std::size_t s, std::size_t e, bool reverse,
                               Point2 density) {
    scan::Pixel first = line[s], last = line[e - 1];
    if (reverse) std::swap(first, last);
    const Projection p = project(ax, first, last, density);
    return {{p.first.x - p.h.x, p.first.y - p.h.y}, {p.last.x + p.h.x, p.last.y + p.h.y}};
}

// Pixels to clear at each end of a powered run for a dot of the given width.
std::size_t dot_width_trim_px(const Line& line, const LineAxis& ax, Point2 density, double correction_mm) {
    if (!(correction_mm > 0)) return 0;
    double rate = 0;
    if (line.size() >= 2) {
        const Projection p = project(ax, line.front(), line.back(), density);
        const double span = std::hypot((p.last.x + p.h.x) - (p.first.x - p.h.x),
                                       (p.last.y + p.h.y) - (p.first.y - p.h.y));
        if (span >= 1e-9) rate = static_cast<double>(line.size() - 1) / span;
    }
    const double t = std::round(correction_mm * rate);
    if (!(t > 0)) return 0;
    return t >= static_cast<double>(line.size()) ? line.size() : static_cast<std::size_t>(t);
}

std::uint8_t constant_power(double step_power) {
    const double v = std::round(step_power * 255.0);
    if (!(v > 0)) return 0;
    return v >= 255 ? 255 : static_cast<std::uint8_t>(v);
}

// Shared walk of the mask generators: per line with a visible pixel, `emit(out, line, bytes, reverse,
// height)`; the emitter skips a line whose bytes are all zero.  A line whose walk stays on one image row
// reads that row's bytes in place; the general walk samples pixel by pixel.  `walk_rows` false takes the
// general walk for every line.
template <class Emit>
Ops walk_mask(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, Point2 density,
              double offset_x, double offset_y, double interval, double angle, bool walk_rows, Emit&& emit) {
    Ops out;
    if (rows == 0 || cols == 0 || !valid_grid(density, interval, angle, offset_x, offset_y)) return out;
    auto box = scan::find_mask_bounding_box(mask, rows, cols);
    if (!box || !*box) return out;
    const double height = static_cast<double>(rows) / density.y;
    const auto width = static_cast<std::int32_t>(cols), tall = static_cast<std::int32_t>(rows);
    const std::vector<scan::LineFrame> frames =
        scan::scan_line_frames(**box, {width, tall}, density, interval, angle, offset_x, offset_y, std::nullopt);
    std::vector<scan::Pixel> pixels;
    std::vector<std::uint8_t> sampled;
    for (const scan::LineFrame& f : frames) {
        Line line{f.start_mm, f.end_mm, f.index, {}, {}, false};
        std::span<const std::uint8_t> bytes;
        std::optional<scan::RowRun> run;
        if (walk_rows) run = scan::line_row_run(width, tall, f.x0, f.y0, f.x1, f.y1);
        if (run) {
            if (run->empty()) continue;
            line.row = *run;
            line.is_row = true;
            bytes = mask.subspan(static_cast<std::size_t>(run->y) * cols + static_cast<std::size_t>(run->x_lo),
                                 line.size());
        } else {
            pixels = scan::line_pixels(width, tall, f.x0, f.y0, f.x1, f.y1);
            if (pixels.empty()) continue;
            line.walked = pixels;
            sampled.assign(pixels.size(), 0);
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                const scan::Pixel p = pixels[i];
                if (p.x >= 0 && p.y >= 0 && static_cast<std::size_t>(p.x) < cols && static_cast<std::size_t>(p.y) < rows)
                    sampled[i] = mask[static_cast<std::size_t>(p.y) * cols + static_cast<std::size_t>(p.x)];
            }
            bytes = sampled;
        }
        emit(out, line, bytes, (line.index & 1) != 0, height);
    }
    return out;
}

// The power bytes of Segmented runs: `power` over the run with `trim` bytes cleared at each end.  They
// depend on the run's length alone (the trim is the same at both ends, so a reversed run has the same
// bytes), so the runs of one length share one immutable buffer, made when that length first appears.
// Distinct lengths sum to at most the pixels of all runs, so the buffers never outgrow per-run copies.
// The buffers stay with this thread until the finished Ops is returned, so handing one to a command
// needs no locked increment.
class RunPowers {
public:
    explicit RunPowers(std::uint8_t power) : power_(power) {}

    const PowerValues& of(std::size_t length, std::size_t trim) {
        if (trim != trim_) {
            by_length_.clear();
            trim_ = trim;
        }
        if (length >= by_length_.size()) by_length_.resize(length + 1);
        PowerValues& v = by_length_[length];
        if (!v) {
            v = PowerValues::filled(length, [&](std::span<std::uint8_t> b) {
                std::fill(b.begin(), b.end(), power_);
                scan::apply_dot_width_trim(b, trim);
            });
        }
        return v;
    }

private:
    std::uint8_t power_;
    std::size_t trim_ = 0;
    std::vector<PowerValues> by_length_;
};

}  // namespace

Ops mask_scan(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, image::scan::ScanMode scan_mode,
              Point2 pixels_per_mm, double offset_x_mm, double offset_y_mm, double line_interval_mm,
              double step_power, double angle, double dot_width_correction_mm, bool walk_rows) {
    const std::uint8_t power = constant_power(step_power);
    const bool full = scan_mode == scan::ScanMode::FullSweep;
    RunPowers run_powers(power);
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // one line's runs, reused from line to line
    return walk_mask(
        mask, rows, cols, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, angle, walk_rows,
        [&](Ops& out, const Line& line, std::span<const std::uint8_t> bytes, bool reverse,
            double height) {
            auto cut = [&](const LineAxis& axis, std::size_t s, std::size_t e, PowerValues values) {
                const Endpoints ab = segment_endpoints_mm(line, axis, s, e, reverse, pixels_per_mm);
                out.move_to(ab.a.x, height - ab.a.y, 0);
                out.scan_to(ab.b.x, height - ab.b.y, 0, std::move(values));
            };
            if (full) {
                const auto extent = scan::find_content_extent(bytes);
                if (!extent) return;
                const auto [f, l] = *extent;
                const LineAxis axis = axis_of(line, pixels_per_mm);
                const std::size_t trim = dot_width_trim_px(line, axis, pixels_per_mm, dot_width_correction_mm);
                cut(axis, f, l, PowerValues::filled(l - f, [&](std::span<std::uint8_t> v) {
                        for (std::size_t i = f; i < l; ++i) v[i - f] = bytes[i] ? power : 0;
                        scan::apply_dot_width_trim(v, trim);
                        if (reverse) std::reverse(v.begin(), v.end());
                    }));
                return;
            }
            scan::find_segments(bytes, runs);
            if (runs.empty()) return;
            const LineAxis axis = axis_of(line, pixels_per_mm);
            const std::size_t trim = dot_width_trim_px(line, axis, pixels_per_mm, dot_width_correction_mm);
            auto emit_run = [&](std::pair<std::size_t, std::size_t> r) {
                cut(axis, r.first, r.second, run_powers.of(r.second - r.first, trim).unpublished_copy());
            };
            if (reverse) std::for_each(runs.rbegin(), runs.rend(), emit_run);
            else std::for_each(runs.begin(), runs.end(), emit_run);
        });
}

Ops mask_lines(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols, image::scan::ScanMode scan_mode,
               Point2 pixels_per_mm, double offset_x_mm, double offset_y_mm, double line_interval_mm, double z,
               double angle, bool walk_rows) {
    const bool full = scan_mode == scan::ScanMode::FullSweep;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    return walk_mask(
        mask, rows, cols, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, angle, walk_rows,
        [&](Ops& out, const Line& line, std::span<const std::uint8_t> bytes, bool reverse,
            double height) {
            if (full) {
                const auto extent = scan::find_content_extent(bytes);
                if (!extent) return;
                const auto [f, l] = *extent;
                const Endpoints ab = segment_endpoints_mm(line, axis_of(line, pixels_per_mm), f, l, reverse,
                                                          pixels_per_mm);
                out.move_to(ab.a.x, height - ab.a.y, z);
                out.scan_to(ab.b.x, height - ab.b.y, z, PowerValues::filled(l - f, [&](std::span<std::uint8_t> v) {
                                for (std::size_t i = f; i < l; ++i) v[i - f] = bytes[i] ? 255 : 0;
                                if (reverse) std::reverse(v.begin(), v.end());
                            }));
                return;
            }
            scan::find_segments(bytes, runs);
            if (runs.empty()) return;
            const LineAxis axis = axis_of(line, pixels_per_mm);
            auto emit_run = [&](std::pair<std::size_t, std::size_t> r) {
                const Endpoints ab = segment_endpoints_mm(line, axis, r.first, r.second, reverse, pixels_per_mm);
                out.move_to(ab.a.x, height - ab.a.y, z);
                out.line_to(ab.b.x, height - ab.b.y, z);
            };
            if (reverse) std::for_each(runs.rbegin(), runs.rend(), emit_run);
            else std::for_each(runs.begin(), runs.end(), emit_run);
        });
}

Ops Ops::from_mask_scan(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols,
                        image::scan::ScanMode scan_mode, Point2 pixels_per_mm, double offset_x_mm,
                        double offset_y_mm, double line_interval_mm, double step_power, double angle,
                        double dot_width_correction_mm) {
    return mask_scan(mask, rows, cols, scan_mode, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm,
                     step_power, angle, dot_width_correction_mm, true);
}

Ops Ops::from_mask_lines(std::span<const std::uint8_t> mask, std::size_t rows, std::size_t cols,
                         image::scan::ScanMode scan_mode, Point2 pixels_per_mm, double offset_x_mm,
                         double offset_y_mm, double line_interval_mm, double z, double angle) {
    return mask_lines(mask, rows, cols, scan_mode, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, z,
                      angle, true);
}

}  // namespace kelvane::ops::container

namespace kelvane::ops::container {

std::vector<Ops> Ops::multi_pass_ops(std::span<const std::uint8_t> gray, std::size_t rows, std::size_t cols,
                                     std::size_t num_depth_levels, Point2 pixels_per_mm, double offset_x_mm,
                                     double offset_y_mm, double line_interval_mm, double z_step_down, double angle,
                                     double angle_increment, image::scan::ScanMode scan_mode) {
    std::vector<Ops> passes;
    const std::size_t n = rows * cols;
    // A non-finite step would put even the first pass at NaN depth (inf × 0).
    if (num_depth_levels == 0 || rows == 0 || cols == 0 || n / cols != rows || gray.size() < n ||
        !std::isfinite(z_step_down) || !std::isfinite(angle_increment))
        return passes;
    const double levels = static_cast<double>(num_depth_levels);
    std::vector<std::size_t> depth(n);
    std::size_t deepest = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double d = std::ceil((255.0 - gray[i]) / 255.0 * levels);
        depth[i] = d <= 0 ? 0 : std::min(num_depth_levels, static_cast<std::size_t>(d));
        deepest = std::max(deepest, depth[i]);
    }
    // Levels below the deepest pixel all hold that pixel; deeper levels hold none.
    std::vector<std::uint8_t> mask(n);
    for (std::size_t k = 1; k <= deepest; ++k) {
        for (std::size_t i = 0; i < n; ++i) mask[i] = depth[i] >= k ? 1 : 0;
        const double step = static_cast<double>(k - 1);
        passes.push_back(from_mask_lines(mask, rows, cols, scan_mode, pixels_per_mm, offset_x_mm, offset_y_mm,
                                         line_interval_mm, -z_step_down * step, angle + angle_increment * step));
    }
    return passes;
}

Ops Ops::from_multi_pass_image(std::span<const std::uint8_t> gray, std::size_t rows, std::size_t cols,
                               std::size_t num_depth_levels, Point2 pixels_per_mm, double offset_x_mm,
                               double offset_y_mm, double line_interval_mm, double z_step_down, double angle,
                               double angle_increment, image::scan::ScanMode scan_mode) {
    Ops out;
    for (const Ops& pass : multi_pass_ops(gray, rows, cols, num_depth_levels, pixels_per_mm, offset_x_mm, offset_y_mm,
                                          line_interval_mm, z_step_down, angle, angle_increment, scan_mode))
        out.extend(pass);
    return out;
}

}  // namespace kelvane::ops::container

namespace kelvane::ops::container {
namespace {

// The bytes between A and B (image frame) resampled and cut, backwards when reversed.  A single byte
// keeps the run's own footprint.
void emit_downsampled_scan(Ops& out, std::vector<std::uint8_t>&& bytes, bool reverse, Point2 a, Point2 b,
                           double sample_interval_mm, double height) {
    if (bytes.size() == 1) {
        if (reverse) std::swap(a, b);
        out.move_to(a.x, height - a.y, 0);
        out.scan_to(b.x, height - b.y, 0, PowerValues::copy_of(bytes));
        return;
    }
    scan::DownsampledPower d = scan::downsample_power_values(bytes, a, b, sample_interval_mm);
    if (d.power.empty() || d.x_mm.empty() || d.y_mm.empty()) return;
    if (reverse) {
        std::reverse(d.power.begin(), d.power.end());
        std::reverse(d.x_mm.begin(), d.x_mm.end());
        std::reverse(d.y_mm.begin(), d.y_mm.end());
    }
    const double x0 = d.x_mm.front(), y0 = d.y_mm.front(), x1 = d.x_mm.back(), y1 = d.y_mm.back();
    if (std::abs(x1 - x0) < 1e-6 && std::abs(y1 - y0) < 1e-6) return;
    out.move_to(x0, height - y0, 0);
    out.scan_to(x1, height - y1, 0, PowerValues::copy_of(d.power));
}

}  // namespace

Ops Ops::from_power_modulated_image(std::span<const std::uint8_t> gray, std::span<const std::uint8_t> alpha,
                                    std::size_t rows, std::size_t cols, Point2 pixels_per_mm, double offset_x_mm,
                                    double offset_y_mm, double line_interval_mm, double sample_interval_mm,
                                    double min_power, double max_power, double step_power,
                                    std::size_t num_power_levels, double angle, image::scan::ScanMode scan_mode,
                                    double dot_width_correction_mm) {
    Ops out;
    const Frame f = make_frame(alpha, rows, cols, pixels_per_mm, offset_x_mm, offset_y_mm, line_interval_mm, angle);
    const bool full = scan_mode == scan::ScanMode::FullSweep;
    for (const scan::ScanLine& line : f.lines) {
        auto power = scan::compute_power_values(gray, alpha, rows, cols, min_power, max_power, step_power,
                                                line.pixels, num_power_levels);
        if (!power) return Ops{};
        const std::vector<std::uint8_t>& bytes = *power;
        const auto extent = scan::find_content_extent(bytes);
        if (!extent) continue;
        const bool reverse = (line.index & 1) != 0;
        const Line view = Line::of(line);
        const LineAxis axis = axis_of(view, pixels_per_mm);
        const std::size_t trim = dot_width_trim_px(view, axis, pixels_per_mm, dot_width_correction_mm);
        auto cut = [&](std::size_t s, std::size_t e) {
            std::vector<std::uint8_t> values(bytes.begin() + static_cast<std::ptrdiff_t>(s),
                                             bytes.begin() + static_cast<std::ptrdiff_t>(e));
            scan::apply_dot_width_trim(values, trim);
            const Endpoints ab = segment_endpoints_mm(view, axis, s, e, false, pixels_per_mm);
            emit_downsampled_scan(out, std::move(values), reverse, ab.a, ab.b, sample_interval_mm, f.height_mm);
        };
        if (full) {
            cut(extent->first, extent->second);
            continue;
        }
        auto runs = scan::find_segments(bytes);
        if (reverse) std::reverse(runs.begin(), runs.end());
        for (const auto& [s, e] : runs) cut(s, e);
    }
    return out;
}

}  // namespace kelvane::ops::container
