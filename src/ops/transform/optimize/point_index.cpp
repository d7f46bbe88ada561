// The point index of travel optimisation.
#include <algorithm>
#include <array>
#include <bit>
#include <limits>

#include "ops/transform/optimize/detail.hpp"

namespace kelvane::ops::transform::optimize_detail {
namespace {

constexpr std::size_t k_leaf = 32;  // a leaf's points are the bits of one 32-bit word
// The tree's depth: 32 levels of key bits, then halvings of a run of equal keys.
constexpr std::size_t k_max_depth = 32 + sizeof(std::size_t) * 8;

// The 16 bits of v spread to the even bits of a 32-bit word.
std::uint32_t spread(std::uint32_t v) {
    v = (v | (v << 8)) & 0x00FF00FFu;
    v = (v | (v << 4)) & 0x0F0F0F0Fu;
    v = (v | (v << 2)) & 0x33333333u;
    v = (v | (v << 1)) & 0x55555555u;
    return v;
}

// The even bits of k gathered into 16 bits: spread's inverse.
std::uint16_t gather(std::uint32_t k) {
    k &= 0x55555555u;
    k = (k | (k >> 1)) & 0x33333333u;
    k = (k | (k >> 2)) & 0x0F0F0F0Fu;
    k = (k | (k >> 4)) & 0x00FF00FFu;
    k = (k | (k >> 8)) & 0x0000FFFFu;
    return static_cast<std::uint16_t>(k);
}

// A coordinate's 16-bit cell along an axis from lo spanning 2 * half: halves, so that no difference of
// finite values overflows; anything outside (or not a number) lands in the first or last cell, the far
// end too.
std::uint32_t cell(double v, double lo, double half) {
    if (!(half > 0)) return 0;
    const double c = (v * 0.5 - lo * 0.5) / half * 32768.0;
    if (!(c >= 0)) return 0;
    return c < 65535.0 ? static_cast<std::uint32_t>(c) : 65535u;
}

// The larger of two numbers (neither is NaN), without a branch.
inline double max_of(double a, double b) { return a > b ? a : b; }

}  // namespace

PointIndex::PointIndex(std::span<const geo::Point2> points, bool twins) {
    const std::size_t n = points.size();
    twins_ = twins && n <= std::numeric_limits<std::uint32_t>::max();
    dead_.assign(n / 64 + 1, 0);
    if (n == 0) return;
    double x0 = points[0].x, y0 = points[0].y, x1 = x0, y1 = y0;
    for (const geo::Point2& p : points) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    const double hx = x1 * 0.5 - x0 * 0.5, hy = y1 * 0.5 - y0 * 0.5;
    key_x0_ = x0, key_y0_ = y0, key_hx_ = hx, key_hy_ = hy;
    // The list positions sorted by key: a stable radix sort of three 11-bit digits.
    std::vector<std::uint32_t> key, key_out;
    std::vector<std::size_t> id, id_out;
    key.resize(n), key_out.resize(n), id.resize(n), id_out.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        key[i] = spread(cell(points[i].x, x0, hx)) | (spread(cell(points[i].y, y0, hy)) << 1);
        id[i] = i;
    }
    if (n > k_leaf) {
        for (int shift = 0; shift < 32; shift += 11) {
            std::array<std::size_t, 2049> count{};
            for (std::size_t i = 0; i < n; ++i) ++count[((key[i] >> shift) & 2047u) + 1];
            for (std::size_t d = 1; d < count.size(); ++d) count[d] += count[d - 1];
            for (std::size_t i = 0; i < n; ++i) {
                const std::size_t to = count[(key[i] >> shift) & 2047u]++;
                key_out[to] = key[i];
                id_out[to] = id[i];
            }
            key.swap(key_out);
            id.swap(id_out);
        }
    }
    items_.reserve(n);
    for (std::size_t t = 0; t < n; ++t) items_.push_back({points[id[t]].x, points[id[t]].y, id[t], 0, 0});
    keys_ = std::move(key);
    // About one leaf per 20 points where they spread evenly (clusters may need more: the arrays grow).
    inner_.reserve(n / 16 + 1);
    leaves_.reserve(n / 16 + 1);
    root_ = build(0, n, 31, gone, root_box_);
    keys_ = {};
    if (!twins_) return;
    // Each point learns where its twin lies: tree positions by list position (in the spare `id_out`), the
    // leaf by tree position (in the spare `key_out`).
    id_out.resize(n);
    for (std::size_t t = 0; t < n; ++t) id_out[id[t]] = t;
    std::vector<std::uint32_t>& leaf_at = key_out;
    leaf_at.resize(n);
    for (std::size_t l = 0; l < leaves_.size(); ++l) {
        const Leaf& leaf = leaves_[l];
        for (std::uint32_t m = leaf.present; m; m &= m - 1)
            leaf_at[leaf.lo + static_cast<std::size_t>(std::countr_zero(m))] = static_cast<std::uint32_t>(l);
    }
    for (Item& item : items_) {
        const std::size_t twin = item.id ^ 1;
        if (twin >= n) continue;  // an odd last point has none: it is never asked for
        item.twin_at = static_cast<std::uint32_t>(id_out[twin]);
        item.twin_leaf = leaf_at[id_out[twin]];
    }
}

