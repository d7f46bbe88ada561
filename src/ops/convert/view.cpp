// Rendered views: the power texture through the engrave table, then the strokes of the vertex arrays.
#include "ops/convert/view.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "ops/convert/vertex_arrays.hpp"
#include "ops/convert/vertex_walk.hpp"
#include "lib/memory.hpp"
#include "lib/numeric.hpp"

#include <tbb/parallel_for.h>
#include <tbb/parallel_invoke.h>
#include <tbb/task_arena.h>

namespace kelvane::ops::convert {
namespace {

constexpr double k_min_extent = 1e-9;

bool has_powered_scan(const Ops& ops) {
    for (const OpNode& n : ops.commands())
        if (const auto* s = std::get_if<ScanTo>(&n.category)) {
            const std::uint8_t* p = s->power_values.data();
            if (std::any_of(p, p + s->power_values.size(), [](std::uint8_t b) { return b != 0; })) return true;
        }
    return false;
}

// Each texel p > 0 over its pixel: d = trunc(clamp(c + d·(1 − c.a / 255), 0, 255)) with c the stroke form
// of engrave_lut[p]; the table is built once per draw.
struct TextureTable {
    double colour[256][4];
    double keep[256];

    explicit TextureTable(const ColourTable& engrave_lut) {
        const ColourTable table = stroke_table(engrave_lut);
        for (std::size_t p = 0; p < 256; ++p) {
            for (std::size_t c = 0; c < 4; ++c) colour[p][c] = table[p][c];
            keep[p] = 1.0 - table[p][3] / 255.0;
        }
    }

