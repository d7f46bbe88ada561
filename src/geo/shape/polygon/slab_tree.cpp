#include "geo/shape/polygon/slab_tree.hpp"

#include <algorithm>
#include <bit>
#include <initializer_list>
#include <cmath>
#include <limits>
#include <tuple>

#include "geo/shape/polygon/point_in_polygon.hpp"

namespace kelvane::geo::shape::polygon {

namespace {

// Calls f for the nodes of a tree of `leaves` leaves whose leaf ranges together make [a, b).
template <class F>
void for_cover(std::size_t leaves, std::size_t a, std::size_t b, F&& f) {
    for (std::size_t l = a + leaves, r = b + leaves; l < r; l >>= 1, r >>= 1) {
        if (l & 1) f(l++);
        if (r & 1) f(--r);
    }
}

}  // namespace

SlabTree::SlabTree(std::span<const Point2> ring) {
    const std::size_t m = ring.size();
    if (m < 3) return;
    auto start_of = [&](std::size_t k) { return ring[k == 0 ? m - 1 : k - 1]; };
    box_ = {ring[0].x, ring[0].y, ring[0].x, ring[0].y};
    // The vertices in ascending y: the distinct y, and each vertex's place among them (where lower_bound
    // would find its y), in one sort.
    std::vector<std::uint32_t> order(m);
    for (std::size_t k = 0; k < m; ++k) {
        const Point2& p = ring[k];
        order[k] = static_cast<std::uint32_t>(k);
        box_ = {std::min(box_.x_min, p.x), std::min(box_.y_min, p.y), std::max(box_.x_max, p.x), std::max(box_.y_max, p.y)};
    }
    std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ring[a].y < ring[b].y; });
    std::vector<std::uint32_t> rank(m);
    ys_.reserve(m);
    for (const std::uint32_t k : order) {
        if (ys_.empty() || ys_.back() < ring[k].y) ys_.push_back(ring[k].y);
        rank[k] = static_cast<std::uint32_t>(ys_.size() - 1);
    }
    auto rank_of_start = [&](std::size_t k) { return rank[k == 0 ? m - 1 : k - 1]; };

    // Every edge by its upper y, for the on-edge test of a query at that y (the ray test passes over it).
    std::vector<std::uint32_t> top(m);
    top_start_.assign(ys_.size() + 1, 0);
    for (std::size_t k = 0; k < m; ++k) {
        top[k] = std::max(rank_of_start(k), rank[k]);
        ++top_start_[top[k] + 1];
    }
    for (std::size_t j = 0; j < ys_.size(); ++j) top_start_[j + 1] += top_start_[j];
    tops_.resize(m);
    {
        std::vector<std::uint32_t> next(top_start_.begin(), top_start_.end() - 1);
        for (std::size_t k = 0; k < m; ++k)
            tops_[next[top[k]]++] = {std::min(start_of(k).x, ring[k].x), std::max(start_of(k).x, ring[k].x),
                                     static_cast<std::uint32_t>(k)};
    }
    // Each entry's prefix_x_max holds its own x_max until the running maximum replaces it.
    for (std::size_t j = 0; j < ys_.size(); ++j) {
        const auto b = tops_.begin() + top_start_[j], e = tops_.begin() + top_start_[j + 1];
        std::sort(b, e, [](const Top& l, const Top& r) { return std::tie(l.x_min, l.edge) < std::tie(r.x_min, r.edge); });
        double reach = -std::numeric_limits<double>::infinity();
        for (auto t = b; t != e; ++t) t->prefix_x_max = reach = std::max(reach, t->prefix_x_max);
    }

    const std::size_t slabs = ys_.size() - 1;
    if (slabs == 0) return;  // a flat ring: no edge crosses a horizontal ray
    leaves_ = std::bit_ceil(slabs);
    node_start_.assign(2 * leaves_ + 1, 0);
    nodes_.assign(2 * leaves_, Node{});
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans(m);
    for (std::size_t k = 0; k < m; ++k) {
        const std::uint32_t a = rank_of_start(k), b = rank[k];
        spans[k] = {std::min(a, b), std::max(a, b)};
        for_cover(leaves_, spans[k].first, spans[k].second, [&](std::size_t v) { ++node_start_[v + 1]; });
    }
    for (std::size_t v = 0; v < 2 * leaves_; ++v) node_start_[v + 1] += node_start_[v];
    entries_.resize(node_start_[2 * leaves_]);
    std::vector<std::uint32_t> next(node_start_.begin(), node_start_.end() - 1);
    const int depth = std::countr_zero(leaves_);
    for (std::size_t v = 1; v < 2 * leaves_; ++v) {
        const int h = depth - (std::bit_width(v) - 1);
        const std::size_t first = (v << h) - leaves_, last = std::min(((v + 1) << h) - leaves_, slabs);
        if (first < slabs) nodes_[v].y0 = ys_[first], nodes_[v].y1 = ys_[last];
    }
    for (std::size_t k = 0; k < m; ++k) {
        const Point2 p = start_of(k), r = ring[k];
        for_cover(leaves_, spans[k].first, spans[k].second, [&](std::size_t v) {
            entries_[next[v]++] = {edge_x_at(p, r, nodes_[v].y0), edge_x_at(p, r, nodes_[v].y1), static_cast<std::uint32_t>(k)};
        });
    }
    constexpr double inf = std::numeric_limits<double>::infinity();
    // A generous multiple of the unit roundoff: the ray test's x lies within 8 of them (times the
    // coordinates' size) of the exact crossing, the interpolation between the band's ends within 6.
    constexpr double rounding = 32.0 * std::numeric_limits<double>::epsilon();
    for (std::size_t v = 1; v < 2 * leaves_; ++v) {
        const auto b = entries_.begin() + node_start_[v], e = entries_.begin() + node_start_[v + 1];
        if (b == e) continue;
        std::sort(b, e, [](const Entry& l, const Entry& r) {
            return std::tuple(l.a + l.b, l.a, l.b, l.edge) < std::tuple(r.a + r.b, r.a, r.b, r.edge);
        });
        // The worst inversion at either end, the worst rounding, the widest on-edge reach.
        double top_a = -inf, top_b = -inf, inversion = 0.0, round_max = 0.0, reach = 0.0;
        for (auto t = b; t != e; ++t) {
            inversion = std::max({inversion, top_a - t->a, top_b - t->b});
            top_a = std::max(top_a, t->a);
            top_b = std::max(top_b, t->b);
            const Point2 p = start_of(t->edge), r = ring[t->edge];
            const double round = rounding * (std::abs(t->a) + std::abs(t->b) + std::abs(r.x - p.x) + std::abs(p.x) + std::abs(r.x));
            // On the edge: |cross| < tolerance puts the query within tolerance / |dy| (and the cross's
            // rounding) of the exact crossing's x; twice that.
            const double on_edge = 2.0 * k_area_tolerance / std::abs(r.y - p.y) + round;
            round_max = std::max(round_max, round);
            reach = std::max(reach, 2.0 * round + on_edge);
        }
        Node& node = nodes_[v];
        node.slack = inversion * (1.0 + 1e-9) + 2.0 * round_max;
        node.reach = reach;
        if (!std::isfinite(node.slack) || !std::isfinite(node.reach) || !std::isfinite(node.y1 - node.y0))
            node.reach = inf;
    }
}