PointIndex::PointIndex(const std::vector<SegmentPoint>& points, bool twins)
    : PointIndex(
          [&] {
              std::vector<geo::Point2> at;
              at.reserve(points.size());
              for (const SegmentPoint& p : points) at.push_back(p.position);
              return at;
          }(),
          twins) {}

// The node over tree positions [lo, hi) and, below it, its children: at most 32 levels of key bits and,
// within a run of equal keys, about log2 of its length / 32 more.  Nodes are numbered in depth-first
// order, a parent before its children.
std::size_t PointIndex::build(std::size_t lo, std::size_t hi, int bit, std::size_t up, double box[4]) {
    if (hi - lo <= k_leaf) {
        const std::size_t self = leaves_.size();
        Leaf leaf{lo, up, 0, {}};
        key_cell(lo, hi, bit >= -1, leaf.cell);
        std::size_t first = gone;
        double x0 = items_[lo].x, y0 = items_[lo].y, x1 = x0, y1 = y0;
        for (std::size_t t = lo; t < hi; ++t) {
            x0 = std::min(x0, items_[t].x), y0 = std::min(y0, items_[t].y);
            x1 = std::max(x1, items_[t].x), y1 = std::max(y1, items_[t].y);
            first = std::min(first, items_[t].id);
            leaf.present |= std::uint32_t{1} << (t - lo);
        }
        leaves_.push_back(leaf);
        box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
        if (up == gone) root_first_ = first;
        else inner_[up >> 1].first[up & 1] = first;
        return self | leaf_bit;
    }
    const bool exact = bit >= -1;  // no run of equal keys cut on the way here
    // The highest bit at which the keys differ splits them; equal keys split in the middle.
    std::size_t mid = lo + (hi - lo) / 2;
    for (; bit >= 0; --bit) {
        const std::uint32_t mask = std::uint32_t{1} << bit;
        if ((keys_[lo] & mask) == (keys_[hi - 1] & mask)) continue;
        // The keys agree above `bit`: those without it come first.
        mid = static_cast<std::size_t>(
            std::partition_point(keys_.begin() + static_cast<std::ptrdiff_t>(lo), keys_.begin() + static_cast<std::ptrdiff_t>(hi),
                                 [mask](std::uint32_t k) { return (k & mask) == 0; }) -
            keys_.begin());
        break;
    }
    const std::size_t self = inner_.size();
    inner_.emplace_back();
    inner_[self].up = up;
    key_cell(lo, hi, exact, inner_[self].cell);
    double left[4], right[4];
    const std::size_t l = build(lo, mid, bit - 1, 2 * self, left);
    const std::size_t r = build(mid, hi, bit - 1, 2 * self + 1, right);
    Inner& node = inner_[self];
    node.child[0] = l, node.child[1] = r;
    node.x0[0] = left[0], node.y0[0] = left[1], node.x1[0] = left[2], node.y1[0] = left[3];
    node.x0[1] = right[0], node.y0[1] = right[1], node.x1[1] = right[2], node.y1[1] = right[3];
    box[0] = std::min(left[0], right[0]), box[1] = std::min(left[1], right[1]);
    box[2] = std::max(left[2], right[2]), box[3] = std::max(left[3], right[3]);
    const std::size_t first = std::min(node.first[0], node.first[1]);
    if (up == gone) root_first_ = first;
    else inner_[up >> 1].first[up & 1] = first;
    return self;
}