    // Texels [begin, end) over their pixels.
    void composite(std::uint8_t* pixels, const std::uint8_t* tex, std::size_t begin, std::size_t end) const {
        std::size_t i = begin;
        while (i < end) {
            // Empty texels dominate most views: skip them eight at a time.
            if (i + 8 <= end) {
                std::uint64_t word;
                std::memcpy(&word, tex + i, 8);
                if (word == 0) {
                    i += 8;
                    continue;
                }
            }
            const std::uint8_t p = tex[i];
            if (p != 0) {
                std::uint8_t* d = pixels + 4 * i;
                const double f = keep[p];
                for (std::size_t c = 0; c < 4; ++c)
                    d[c] = static_cast<std::uint8_t>(std::clamp(colour[p][c] + d[c] * f, 0.0, 255.0));
            }
            ++i;
        }
    }
};

// The texture through the engrave LUT onto the pixels; on the workers in chunks (every texel touches
// only its own pixel).
void composite_texture(std::uint8_t* pixels, std::size_t pixel_count, const std::vector<std::uint8_t>& texture,
                       const ColourTable& engrave_lut) {
    const TextureTable table(engrave_lut);
    const std::size_t n = std::min(pixel_count, texture.size());
    constexpr std::size_t k_chunk = std::size_t{1} << 16;
    tbb::parallel_for(std::size_t{0}, (n + k_chunk - 1) / k_chunk, [&](std::size_t c) {
        table.composite(pixels, texture.data(), c * k_chunk, std::min(n, (c + 1) * k_chunk));
    });
}

// The power texture of the view when some scan byte is powered (otherwise it composites nothing).
std::optional<std::vector<std::uint8_t>> view_texture(const Ops& ops, std::uint64_t width, std::uint64_t height,
                                                      const std::array<double, 4>& box, double sx, double sy,
                                                      std::optional<bool> powered_scan = std::nullopt) {
    if (width * height == 0 || !(powered_scan ? *powered_scan : has_powered_scan(ops))) return std::nullopt;
    auto texture = ops.to_texture(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 0, {sx, sy},
                                  {box[0], box[1]});
    if (!texture) return std::nullopt;
    return std::move(*texture);
}

void composite_texture_of(const Ops& ops, const ViewSpec& spec, std::span<std::uint8_t> bitmap, std::uint64_t width,
                          std::uint64_t height, const std::array<double, 4>& box, double sx, double sy) {
    const std::size_t pixel_count = static_cast<std::size_t>(std::min<std::uint64_t>(width * height, bitmap.size() / 4));
    if (pixel_count == 0) return;
    if (const auto texture = view_texture(ops, width, height, box, sx, sy))
        composite_texture(bitmap.data(), pixel_count, *texture, spec.engrave_lut);
}

// The composition as first written: the vertex arrays built whole, then every stroke drawn in turn.
void compose_reference(const Ops& ops, const ViewSpec& spec, std::span<std::uint8_t> bitmap, std::uint64_t width,
                       std::uint64_t height, const std::array<double, 4>& box, double sx, double sy) {
    const VertexArrays strokes = ops.to_vertex_arrays();
    composite_texture_of(ops, spec, bitmap, width, height, box, sx, sy);
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const double min_x = box[0], max_y = box[3];
    auto draw = [&](const float* s, const Colour& colour) {
        const double x0 = (static_cast<double>(s[0]) - min_x) * sx, y0 = (max_y - static_cast<double>(s[1])) * sy;
        const double x1 = (static_cast<double>(s[3]) - min_x) * sx, y1 = (max_y - static_cast<double>(s[4])) * sy;
        image::wu_line::draw_line_aa_bounded(bitmap, w, h, colour, x0, y0, x1, y1);
    };
    if (spec.show_travel_moves) {
        for (std::size_t k = 0; k + 6 <= strokes.travel_verts.size(); k += 6)
            draw(strokes.travel_verts.data() + k, spec.travel_color);
        for (std::size_t k = 0; k + 6 <= strokes.zero_power_verts.size(); k += 6)
            draw(strokes.zero_power_verts.data() + k, spec.zero_power_color);
    }
    const ColourTable cut = stroke_table(spec.cut_lut);
    const std::size_t segments = std::min(strokes.powered_verts.size() / 6, strokes.powered_attrib.size() / 8);
    for (std::size_t k = 0; k < segments; ++k) {
        const double index = std::clamp(static_cast<double>(strokes.powered_attrib[8 * k]) * 255.0, 0.0, 255.0);
        const std::size_t p = std::isnan(index) ? 0 : static_cast<std::size_t>(index);
        draw(strokes.powered_verts.data() + 6 * k, cut[p]);
    }
}

// One stroke: its ends in millimetres as the vertex arrays hold them (single precision) and its colour.
struct Stroke {
    float x0, y0, x1, y1;
    Colour colour;
};

// The strokes of the vertex arrays in drawing order, without the arrays: travel, then zero power (both
// only when shown), then powered.
struct StrokeLists {
    std::vector<Stroke> travel, zero, powered;
};
// The strokes of consecutive stretches of commands, in command order.
using Strokes = std::vector<StrokeLists>;

// fn(list) for every list of strokes, in drawing order: the travel strokes of every stretch in turn, then
// those at zero power, then the powered ones.
template <class Fn>
void for_each_list(const Strokes& strokes, Fn&& fn) {
    for (const auto kind : {&StrokeLists::travel, &StrokeLists::zero, &StrokeLists::powered})
        for (const StrokeLists& part : strokes) fn(part.*kind);
}

struct StrokeSink {
    StrokeLists& out;
    const ViewSpec& spec;
    const ColourTable& cut;
    float last_level = -1.0f;  // the level whose colour is `last`; levels are never negative
    Colour last{};
    bool powered_scan = false;  // whether a scan line has a powered byte: has_powered_scan, seen on the way

    void scan(const ScanTo& s) {
        const std::uint8_t* p = s.power_values.data();
        powered_scan = powered_scan || std::any_of(p, p + s.power_values.size(), [](std::uint8_t b) { return b != 0; });
    }

