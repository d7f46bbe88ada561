#pragma once
// Rendered views of an Ops: its power texture and its strokes composed onto a premultiplied ARGB32
// bitmap (per pixel the bytes B, G, R, A; rows from the top, row 0 at the box's largest y).  The texture
// lies under everything, travel and zero-power strokes over it, powered strokes on top.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "image/wu_line.hpp"
#include "lib/error.hpp"
#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::convert {

// Four colour bytes in the bitmap's byte order, premultiplied (colour bytes meant to be at most alpha).
using Colour = image::wu_line::Colour;
// A colour per power byte 0..255.
using ColourTable = std::array<Colour, 256>;

// A rendered bitmap: width × height pixels of 4 bytes.
struct RenderResult {
    std::vector<std::uint8_t> bitmap;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::array<double, 4> bbox_mm{};  // min_x, min_y, max_x, max_y
    geo::Point2 effective_ppm;        // (width / box width, height / box height)
    bool operator==(const RenderResult&) const = default;
};

// The view's parameters.  cut_color is carried but never drawn; travel_color and zero_power_color are
// drawn as given; the LUT entries are drawn in their stroke form.
struct ViewSpec {
    geo::Point2 pixels_per_mm;
    std::array<double, 4> render_bbox{};  // min_x, min_y, max_x, max_y in mm
    Colour cut_color{};
    Colour travel_color{};
    Colour zero_power_color{};
    ColourTable cut_lut{};
    ColourTable engrave_lut{};
    bool show_travel_moves = true;
    std::uint32_t max_dimension_px = 8192;
    std::uint64_t max_total_pixels = 67108864;
    bool operator==(const ViewSpec&) const = default;

    // render_ops, with "no geometry to render" for no result.  Reports no progress and never polls for
    // cancellation.
    Result<RenderResult> encode(const Ops& ops, const callbacks::Callbacks& callbacks) const;
};

// A LUT entry (b0, b1, b2, a) drawn at least about half opaque: A = min(a/2 + 127.5, 255), the colour
// bytes scaled by A / a (0 when a is 0), each truncated after clamping to 0..255.
Colour stroke_colour(const Colour& entry);
ColourTable stroke_table(const ColourTable& lut);

// The bitmap size of render_ops: W = round(ppm_x × box width), H likewise (half away from zero, at least 1,
// NaN 0, saturating), each cut to max_dimension_px, both shrunk by √(max_total / (W·H)) when W·H exceeds
// max_total_pixels (at least 1 each).  None for a box narrower than 1e-9 mm either way or a zero side.
struct BitmapSize {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    geo::Point2 effective_ppm;
};
std::optional<BitmapSize> view_bitmap_size(const ViewSpec& spec);

// Fails with "texture too large: {W}x{H}" when W·H is 2^31 pixels or more (the power texture's limit).
Status check_view_size(std::uint64_t width, std::uint64_t height);

// The view of `ops` in a new, zeroed (transparent) bitmap of view_bitmap_size; none when that gives none.
// The error is check_view_size's; out of memory throws std::bad_alloc.
Result<std::optional<RenderResult>> render_ops(const Ops& ops, const ViewSpec& spec);

// The view of `ops` composited over the existing pixels of a width × height bitmap (byte_len bytes, the
// pixels that do not fit are skipped) covering `box`; only the colours, the LUTs and show_travel_moves of
// `spec` are read.  False, with the buffer untouched, when the box is narrower than 1e-9 mm either way
// (or not a number); the error is check_view_size's.
Result<bool> render_ops_into(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                             std::size_t byte_len, std::uint64_t width, std::uint64_t height,
                             const std::array<double, 4>& box);

// render_ops_into on the worker pool with the strokes in `bands` bands of rows at once (0: as many as
// the pool has threads when there are enough strokes and rows, else one; render_ops_into and render_ops
// take 0).  Each band draws exactly its rows' pixels, stroke by stroke in drawing order, so every band
// count and thread count gives the same bytes.
Result<bool> render_ops_into_bands(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                                   std::size_t byte_len, std::uint64_t width, std::uint64_t height,
                                   const std::array<double, 4>& box, std::size_t bands);

// render_ops_into as first written: the vertex arrays built whole, then every stroke drawn in turn on
// the calling thread.  Kept as the measure the renderer must equal byte for byte.
Result<bool> render_ops_into_reference(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                                       std::size_t byte_len, std::uint64_t width,
                                       std::uint64_t height, const std::array<double, 4>& box);

// One view of a batch: its own sharing copy of an Ops and its spec.
struct ViewJob {
    Ops ops;
    ViewSpec spec;
};

// render_ops of every job on the process-wide worker pool, results in job order (an error, which
// check_view_size can rule out beforehand, gives none).  When a job runs out of memory the others still
// finish and std::bad_alloc is thrown afterwards.
std::vector<std::optional<RenderResult>> render_ops_batch(std::span<const ViewJob> jobs);

}  // namespace kelvane::ops::convert