bool SlabTree::contains(std::span<const Point2> ring, Point2 q, std::size_t* tested) const {
    const std::size_t m = ring.size();
    if (m < 3 || ys_.empty()) return is_point_in_polygon(ring, q.x, q.y);
    if (!(q.x >= box_.x_min && q.x <= box_.x_max && q.y >= box_.y_min && q.y <= box_.y_max)) return false;
    const double x = q.x, y = q.y;
    const auto above = std::upper_bound(ys_.begin(), ys_.end(), y);
    if (above == ys_.begin()) return false;
    const std::size_t j = static_cast<std::size_t>(above - ys_.begin()) - 1;
    std::size_t count = 0;
    auto edge = [&](std::uint32_t k) { return std::pair{ring[k == 0 ? m - 1 : k - 1], ring[k]}; };
    bool found_on_edge = false;
    if (ys_[j] == y) {
        // Edges whose upper y is the query's: on the edge or nothing.
        const Top* b = tops_.data() + top_start_[j];
        const Top* e = tops_.data() + top_start_[j + 1];
        const Top* i = std::upper_bound(b, e, x, [](double v, const Top& t) { return v < t.x_min; });
        while (i != b && (i - 1)->prefix_x_max >= x) {
            --i;
            ++count;
            const auto [p, r] = edge(i->edge);
            if (is_point_on_edge(p, r, x, y)) {
                found_on_edge = true;
                break;
            }
        }
    }
    bool inside = false;
    auto test = [&](std::uint32_t k) {
        ++count;
        const auto [p, r] = edge(k);
        if (is_point_on_edge(p, r, x, y)) return true;
        if ((p.y > y) != (r.y > y) && edge_x_at(p, r, y) > x) inside = !inside;
        return false;
    };
    for (std::size_t v = leaves_ + j; !found_on_edge && j + 1 < ys_.size() && v >= 1; v >>= 1) {
        const Entry* b = entries_.data() + node_start_[v];
        const std::size_t n = node_start_[v + 1] - node_start_[v];
        if (n == 0) continue;
        const Node& node = nodes_[v];
        if (!std::isfinite(node.reach)) {
            for (std::size_t i = 0; i < n && !found_on_edge; ++i) found_on_edge = test(b[i].edge);
            continue;
        }
        const double s = (y - node.y0) / (node.y1 - node.y0);
        auto at = [&](std::size_t i) { return b[i].a + (b[i].b - b[i].a) * s; };
        // The first entry of the bisection whose x is right of the query's, the one before it not.
        std::size_t k = 0, len = n;
        while (len > 0) {
            const std::size_t half = len / 2;
            if (at(k + half) > x) {
                len = half;
            } else {
                k += half + 1;
                len -= half + 1;
            }
        }
        // Entries further left than the slack and the reach neither cross the ray nor hold the query;
        // entries further right cross it.
        const double margin = node.slack + node.reach;
        for (std::size_t i = k; i-- > 0 && !found_on_edge;) {
            if (at(i) < x - margin) break;
            found_on_edge = test(b[i].edge);
        }
        for (std::size_t i = k; i < n && !found_on_edge; ++i) {
            if (at(i) > x + margin) {
                if ((n - i) & 1) inside = !inside;
                break;
            }
            found_on_edge = test(b[i].edge);
        }
    }
    if (tested) *tested += count;
    return found_on_edge || inside;
}

}  // namespace kelvane::geo::shape::polygon