    static Stroke stroke(Point3 a, Point3 b, const Colour& c) {
        return {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(b.x), static_cast<float>(b.y), c};
    }
    void travel(Point3 a, Point3 b) {
        if (spec.show_travel_moves) out.travel.push_back(stroke(a, b, spec.travel_color));
    }
    void zero(Point3 a, Point3 b) {
        if (spec.show_travel_moves) out.zero.push_back(stroke(a, b, spec.zero_power_color));
    }
    void zero_floats(std::span<const float> f) {
        if (!spec.show_travel_moves) return;
        for (std::size_t k = 0; k + 6 <= f.size(); k += 6) out.zero.push_back({f[k], f[k + 1], f[k + 3], f[k + 4], spec.zero_power_color});
    }
    void powered(Point3 a, Point3 b, float level) {
        if (level != last_level) {  // the LUT index of the arrays' first attribute float, once per level
            const double index = std::clamp(static_cast<double>(level) * 255.0, 0.0, 255.0);
            last = cut[std::isnan(index) ? 0 : static_cast<std::size_t>(index)];
            last_level = level;
        }
        out.powered.push_back(stroke(a, b, last));
    }
};

// A stroke's ends in pixels.
struct PixelEnds {
    double x0, y0, x1, y1;
};
PixelEnds pixel_ends(const Stroke& s, double min_x, double max_y, double sx, double sy) {
    return {(static_cast<double>(s.x0) - min_x) * sx, (max_y - static_cast<double>(s.y0)) * sy,
            (static_cast<double>(s.x1) - min_x) * sx, (max_y - static_cast<double>(s.y1)) * sy};
}

// The rows a stroke may touch, [first, last]: within a few pixels of its ends' rows, widened by far more
// than the rounding of the line's arithmetic at the ends' magnitudes.
struct RowReach {
    double first, last;
};
RowReach row_reach(const PixelEnds& p) {
    const double lo = std::min(p.y0, p.y1), hi = std::max(p.y0, p.y1);
    const double margin = 4.0 + (std::abs(p.x0) + std::abs(p.x1) + std::abs(p.y0) + std::abs(p.y1)) * 0x1p-36;
    return {lo - margin, hi + margin};
}
// Whether the stroke misses the rows [top, bottom).  Comparisons with NaN are false: such a stroke is
// never passed over.
bool outside_rows(const RowReach& r, double top, double bottom) { return r.last < top || r.first >= bottom; }

void draw_stroke_rows(const Stroke& s, const PixelEnds& p, std::span<std::uint8_t> bitmap, std::size_t w,
                      std::size_t h, std::size_t row_begin, std::size_t row_end) {
    image::wu_line::draw_line_aa_rows(bitmap, w, h, row_begin, row_end, s.colour, p.x0, p.y0, p.x1, p.y1);
}

// The rows row_begin … row_end − 1 of every stroke, in drawing order; strokes outside the rows are passed
// over before any set-up.
void draw_band(const Strokes& strokes, std::span<std::uint8_t> bitmap, std::size_t w, std::size_t h,
               std::size_t row_begin, std::size_t row_end, double min_x, double max_y, double sx, double sy) {
    const double top = static_cast<double>(row_begin), bottom = static_cast<double>(row_end);
    const bool whole = row_begin == 0 && row_end >= h;
    for_each_list(strokes, [&](const std::vector<Stroke>& list) {
        for (const Stroke& s : list) {
            const PixelEnds p = pixel_ends(s, min_x, max_y, sx, sy);
            if (!whole && outside_rows(row_reach(p), top, bottom)) continue;
            draw_stroke_rows(s, p, bitmap, w, h, row_begin, row_end);
        }
    });
}

// The strokes in `bands` bands of rows at once on the workers.  The strokes are first sorted into the
// bands they reach, in fixed chunks of drawing order in parallel (each chunk keeps a list per band), so
// that a band walks its own strokes instead of all of them; a band then draws its chunks' lists in chunk
// order, which is drawing order, and passes over what draw_band passes over.
void draw_banded(const Strokes& strokes, std::span<std::uint8_t> bitmap, std::size_t w, std::size_t h,
                 std::size_t bands, double min_x, double max_y, double sx, double sy) {
    constexpr std::size_t k_chunk = std::size_t{1} << 14;
    struct Piece {
        const std::vector<Stroke>* list;
        std::size_t begin, end;
    };
    std::vector<Piece> pieces;
    for_each_list(strokes, [&](const std::vector<Stroke>& list) {
        for (std::size_t b = 0; b < list.size(); b += k_chunk) pieces.push_back({&list, b, std::min(list.size(), b + k_chunk)});
    });
    std::vector<double> tops(bands), bottoms(bands);
    for (std::size_t b = 0; b < bands; ++b) {
        tops[b] = static_cast<double>(h * b / bands);
        bottoms[b] = static_cast<double>(h * (b + 1) / bands);
    }
    // in_band[piece * bands + band]: the piece's strokes that band draws, in order.
    std::vector<std::vector<const Stroke*>> in_band(pieces.size() * bands);
    tbb::parallel_for(std::size_t{0}, pieces.size(), [&](std::size_t k) {
        const Piece& piece = pieces[k];
        std::vector<const Stroke*>* const lists = in_band.data() + k * bands;
        for (std::size_t i = piece.begin; i < piece.end; ++i) {
            const Stroke& s = (*piece.list)[i];
            const PixelEnds p = pixel_ends(s, min_x, max_y, sx, sy);
            // The bands a stroke reaches are consecutive: from the first whose bottom lies past the
            // rows' start (the first band when that is NaN) up to the last whose top the rows reach.
            const RowReach r = row_reach(p);
            auto b = static_cast<std::size_t>(
                std::partition_point(bottoms.begin(), bottoms.end(), [&](double bottom) { return r.first >= bottom; }) -
                bottoms.begin());
            for (; b < bands && !outside_rows(r, tops[b], bottoms[b]); ++b) lists[b].push_back(&s);
        }
    });
    tbb::parallel_for(std::size_t{0}, bands, [&](std::size_t b) {
        const std::size_t row_begin = h * b / bands, row_end = h * (b + 1) / bands;
        for (std::size_t k = 0; k < pieces.size(); ++k)
            for (const Stroke* s : in_band[k * bands + b])
                draw_stroke_rows(*s, pixel_ends(*s, min_x, max_y, sx, sy), bitmap, w, h, row_begin, row_end);
    });
}

// The strokes of `ops` as the view draws them, walked in fixed chunks of commands on the workers: each
// chunk starts from where the walk stands at its first command (the last SetPower and the last moving
// command before it, found by a first pass), so that its strokes are the walk's.  Room for a powered
// stroke per command is made at once: the common view is of lines, one stroke each.
Strokes view_strokes(const Ops& ops, const ViewSpec& spec) {
    const ColourTable cut = stroke_table(spec.cut_lut);
    const std::span<const OpNode> nodes = ops.commands();
    constexpr std::size_t k_chunk = std::size_t{1} << 16;
    const std::size_t chunks = std::max<std::size_t>(1, (nodes.size() + k_chunk - 1) / k_chunk);
    const auto range = [&](std::size_t c) {
        return std::pair{c * k_chunk, std::min(nodes.size(), (c + 1) * k_chunk)};
    };
    struct Edge {
        std::optional<std::size_t> last_power, last_move;
    };
    std::vector<Edge> edges(chunks);
    tbb::parallel_for(std::size_t{0}, chunks - 1, [&](std::size_t c) {  // the last chunk's edge is not needed
        const auto [b, e] = range(c);
        for (std::size_t i = b; i < e; ++i) {
            const OpNode& n = nodes[i];
            if (n.is_moving()) edges[c].last_move = i;
            else if (const auto* st = std::get_if<StateCommand>(&n.category); st && st->kind == StateKind::SetPower)
                edges[c].last_power = i;
        }
    });
    std::vector<vertex_walk::WalkState> starts(chunks);
    Edge running;
    for (std::size_t c = 0; c < chunks; ++c) {
        starts[c] = vertex_walk::state_before(ops, running.last_power, running.last_move);
        if (edges[c].last_power) running.last_power = edges[c].last_power;
        if (edges[c].last_move) running.last_move = edges[c].last_move;
    }
    Strokes strokes(chunks);
    tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t c) {
        const auto [b, e] = range(c);
        strokes[c].powered.reserve(e - b);
        StrokeSink sink{strokes[c], spec, cut};
        vertex_walk::walk_range(ops, b, e, starts[c], sink);
    });
    return strokes;
}

