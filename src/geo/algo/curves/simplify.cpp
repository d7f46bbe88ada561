#include "geo/algo/curves/simplify.hpp"

#include <cstdint>
#include <utility>

namespace kelvane::geo::algo::curves {
namespace {

using Span = std::pair<std::size_t, std::size_t>;

Point2 xy_of(const Point2& p) { return p; }
Point2 xy_of(const Point3& p) { return {p.x, p.y}; }
Point2 xy_of(const Command& c) { return {c.end.x, c.end.y}; }

// Marks the interior items of (first, last) that the algorithm keeps.  `pinned(k)` items are kept
// without being measured and never split a span.  `stack` is the caller's, reused between spans.
template <class Item, class Pinned>
void mark_span(std::span<const Item> items, std::size_t first, std::size_t last, double tol_sq,
               std::vector<std::uint8_t>& keep, std::vector<Span>& stack, Pinned pinned) {
    stack.clear();
    stack.emplace_back(first, last);
    while (!stack.empty()) {
        const auto [a, b] = stack.back();
        stack.pop_back();
        if (b - a <= 1) continue;
        const Point2 A = xy_of(items[a]), B = xy_of(items[b]);
        const double bx = B.x - A.x, by = B.y - A.y;
        const double c = bx * bx + by * by;
        double best = 0.0;
        std::size_t far = a;
        // One loop per case, so the distance rule is not re-decided for every item.
        if (c < 1e-12) {
            for (std::size_t k = a + 1; k < b; ++k) {
                if (pinned(k)) {
                    keep[k] = 1;
                    continue;
                }
                const Point2 P = xy_of(items[k]);
                const double px = P.x - A.x, py = P.y - A.y;
                const double d = px * px + py * py;
                if (d > best) {
                    best = d;
                    far = k;
                }
            }
        } else {
            for (std::size_t k = a + 1; k < b; ++k) {
                if (pinned(k)) {
                    keep[k] = 1;
                    continue;
                }
                const Point2 P = xy_of(items[k]);
                const double cr = (P.x - A.x) * by - (P.y - A.y) * bx;
                const double d = cr * cr / c;
                if (d > best) {
                    best = d;
                    far = k;
                }
            }
        }
        if (far != a && best > tol_sq) {
            keep[far] = 1;
            stack.emplace_back(a, far);
            stack.emplace_back(far, b);
        }
    }
}

template <class Item>
std::vector<Item> kept(std::span<const Item> items, const std::vector<std::uint8_t>& keep) {
    std::size_t n = 0;
    for (std::uint8_t k : keep) n += k;
    std::vector<Item> out;
    out.reserve(n);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (keep[i]) out.push_back(items[i]);
    return out;
}

template <class Item>
std::vector<Item> simplify_points(std::span<const Item> items, double tolerance) {
    const std::size_t n = items.size();
    if (n <= 2) return {items.begin(), items.end()};
    std::vector<std::uint8_t> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    std::vector<Span> stack;
    mark_span(items, 0, n - 1, tolerance * tolerance, keep, stack, [](std::size_t) { return false; });
    return kept(items, keep);
}

}  // namespace

std::vector<Point2> simplify_polyline(std::span<const Point2> points, double tolerance) {
    return simplify_points(points, tolerance);
}

std::vector<Point3> simplify_polyline_3d(std::span<const Point3> points, double tolerance) {
    return simplify_points(points, tolerance);
}

std::vector<Command> simplify_data(std::span<const Command> commands, double tolerance) {
    const std::size_t n = commands.size();
    if (n <= 2) return {commands.begin(), commands.end()};
    std::vector<std::uint8_t> keep(n, 0);
    keep[0] = keep[n - 1] = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (commands[i].is_arc() || commands[i].is_bezier()) {
            keep[i] = 1;
            if (i > 0) keep[i - 1] = 1;
        }
    }
    // The anchors so far split the list into stretches, each simplified on its own; marks made inside a
    // stretch lie strictly between its ends, so the walk sees only the anchors.
    const double tol_sq = tolerance * tolerance;
    auto pinned = [&](std::size_t k) { return commands[k].is_move(); };
    std::vector<Span> stack;
    std::size_t a = 0;
    for (std::size_t b = 1; b < n; ++b) {
        if (!keep[b]) continue;
        if (b - a > 1) mark_span(commands, a, b, tol_sq, keep, stack, pinned);
        a = b;
    }
    return kept(commands, keep);
}

}  // namespace kelvane::geo::algo::curves
