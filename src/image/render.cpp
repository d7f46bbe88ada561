#include "image/render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "geo/shape/arc.hpp"
#include "image/wu_line.hpp"
#include "lib/numeric.hpp"

namespace kelvane::image::render {
namespace {

using geo::Command;
using geo::Point2;
using geo::Point3;
using wu_line::Colour;

// Curves are flattened into at most this many pieces, each drawn or filled as it is made.
constexpr std::uint64_t k_max_curve_pieces = 0xFFFFFFFFull;

Colour colour_bytes(std::uint32_t argb) {
    return {static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 8),
            static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 24)};
}

// Millimetres (y up) to pixel coordinates (y down).
struct PixelMap {
    double s, height_mm;
    Point2 operator()(double x, double y) const { return {x * s, (height_mm - y) * s}; }
    Point2 operator()(const Point3& p) const { return (*this)(p.x, p.y); }
};

std::uint64_t bezier_pieces(const Point3& p, const Command& c, double s) {
    auto dist = [](const Point3& a, const Point3& b) { return std::hypot(a.x - b.x, a.y - b.y); };
    const double estimate =
        (0.5 * (dist(c.control1(), p) + dist(c.end, c.control2())) + dist(c.end, p)) * s;
    return bounded_count(estimate, 2, k_max_curve_pieces);
}

// Calls piece(point) for the end of every piece of the command's curve after the start `p`, in mm; the
// last piece ends at the command's end exactly, so consecutive curves and lines chain without a gap.
template <class F>
void for_each_curve_point(const Point3& p, const Command& c, double s, F&& piece) {
    if (c.is_arc()) {
        const geo::shape::arc::ArcSampler arc(p, c.end, c.center_offset(), c.normal(), 1.0 / s, k_max_curve_pieces);
        const std::uint64_t n = arc.single() ? 1 : arc.count();
        for (std::uint64_t i = 1; i < n; ++i) {
            const Point3 q = arc.point(i);
            piece(q.x, q.y);
        }
    } else {
        const std::uint64_t n = bezier_pieces(p, c, s);
        const Point3 &c1 = c.control1(), &c2 = c.control2(), &e = c.end;
        for (std::uint64_t i = 1; i < n; ++i) {
            const double t = static_cast<double>(i) / static_cast<double>(n), mt = 1 - t;
            const double w0 = mt * mt * mt, w1 = 3 * mt * mt * t, w2 = 3 * mt * t * t, w3 = t * t * t;
            piece(w0 * p.x + w1 * c1.x + w2 * c2.x + w3 * e.x, w0 * p.y + w1 * c1.y + w2 * c2.y + w3 * e.y);
        }
    }
    piece(c.end.x, c.end.y);
}

class EdgeList {
public:
    EdgeList(PixelMap map, std::size_t rows) : map_(map), last_centre_(static_cast<double>(rows) - 0.5) {}

    // A straight edge: dropped under half a pixel of height.
    void line(Point2 a_mm, Point2 b_mm) {
        const Point2 a = map_(a_mm.x, a_mm.y), b = map_(b_mm.x, b_mm.y);
        if (std::abs(b.y - a.y) < 0.5) return;
        add(a, b);
    }
    // A piece of a flattened curve: dropped only when flat in y, so that the many short pieces of a curve
    // all count and the even-odd pairing holds.
    void piece(Point2 a, Point2 b) {
        if (a.y == b.y) return;
        add(a, b);
    }
    std::vector<Edge>& edges() { return edges_; }

private:
    void add(Point2 a, Point2 b) {
        // An edge with a NaN end can never be active; one that spans no row centre never crosses a row.
        if (std::isnan(a.y) || std::isnan(b.y)) return;
        const Point2& top = a.y < b.y ? a : b;
        const Point2& bottom = a.y < b.y ? b : a;
        if (!(bottom.y > 0.5) || top.y > last_centre_) return;
        edges_.push_back({top.y, bottom.y, top.x, (b.x - a.x) / (b.y - a.y)});
    }

    PixelMap map_;
    double last_centre_;
    std::vector<Edge> edges_;
};

void collect_edges(const geo::Geometry& fills, PixelMap map, double s, EdgeList& out) {
    Point3 p{}, start{};
    bool open = false, after_curve = false;
    auto close = [&] {
        if (!open) return;
        // A curve that returns to the start up to rounding leaves a gap of a few ulps, which a row centre
        // can fall into (a circle centred on a row): after a curve the closing edge is one more piece.
        if (after_curve)
            out.piece(map(p), map(start));
        else if (std::abs(p.x - start.x) > 1e-9 || std::abs(p.y - start.y) > 1e-9)
            out.line({p.x, p.y}, {start.x, start.y});
    };
    for (const Command& c : fills.commands) {
        if (c.is_move()) {
            close();
            start = p = c.end;
            open = true;
            after_curve = false;
            continue;
        }
        if (!open) continue;
        after_curve = c.kind != Command::Kind::Line;
        if (!after_curve) {
            out.line({p.x, p.y}, {c.end.x, c.end.y});
        } else {
            Point2 prev = map(p);
            for_each_curve_point(p, c, s, [&](double x, double y) {
                const Point2 q = map(x, y);
                out.piece(prev, q);
                prev = q;
            });
        }
        p = c.end;
    }
    close();
}