// What the composition draws, gathered before the bitmap is touched.
struct ViewParts {
    Strokes strokes;
    std::optional<std::vector<std::uint8_t>> texture;
};

// The strokes and the texture, and `also` (the bitmap's allocation), on the workers each on its own
// thread.
template <class Also>
ViewParts gather(const Ops& ops, const ViewSpec& spec, std::uint64_t width, std::uint64_t height,
                 const std::array<double, 4>& box, double sx, double sy, Also&& also) {
    ViewParts parts;
    tbb::parallel_invoke([&] { parts.strokes = view_strokes(ops, spec); },
                         [&] { parts.texture = view_texture(ops, width, height, box, sx, sy); }, also);
    return parts;
}

// Draws the gathered parts on a width × height bitmap covering `box` at (sx, sy) pixels per mm: the
// texture, then the strokes in `bands` bands of rows at once on the workers (0: as many as the pool has
// threads, for enough strokes and rows).
void draw_parts(const ViewParts& parts, const ViewSpec& spec, std::span<std::uint8_t> bitmap, std::uint64_t width,
                std::uint64_t height, const std::array<double, 4>& box, double sx, double sy, std::size_t bands) {
    const std::size_t pixel_count = static_cast<std::size_t>(std::min<std::uint64_t>(width * height, bitmap.size() / 4));
    if (pixel_count > 0 && parts.texture)
        composite_texture(bitmap.data(), pixel_count, *parts.texture, spec.engrave_lut);
    const Strokes& strokes = parts.strokes;
    const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
    const double min_x = box[0], max_y = box[3];
    std::size_t count = 0;
    for_each_list(strokes, [&](const std::vector<Stroke>& list) { count += list.size(); });
    if (bands == 0) {
        constexpr std::size_t k_strokes_per_band = 4096, k_rows_per_band = 32;
        const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
        bands = std::min({threads, count / k_strokes_per_band, h / k_rows_per_band});
    }
    bands = std::clamp<std::size_t>(bands, 1, std::max<std::size_t>(h, 1));
    if (bands > 1) draw_banded(strokes, bitmap, w, h, bands, min_x, max_y, sx, sy);
    else draw_band(strokes, bitmap, w, h, 0, h, min_x, max_y, sx, sy);
}