void PointIndex::set_first(std::size_t up, std::size_t first) {
    while (up != gone) {
        Inner& p = inner_[up >> 1];
        const std::size_t before = std::min(p.first[0], p.first[1]);
        p.first[up & 1] = first;
        first = std::min(p.first[0], p.first[1]);
        if (first == before) return;
        up = p.up;
    }
    root_first_ = first;
}

void PointIndex::unlink(std::size_t t, std::size_t leaf) {
    Leaf& l = leaves_[leaf];
    l.present &= ~(std::uint32_t{1} << (t - l.lo));
    if (found_at_ == t) found_id_ = gone;
    if (items_[t].id != first_under(l.up)) return;
    // It was the leaf's lowest: the new lowest goes up as far as it changes a node's.
    std::size_t first = gone;
    for (std::uint32_t m = l.present; m; m &= m - 1) first = std::min(first, items_[l.lo + static_cast<std::size_t>(std::countr_zero(m))].id);
    set_first(l.up, first);
}

void PointIndex::key_cell(std::size_t lo, std::size_t hi, bool exact, std::uint16_t cell[4]) const {
    if (lo == 0 && hi == items_.size()) {
        cell[0] = cell[1] = 0, cell[2] = cell[3] = 65535;  // the root: every point (keys may be unsorted)
    } else if (!exact) {
        cell[0] = 1, cell[1] = cell[2] = cell[3] = 0;
    } else {
        // Reached by key bits alone: the node holds every key sharing its points' common prefix.
        const std::uint32_t k = keys_[lo], differ = k ^ keys_[hi - 1];
        const std::uint32_t low = differ ? ~std::uint32_t{0} >> std::countl_zero(differ) : 0;
        const std::uint32_t k0 = k & ~low, k1 = k | low;
        cell[0] = gather(k0), cell[1] = gather(k0 >> 1), cell[2] = gather(k1), cell[3] = gather(k1 >> 1);
    }
}

bool PointIndex::holds_disc(const std::uint16_t cell_of[4], geo::Point2 q, double d) const {
    const std::uint16_t* leaf_cell = cell_of;
    if (leaf_cell[0] > leaf_cell[2] || !(d < std::numeric_limits<double>::infinity())) return false;
    // A measured squared distance of at most d puts the point within r of q along each axis: the
    // measure rounds each step by at most half an ulp (four steps: a margin of 2^-40 covers them),
    // unless a difference below 2^-511 squares into the subnormal range, which the floor covers.
    const double r = std::max(std::sqrt(d) * (1 + 0x1p-40), 0x1p-511);
    // The interval's ends widened by 2^-50 of their size, eight times what rounding them can move them
    // (the floor keeps the widening off the subnormal range); cell() only grows with its argument.
    const double rx = r + (std::fabs(q.x) + r) * 0x1p-50, ry = r + (std::fabs(q.y) + r) * 0x1p-50;
    const double xl = q.x - rx, xh = q.x + rx, yl = q.y - ry, yh = q.y + ry;
    return cell(xl, key_x0_, key_hx_) >= leaf_cell[0] && cell(xh, key_x0_, key_hx_) <= leaf_cell[2] &&
           cell(yl, key_y0_, key_hy_) >= leaf_cell[1] && cell(yh, key_y0_, key_hy_) <= leaf_cell[3];
}