void put_pixels(std::uint8_t* row, std::size_t from, std::size_t to, const Colour& colour) {
    for (std::size_t i = from; i <= to; ++i) std::memcpy(row + 4 * i, colour.data(), 4);
}

// The bitmap being drawn: bytes and pixel size.
struct RenderTarget {
    std::span<std::uint8_t> pixels;
    std::size_t height, width;
};

void render_fills(const geo::Geometry& fills, PixelMap map, double s, const Colour& colour, RenderTarget& image) {
    EdgeList list(map, image.height);
    collect_edges(fills, map, s, list);
    std::vector<Edge>& edges = list.edges();
    if (edges.empty()) return;
    // Rows are visited top-down; an edge is active for the row centres y_top <= yc < y_bottom, so a list
    // of active edges, entered in order of y_top and left at y_bottom, sees exactly the crossing edges.
    std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.y_top < b.y_top; });
    std::vector<Edge> active;
    std::vector<double> xs;
    const double right = static_cast<double>(image.width - 1);
    std::size_t next = 0;
    for (std::size_t j = 0; j < image.height; ++j) {
        const double yc = static_cast<double>(j) + 0.5;
        while (next < edges.size() && edges[next].y_top <= yc) active.push_back(edges[next++]);
        std::erase_if(active, [yc](const Edge& e) { return !(yc < e.y_bottom); });
        if (active.empty() && next == edges.size()) break;
        if (active.size() < 2) continue;
        xs.clear();
        for (const Edge& e : active) {
            const double x = (yc - e.y_top) * e.slope + e.x_top;
            if (std::isfinite(x)) xs.push_back(x);
        }
        if (xs.size() < 2) continue;
        std::sort(xs.begin(), xs.end());
        std::uint8_t* row = image.pixels.data() + j * image.width * 4;
        for (std::size_t k = 0; k + 1 < xs.size(); k += 2) {
            const double a = xs[k], b = xs[k + 1];
            if (b < 0 || a > right) continue;
            const double lo = std::ceil(std::max(a, 0.0)), hi = std::floor(std::min(b, right));
            if (lo > hi) continue;
            put_pixels(row, static_cast<std::size_t>(lo), static_cast<std::size_t>(hi), colour);
        }
    }
}

void render_strokes(const geo::Geometry& strokes, PixelMap map, double s, const Colour& colour,
                    RenderTarget& image) {
    const std::span<std::uint8_t> buffer = image.pixels;
    auto draw = [&](Point2 a, Point2 b) {
        wu_line::draw_line_aa(buffer, image.width, image.height, colour, a.x, a.y, b.x, b.y);
    };
    Point3 p{};
    bool set = false;
    for (const Command& c : strokes.commands) {
        if (set && !c.is_move()) {
            if (c.kind == Command::Kind::Line) {
                draw(map(p), map(c.end));
            } else {
                Point2 prev = map(p);
                for_each_curve_point(p, c, s, [&](double x, double y) {
                    const Point2 q = map(x, y);
                    draw(prev, q);
                    prev = q;
                });
            }
        }
        p = c.end;
        set = true;
    }
}

}  // namespace

std::optional<std::size_t> BitmapSize::bytes() const {
    const std::optional<std::size_t> pixels = checked_mul(width, height);
    const std::optional<std::size_t> n = pixels ? checked_mul(*pixels, 4) : std::nullopt;
    if (!n || *n > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) return std::nullopt;
    return n;
}

BitmapSize bitmap_size(double dpi, double width_mm, double height_mm) {
    const double s = dpi / 25.4;
    const auto width = saturating_cast<std::size_t>(std::ceil(width_mm * s));
    const auto height = saturating_cast<std::size_t>(std::ceil(height_mm * s));
    if (width == 0 || height == 0) return {};
    return {height, width};
}

void render_into(std::span<std::uint8_t> pixels, BitmapSize size, const geo::Geometry& strokes,
                 const geo::Geometry& fills, const RenderStyle& style, double height_mm) {
    RenderTarget image{pixels, size.height, size.width};
    const Colour background = colour_bytes(style.background);
    if (std::all_of(background.begin(), background.end(), [&](std::uint8_t b) { return b == background[0]; }))
        std::memset(pixels.data(), background[0], pixels.size());
    else
        for (std::size_t j = 0; j < size.height; ++j)
            put_pixels(pixels.data() + j * size.width * 4, 0, size.width - 1, background);
    const double s = style.dpi / 25.4;
    const PixelMap map{s, height_mm};
    if (!fills.commands.empty()) render_fills(fills, map, s, colour_bytes(style.fill), image);
    render_strokes(strokes, map, s, colour_bytes(style.stroke), image);
}

RenderedImage geometry_to_image(const geo::Geometry& strokes, const geo::Geometry& fills, const RenderStyle& style,
                                double width_mm, double height_mm) {
    const BitmapSize size = bitmap_size(style.dpi, width_mm, height_mm);
    RenderedImage image;
    if (size.width == 0) return image;
    const std::optional<std::size_t> bytes = size.bytes();
    if (!bytes) throw std::bad_alloc();
    image.pixels.resize(*bytes);
    image.width = size.width;
    image.height = size.height;
    render_into(image.pixels, size, strokes, fills, style, height_mm);
    return image;
}

}  // namespace kelvane::image::render