// `bitmap` made `bytes` long and zeroed.  On Linux its whole 2 MiB blocks are first offered huge pages:
// zeroing a large view then takes a page fault per 2 MiB instead of one per 4 KiB.  The advice is only
// advice; refused, it changes nothing.
void zeroed_bitmap(std::vector<std::uint8_t>& bitmap, std::size_t bytes) {
    bitmap.reserve(bytes);
    advise_huge_pages(bitmap.data(), bytes);
    bitmap.resize(bytes);
}

std::uint64_t side_of(double ppm, double extent) {
    const double v = std::round(ppm * extent);
    if (std::isnan(v)) return 0;
    return saturating_cast<std::uint64_t>(std::max(v, 1.0));
}

}  // namespace

Colour stroke_colour(const Colour& entry) {
    const double a = entry[3];
    const double alpha = std::min(a * 0.5 + 127.5, 255.0);
    const double k = a != 0 ? alpha / a : 0.0;
    auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0)); };
    return {byte(entry[0] * k), byte(entry[1] * k), byte(entry[2] * k), byte(alpha)};
}

ColourTable stroke_table(const ColourTable& lut) {
    ColourTable out;
    for (std::size_t p = 0; p < lut.size(); ++p) out[p] = stroke_colour(lut[p]);
    return out;
}

std::optional<BitmapSize> view_bitmap_size(const ViewSpec& spec) {
    const auto& b = spec.render_bbox;
    const double ex = std::max(b[2] - b[0], 0.0), ey = std::max(b[3] - b[1], 0.0);
    if (!(ex >= k_min_extent) || !(ey >= k_min_extent)) return std::nullopt;
    std::uint64_t w = side_of(spec.pixels_per_mm.x, ex), h = side_of(spec.pixels_per_mm.y, ey);
    w = std::min<std::uint64_t>(w, spec.max_dimension_px);
    h = std::min<std::uint64_t>(h, spec.max_dimension_px);
    if (w == 0 || h == 0) return std::nullopt;
    // Both sides are at most 2^32 − 1 here, so the product fits.
    const std::uint64_t total = w * h;
    if (total > spec.max_total_pixels) {
        const double s = std::sqrt(static_cast<double>(spec.max_total_pixels) / static_cast<double>(total));
        w = static_cast<std::uint64_t>(std::max(static_cast<double>(w) * s, 1.0));
        h = static_cast<std::uint64_t>(std::max(static_cast<double>(h) * s, 1.0));
    }
    return BitmapSize{w, h, {static_cast<double>(w) / ex, static_cast<double>(h) / ey}};
}