std::optional<std::size_t> PointIndex::search(geo::Point2 q, std::size_t seed) {
    found_id_ = gone;
    last_id_ = gone;
    if (root_first_ == gone) return std::nullopt;
    // No greater than the squared distance from q to any point of the box as computed below: the
    // rounded differences and their squares only grow with the true ones.
    const auto box_distance_sq = [q](double x0, double y0, double x1, double y1) {
        const double dx = max_of(max_of(x0 - q.x, q.x - x1), 0.0);
        const double dy = max_of(max_of(y0 - q.y, q.y - y1), 0.0);
        return dx * dx + dy * dy;
    };
    // No point yet: an id above every id and an infinite distance, which the first point measured
    // beats or, overflowing to infinity itself, ties with a lower id.
    std::size_t best = gone, best_at = 0, best_leaf = 0;
    double best_d = std::numeric_limits<double>::infinity();
    // The removed points met, to take out of their leaves after the search (any beyond these stay for a
    // later one).  A leaf is scanned once in a search, so none is met twice.
    struct Drop {
        std::size_t at, leaf;
    };
    std::array<Drop, 8> drop;
    std::size_t dropped = 0;
    const auto scan = [&](std::size_t leaf) {
        const Leaf& l = leaves_[leaf];
        for (std::uint32_t m = l.present; m; m &= m - 1) {
            const std::size_t t = l.lo + static_cast<std::size_t>(std::countr_zero(m));
            const Item& p = items_[t];
            const double dx = p.x - q.x, dy = p.y - q.y;
            const double dt = dx * dx + dy * dy;
            if (dt < best_d || (dt == best_d && p.id < best)) {
                // A point marked removed is passed over, and leaves its leaf once the search ends.
                if (dead(p.id)) {
                    if (dropped < drop.size()) drop[dropped++] = {t, leaf};
                    continue;
                }
                best = p.id;
                best_d = dt;
                best_at = t;
                best_leaf = leaf;
                if (twins_) {
                    // The next search likely starts at this point's twin: fetch it meanwhile.
                    __builtin_prefetch(&items_[p.twin_at]);
                    __builtin_prefetch(&leaves_[p.twin_leaf]);
                }
            }
        }
    };
    // The search starts at the root, or from the seed leaf at the lowest node whose cell holds every
    // point as near as the best one of the leaf (none when the leaf does).
    std::size_t start = root_, start_first = root_first_;
    double start_d = box_distance_sq(root_box_[0], root_box_[1], root_box_[2], root_box_[3]);
    if (seed != gone) {
        scan(seed);
        if (holds_disc(leaves_[seed].cell, q, best_d)) {
            start = gone;
        } else {
            for (std::size_t up = leaves_[seed].up; up != gone; up = inner_[up >> 1].up) {
                const Inner& node = inner_[up >> 1];
                if (!holds_disc(node.cell, q, best_d)) continue;
                start = up >> 1, start_first = first_under(node.up), start_d = 0;
                break;
            }
        }
    }
    // A node is entered unless it lies strictly farther than the best point so far, or as far with
    // nothing listed before the best point: one at the same distance may hold an earlier one.
    const auto beaten = [&](double d, std::size_t first) { return d > best_d || (d == best_d && first >= best); };
    // Nodes to visit: depth-first, each level leaves at most one sibling waiting.
    std::array<Pending, k_max_depth + 2> stack;
    std::size_t top = 0;
    if (start != gone) stack[top++] = {start, start_d, start_first};
    while (top) {
        const Pending e = stack[--top];
        if (beaten(e.d, e.first)) continue;
        if (e.ref & leaf_bit) {
            const std::size_t leaf = e.ref & ~leaf_bit;
            if (leaf != seed) scan(leaf);
            continue;
        }
        // The nearer child is searched first: pushed last.
        const Inner& node = inner_[e.ref];
        const auto distance = [&](int side) {
            return node.first[side] == gone ? -1.0
                                            : box_distance_sq(node.x0[side], node.y0[side], node.x1[side], node.y1[side]);
        };
        const double da = distance(0), db = distance(1);
        const auto push = [&](int side, double dc) {
            if (dc >= 0 && !beaten(dc, node.first[side])) stack[top++] = {node.child[side], dc, node.first[side]};
        };
        if (da <= db) {
            push(1, db);
            push(0, da);
        } else {
            push(0, da);
            push(1, db);
        }
    }
    for (std::size_t k = 0; k < dropped; ++k) unlink(drop[k].at, drop[k].leaf);
    if (best == gone) return std::nullopt;
    found_id_ = best, found_at_ = best_at, found_leaf_ = best_leaf;
    last_id_ = best, last_at_ = best_at, last_leaf_ = best_leaf, last_twin_leaf_ = items_[best_at].twin_leaf;
    return best;
}

}  // namespace kelvane::ops::transform::optimize_detail