Status check_view_size(std::uint64_t width, std::uint64_t height) {
    std::uint64_t count;
    if (__builtin_mul_overflow(width, height, &count) || count > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return fail(KelvaneError::value_error("texture too large: " + std::to_string(width) + "x" +
                                              std::to_string(height)));
    return {};
}

namespace {

Result<std::optional<RenderResult>> render_ops_with(const Ops& ops, const ViewSpec& spec,
                                                    std::size_t bands) {
    const auto size = view_bitmap_size(spec);
    if (!size) return std::optional<RenderResult>();
    if (auto s = check_view_size(size->width, size->height); !s) return fail(std::move(s.error()));
    RenderResult r;
    r.width = size->width;
    r.height = size->height;
    r.bbox_mm = spec.render_bbox;
    r.effective_ppm = size->effective_ppm;
    // Below 2^31 pixels, so the byte count fits.  The zeroed bitmap is made while the parts are gathered.
    const std::array<double, 4>& box = spec.render_bbox;
    const double sx = size->effective_ppm.x, sy = size->effective_ppm.y;
    const ViewParts parts = gather(ops, spec, r.width, r.height, box, sx, sy,
                                   [&] { zeroed_bitmap(r.bitmap, static_cast<std::size_t>(r.width * r.height * 4)); });
    draw_parts(parts, spec, r.bitmap, r.width, r.height, box, sx, sy, bands);
    return std::optional<RenderResult>(std::move(r));
}

template <class Compose>
Result<bool> render_into_with(std::uint64_t width, std::uint64_t height,
                              const std::array<double, 4>& box, Compose&& compose_with) {
    if (auto s = check_view_size(width, height); !s) return fail(std::move(s.error()));
    const double ex = std::max(box[2] - box[0], 0.0), ey = std::max(box[3] - box[1], 0.0);
    if (!(ex >= k_min_extent) || !(ey >= k_min_extent)) return false;
    compose_with(static_cast<double>(width) / ex, static_cast<double>(height) / ey);
    return true;
}

}  // namespace

Result<std::optional<RenderResult>> render_ops(const Ops& ops, const ViewSpec& spec) {
    return render_ops_with(ops, spec, 0);
}

Result<bool> render_ops_into(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                             std::size_t byte_len, std::uint64_t width, std::uint64_t height,
                             const std::array<double, 4>& box) {
    return render_ops_into_bands(ops, spec, buffer, byte_len, width, height, box, 0);
}

Result<bool> render_ops_into_bands(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                                   std::size_t byte_len, std::uint64_t width, std::uint64_t height,
                                   const std::array<double, 4>& box, std::size_t bands) {
    return render_into_with(width, height, box, [&](double sx, double sy) {
        const ViewParts parts = gather(ops, spec, width, height, box, sx, sy, [] {});
        draw_parts(parts, spec, std::span<std::uint8_t>(buffer, byte_len), width, height, box, sx, sy, bands);
    });
}

Result<bool> render_ops_into_reference(const Ops& ops, const ViewSpec& spec, std::uint8_t* buffer,
                                       std::size_t byte_len, std::uint64_t width,
                                       std::uint64_t height, const std::array<double, 4>& box) {
    return render_into_with(width, height, box, [&](double sx, double sy) {
        compose_reference(ops, spec, std::span<std::uint8_t>(buffer, byte_len), width, height, box, sx, sy);
    });
}

std::vector<std::optional<RenderResult>> render_ops_batch(std::span<const ViewJob> jobs) {
    std::vector<std::optional<RenderResult>> results(jobs.size());
    std::atomic<bool> out_of_memory{false};
    // With a job for every thread, the jobs keep the pool busy: each draws its strokes in one band.
    const auto threads = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
    const std::size_t bands = jobs.size() >= threads ? 1 : 0;
    tbb::parallel_for(std::size_t{0}, jobs.size(), [&](std::size_t i) {
        try {
            auto r = render_ops_with(jobs[i].ops, jobs[i].spec, bands);
            if (r && *r) results[i] = std::move(**r);
        } catch (const std::bad_alloc&) {
            out_of_memory.store(true, std::memory_order_relaxed);
        }
    });
    if (out_of_memory.load()) throw std::bad_alloc();
    return results;
}

Result<RenderResult> ViewSpec::encode(const Ops& ops, const callbacks::Callbacks&) const {
    auto r = render_ops(ops, *this);
    if (!r) return fail(std::move(r.error()));
    if (!*r) return fail(KelvaneError::value_error(std::string("no geometry to render")));
    return std::move(**r);
}

}  // namespace kelvane::ops::convert
