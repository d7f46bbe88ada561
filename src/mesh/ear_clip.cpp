#include "mesh/ear_clip.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvane::mesh {
namespace {

using Index = std::uint32_t;
constexpr Index k_none = std::numeric_limits<Index>::max();
// Bridges and splits add at most four nodes per input point, so node indices stay 32-bit.
constexpr std::size_t k_max_points = std::size_t{1} << 29;
// Rings with more points than this in all are searched through the z-order index.
constexpr std::size_t k_hash_threshold = 80;
// Coordinates are brought into [2^-k, 2^k] by an exact power-of-two scale, so that no product of
// coordinate differences, nor a sum of 2^29 of them, overflows or underflows.
constexpr int k_scale_exponent = 400;
// Bridging this many holes or more reads the ring through y-bands.
constexpr std::size_t k_band_min_holes = 4;
constexpr std::uint64_t k_max_bands = 1 << 20;
constexpr std::uint64_t k_band_entries_per_point = 32;
// Rings of this many points or more are sorted by z with a radix sort.
constexpr std::size_t k_radix_min = 1024;

// One vertex of a ring, linked in ring order and, once indexed, in z-order.
struct Node {
    double x = 0, y = 0;
    Index i = 0;  // index into the input points
    Index prev = k_none, next = k_none;
    Index prev_z = k_none, next_z = k_none;
    std::uint32_t z = 0;
};

// A piece of work: triangulate the ring through `ear` at the given pass (0 plain, 1 after filtering
// collinear points, 2 after curing local self-crossings; a pass-2 failure splits the ring in two).
struct Task {
    Index ear;
    int pass;
};

class EarClipper {
public:
    EarClipper(std::span<const geo::Point2> points, std::span<const std::size_t> hole_starts)
        : points_(points), hole_starts_(hole_starts) {}

    std::vector<std::uint32_t> run();

private:
    std::span<const geo::Point2> points_;
    std::span<const std::size_t> hole_starts_;
    int scale_exponent_ = 0;  // coordinates are used times 2^scale_exponent_
    double scaled(double v) const { return scale_exponent_ == 0 ? v : std::ldexp(v, scale_exponent_); }
    std::vector<Node> nodes_;
    std::vector<std::uint32_t> out_;
    std::vector<Task> tasks_;
    std::vector<Index> order_, sorted_;  // scratch of the z-order sort
    std::vector<std::uint32_t> counts_;
    bool hashed_ = false;
    double min_x_ = 0, min_y_ = 0, inv_size_ = 0;
    // While holes are bridged with more than a few holes: horizontal bands over y listing the ring edges
    // (by their first node) and the ring points in each band, so that a bridge search reads a few bands
    // instead of walking the whole ring once per hole.  Entries go stale as the ring changes (a node
    // removed, or its edge replaced); a node is listed again for every new edge it starts, and readers
    // skip removed nodes and nodes of holes not bridged yet, then test the current edge as the walk does.
    bool banded_ = false;
    double band_y0_ = 0, band_inv_ = 0;
    std::uint32_t bands_ = 0;
    std::vector<std::vector<Index>> edge_bands_, point_bands_;
    std::vector<char> in_ring_;  // the node belongs to the outer ring (holes join it when bridged)
    // Steps left for the diagonal search of the last-resort split, whose cost can grow with the cube
    // of the ring size on self-crossing input; once spent, a ring that needs a split gets no triangles.
    std::uint64_t split_budget_ = 0;

    Node& n(Index k) { return nodes_[k]; }
    Index next(Index k) const { return nodes_[k].next; }
    Index prev(Index k) const { return nodes_[k].prev; }

    // Twice the signed area of p, q, r, negative when they turn counter-clockwise.
    double area(Index p, Index q, Index r) const {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return (b.y - a.y) * (c.x - b.x) - (b.x - a.x) * (c.y - b.y);
    }
    // Removing a node relinks its neighbours past it; nothing links back to a removed node.
    bool alive(Index p) const { return nodes_[next(p)].prev == p && nodes_[prev(p)].next == p; }
    bool equals(Index a, Index b) const { return nodes_[a].x == nodes_[b].x && nodes_[a].y == nodes_[b].y; }

    Index insert_node(std::size_t i, Index last);
    void remove_node(Index p);
    Index linked_list(std::size_t start, std::size_t end, bool counter_clockwise);
    Index filter_points(Index start, Index end = k_none);
    void emit(Index a, Index b, Index c);
    void earcut_linked(Index ear, int pass);
    bool is_ear(Index ear) const;
    bool is_ear_hashed(Index ear) const;
    Index cure_local_intersections(Index start);
    void split_earcut(Index start);
    Index eliminate_holes(Index outer);
    Index find_hole_bridge(Index hole, Index outer);
    void build_bands(Index outer, std::span<const Index> holes);
    std::uint32_t band_of(double y) const;
    void band_edge(Index p);
    void band_point(Index p);
    bool sector_contains_sector(Index m, Index p) const;
    void index_curve(Index start);
    std::uint32_t z_order(double x, double y) const;
    Index get_leftmost(Index start) const;
    bool is_valid_diagonal(Index a, Index b);
    bool intersects(Index p1, Index q1, Index p2, Index q2) const;
    bool intersects_polygon(Index a, Index b);
    bool locally_inside(Index a, Index b) const;
    bool middle_inside(Index a, Index b);
    Index split_polygon(Index a, Index b);
};

bool point_in_triangle(double ax, double ay, double bx, double by, double cx, double cy, double px, double py) {
    return (cx - px) * (ay - py) >= (ax - px) * (cy - py) && (ax - px) * (by - py) >= (bx - px) * (ay - py) &&
           (bx - px) * (cy - py) >= (cx - px) * (by - py);
}

int sign(double v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

bool finite_point(const geo::Point2& p) { return std::isfinite(p.x) && std::isfinite(p.y); }

std::vector<std::uint32_t> EarClipper::run() {
    const std::size_t count = points_.size();
    if (count < 3 || count > k_max_points) return {};
    double largest = 0;
    for (const auto& p : points_)
        if (finite_point(p)) largest = std::max({largest, std::fabs(p.x), std::fabs(p.y)});
    if (largest > 0 && (largest > std::ldexp(1.0, k_scale_exponent) || largest < std::ldexp(1.0, -k_scale_exponent)))
        scale_exponent_ = -std::ilogb(largest);

    nodes_.reserve(count + 2 * hole_starts_.size() + 16);
    const std::size_t outer_end = hole_starts_.empty() ? count : std::min(hole_starts_.front(), count);
    Index outer = linked_list(0, outer_end, true);
    if (outer == k_none || next(outer) == prev(outer)) return {};
    out_.reserve(3 * (count + 2 * hole_starts_.size()));
    if (!hole_starts_.empty()) outer = eliminate_holes(outer);

    if (count > k_hash_threshold) {
        double max_x = n(outer).x, max_y = n(outer).y;
        min_x_ = max_x;
        min_y_ = max_y;
        for (std::size_t i = 0; i < outer_end; ++i) {
            if (!finite_point(points_[i])) continue;
            const double x = scaled(points_[i].x), y = scaled(points_[i].y);
            min_x_ = std::min(min_x_, x);
            min_y_ = std::min(min_y_, y);
            max_x = std::max(max_x, x);
            max_y = std::max(max_y, y);
        }
        const double size = std::max(max_x - min_x_, max_y - min_y_);
        inv_size_ = size != 0 ? 32767.0 / size : 0.0;
        hashed_ = inv_size_ != 0 && std::isfinite(inv_size_);
    }
    split_budget_ = std::max<std::uint64_t>(std::uint64_t{1} << 26, 64 * static_cast<std::uint64_t>(count));

    tasks_.push_back({outer, 0});
    while (!tasks_.empty()) {
        const Task t = tasks_.back();
        tasks_.pop_back();
        earcut_linked(t.ear, t.pass);
    }
    return std::move(out_);
}

Index EarClipper::insert_node(std::size_t i, Index last) {
    const Index k = static_cast<Index>(nodes_.size());
    Node node;
    node.x = scaled(points_[i].x);
    node.y = scaled(points_[i].y);
    node.i = static_cast<Index>(i);
    if (last == k_none) {
        node.prev = node.next = k;
        nodes_.push_back(node);
    } else {
        node.next = n(last).next;
        node.prev = last;
        nodes_.push_back(node);
        n(n(last).next).prev = k;
        n(last).next = k;
    }
    return k;
}

void EarClipper::remove_node(Index p) {
    Node& node = n(p);
    n(node.next).prev = node.prev;
    n(node.prev).next = node.next;
    if (node.prev_z != k_none) n(node.prev_z).next_z = node.next_z;
    if (node.next_z != k_none) n(node.next_z).prev_z = node.prev_z;
    if (banded_) band_edge(node.prev);  // its edge now runs to the removed node's successor
}

// The ring points[start, end) as a circular list in the wanted orientation (the finite points only).
Index EarClipper::linked_list(std::size_t start, std::size_t end, bool counter_clockwise) {
    // Over the scaled coordinates, so that the products cannot overflow.
    auto term = [&](std::size_t i, std::size_t j) {
        return (scaled(points_[i].x) - scaled(points_[j].x)) * (scaled(points_[i].y) + scaled(points_[j].y));
    };
    double sum = 0;
    std::size_t j = end;
    for (std::size_t i = start; i < end; ++i) {
        if (!finite_point(points_[i])) continue;
        if (j != end) sum += term(i, j);
        j = i;
    }
    std::size_t first = end;
    for (std::size_t i = start; i < end && first == end; ++i)
        if (finite_point(points_[i])) first = i;
    if (first == end) return k_none;
    sum += term(first, j);
    // sum is minus twice the shoelace area: negative for a counter-clockwise ring.
    Index last = k_none;
    if (counter_clockwise == (sum < 0)) {
        for (std::size_t i = start; i < end; ++i)
            if (finite_point(points_[i])) last = insert_node(i, last);
    } else {
        for (std::size_t i = end; i-- > start;)
            if (finite_point(points_[i])) last = insert_node(i, last);
    }
    if (last != k_none && equals(last, next(last))) {
        const Index after = next(last);
        remove_node(last);
        last = after;
    }
    return last;
}

// Drops repeated and collinear points between start and end (the whole ring when end is none).
Index EarClipper::filter_points(Index start, Index end) {
    if (start == k_none) return start;
    if (end == k_none) end = start;
    Index p = start;
    bool again;
    do {
        again = false;
        if (equals(p, next(p)) || area(prev(p), p, next(p)) == 0) {
            remove_node(p);
            p = end = prev(p);
            if (p == next(p)) break;
            again = true;
        } else {
            p = next(p);
        }
    } while (again || p != end);
    return end;
}

void EarClipper::emit(Index a, Index b, Index c) {
    if (!(area(a, b, c) < 0)) return;  // only counter-clockwise triangles of positive area
    out_.push_back(n(a).i);
    out_.push_back(n(b).i);
    out_.push_back(n(c).i);
}

void EarClipper::earcut_linked(Index ear, int pass) {
    if (ear == k_none) return;
    if (pass == 0 && hashed_) index_curve(ear);
    Index stop = ear;
    while (prev(ear) != next(ear)) {
        const Index p = prev(ear), nx = next(ear);
        if (hashed_ ? is_ear_hashed(ear) : is_ear(ear)) {
            emit(p, ear, nx);
            remove_node(ear);
            // Skipping the next vertex leaves fewer slivers.
            ear = next(nx);
            stop = next(nx);
            continue;
        }
        ear = nx;
        if (ear == stop) {  // a whole turn without an ear
            if (pass == 0) {
                tasks_.push_back({filter_points(ear), 1});
            } else if (pass == 1) {
                tasks_.push_back({cure_local_intersections(filter_points(ear)), 2});
            } else {
                split_earcut(ear);
            }
            return;
        }
    }
}

bool EarClipper::is_ear(Index ear) const {
    const Index a = prev(ear), c = next(ear);
    if (area(a, ear, c) >= 0) return false;  // reflex
    const Node &na = nodes_[a], &nb = nodes_[ear], &nc = nodes_[c];
    const double x0 = std::min({na.x, nb.x, nc.x}), y0 = std::min({na.y, nb.y, nc.y});
    const double x1 = std::max({na.x, nb.x, nc.x}), y1 = std::max({na.y, nb.y, nc.y});
    for (Index p = nc.next; p != a; p = next(p)) {
        const Node& q = nodes_[p];
        if (q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1 &&
            point_in_triangle(na.x, na.y, nb.x, nb.y, nc.x, nc.y, q.x, q.y) && area(q.prev, p, q.next) >= 0)
            return false;
    }
    return true;
}

bool EarClipper::is_ear_hashed(Index ear) const {
    const Index a = prev(ear), c = next(ear);
    if (area(a, ear, c) >= 0) return false;
    const Node &na = nodes_[a], &nb = nodes_[ear], &nc = nodes_[c];
    const double x0 = std::min({na.x, nb.x, nc.x}), y0 = std::min({na.y, nb.y, nc.y});
    const double x1 = std::max({na.x, nb.x, nc.x}), y1 = std::max({na.y, nb.y, nc.y});
    const std::uint32_t min_z = z_order(x0, y0), max_z = z_order(x1, y1);
    auto blocks = [&](Index p) {
        const Node& q = nodes_[p];
        return q.x >= x0 && q.x <= x1 && q.y >= y0 && q.y <= y1 && p != a && p != c &&
               point_in_triangle(na.x, na.y, nb.x, nb.y, nc.x, nc.y, q.x, q.y) && area(q.prev, p, q.next) >= 0;
    };
    Index p = nb.prev_z, q = nb.next_z;
    while (p != k_none && nodes_[p].z >= min_z && q != k_none && nodes_[q].z <= max_z) {
        if (blocks(p)) return false;
        p = nodes_[p].prev_z;
        if (blocks(q)) return false;
        q = nodes_[q].next_z;
    }
    for (; p != k_none && nodes_[p].z >= min_z; p = nodes_[p].prev_z)
        if (blocks(p)) return false;
    for (; q != k_none && nodes_[q].z <= max_z; q = nodes_[q].next_z)
        if (blocks(q)) return false;
    return true;
}

// Clips the triangle over each small self-crossing (a-p and p.next-b crossing).
Index EarClipper::cure_local_intersections(Index start) {
    Index p = start;
    do {
        if (next(p) == p || next(next(p)) == p) break;  // fewer than 3 points left
        const Index a = prev(p), b = next(next(p));
        if (!equals(a, b) && intersects(a, p, next(p), b) && locally_inside(a, b) && locally_inside(b, a)) {
            emit(a, p, b);
            const Index pn = next(p);
            remove_node(p);
            remove_node(pn);
            p = start = b;
        }
        p = next(p);
    } while (p != start);
    return filter_points(p);
}

// Splits the ring along a valid diagonal and triangulates both halves.
void EarClipper::split_earcut(Index start) {
    Index a = start;
    do {
        for (Index b = next(next(a)); b != prev(a); b = next(b)) {
            if (split_budget_ == 0) return;
            if (n(a).i != n(b).i && is_valid_diagonal(a, b)) {
                Index c = split_polygon(a, b);
                a = filter_points(a, next(a));
                c = filter_points(c, next(c));
                tasks_.push_back({a, 0});
                tasks_.push_back({c, 0});
                return;
            }
        }
        a = next(a);
    } while (a != start);
}

Index EarClipper::eliminate_holes(Index outer) {
    std::vector<Index> queue;
    queue.reserve(hole_starts_.size());
    const std::size_t count = points_.size();
    std::size_t begin = std::min(hole_starts_.front(), count);
    for (std::size_t h = 0; h < hole_starts_.size(); ++h) {
        const std::size_t end = h + 1 < hole_starts_.size() ? std::clamp(hole_starts_[h + 1], begin, count) : count;
        const Index list = linked_list(begin, end, false);
        begin = end;
        if (list == k_none || next(list) == list || next(next(list)) == list) continue;  // no area to cut out
        queue.push_back(get_leftmost(list));
    }
    std::stable_sort(queue.begin(), queue.end(), [&](Index a, Index b) {
        return n(a).x < n(b).x || (n(a).x == n(b).x && n(a).y < n(b).y);
    });
    if (queue.size() >= k_band_min_holes && nodes_.size() > k_hash_threshold) build_bands(outer, queue);
    for (Index hole : queue) {
        const Index bridge = find_hole_bridge(hole, outer);
        if (bridge == k_none) continue;
        if (banded_) {
            Index p = hole;
            do {
                in_ring_[p] = 1;
                p = next(p);
            } while (p != hole);
        }
        const Index bridge_reverse = split_polygon(bridge, hole);
        const Index kept = filter_points(bridge_reverse, next(bridge_reverse));
        // A degenerate hole can be filtered away up to the bridge itself.
        outer = alive(bridge) ? filter_points(bridge, next(bridge)) : kept;
    }
    banded_ = false;
    edge_bands_ = {};
    point_bands_ = {};
    in_ring_ = {};
    return outer;
}

// The outer-ring vertex that the hole's leftmost point can see along a ray to the left (Eberly's
// construction), or none when no ring edge lies to the left of the hole.
Index EarClipper::find_hole_bridge(Index hole, Index outer) {
    const double hx = n(hole).x, hy = n(hole).y;
    double qx = -std::numeric_limits<double>::infinity();
    Index m = k_none;
    // The edge p -> p.next crossing the ray nearest to the hole; true when the hole touches it.
    auto hit = [&](Index p) {
        const Node &a = n(p), &b = n(a.next);
        if (hy <= a.y && hy >= b.y && b.y != a.y) {
            const double x = a.x + (hy - a.y) * (b.x - a.x) / (b.y - a.y);
            if (x <= hx && x > qx) {
                qx = x;
                m = a.x < b.x ? p : a.next;
                if (x == hx) return true;
            }
        }
        return false;
    };
    if (banded_) {
        for (Index p : edge_bands_[band_of(hy)])
            if (in_ring_[p] && alive(p) && hit(p)) return m;
    } else {
        Index p = outer;
        do {
            if (hit(p)) return m;
            p = next(p);
        } while (p != outer);
    }
    if (m == k_none) return k_none;

    // Of the ring points inside the triangle (hole point, ray hit, m), the one at the smallest angle to
    // the ray is visible; with none inside, m is.
    const Index stop = m;
    const double mx = n(m).x, my = n(m).y;
    double tan_min = std::numeric_limits<double>::infinity();
    auto consider = [&](Index p) {
        const double px = n(p).x, py = n(p).y;
        if (hx >= px && px >= mx && hx != px &&
            point_in_triangle(hy < my ? hx : qx, hy, mx, my, hy < my ? qx : hx, hy, px, py)) {
            const double tan = std::fabs(hy - py) / (hx - px);
            if (locally_inside(p, hole) &&
                (tan < tan_min || (tan == tan_min && (px > n(m).x || (px == n(m).x && sector_contains_sector(m, p)))))) {
                m = p;
                tan_min = tan;
            }
        }
    };
    if (banded_) {
        // The triangle lies between the heights of the hole point and of m.
        const std::uint32_t lo = band_of(std::min(hy, my)), hi = band_of(std::max(hy, my));
        consider(stop);
        for (std::uint32_t k = lo; k <= hi; ++k)
            for (Index p : point_bands_[k])
                if (p != stop && in_ring_[p] && alive(p)) consider(p);
    } else {
        Index p = m;
        do {
            consider(p);
            p = next(p);
        } while (p != stop);
    }
    return m;
}

// Bands over the height of all rings, fewer where long edges would fill them: every edge is listed in
// each band it spans, and the lists together stay within k_band_entries_per_point entries per point.
void EarClipper::build_bands(Index outer, std::span<const Index> holes) {
    std::vector<Index> rings(holes.begin(), holes.end());
    rings.push_back(outer);
    double y0 = n(outer).y, y1 = y0;
    for (const Node& q : nodes_) {
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
    }
    if (!(y1 > y0)) return;
    const std::size_t count = nodes_.size();
    // A query reads about count / bands entries and there is one query per hole, so about
    // sqrt(count · holes) bands balance the queries against the lists' upkeep.
    const auto balanced = static_cast<std::uint64_t>(std::sqrt(static_cast<double>(count) * static_cast<double>(holes.size())));
    std::uint64_t bands = std::clamp<std::uint64_t>(balanced / 4, 1, k_max_bands);
    for (;;) {
        band_y0_ = y0;
        bands_ = static_cast<std::uint32_t>(bands);
        band_inv_ = static_cast<double>(bands) / (y1 - y0);
        std::uint64_t entries = 0;
        for (Index r : rings) {
            Index p = r;
            do {
                const double a = n(p).y, b = n(next(p)).y;
                entries += band_of(std::max(a, b)) - band_of(std::min(a, b)) + 1;
                p = next(p);
            } while (p != r);
        }
        if (entries <= k_band_entries_per_point * count || bands == 1) break;
        bands = std::max<std::uint64_t>(1, bands / 4);
    }
    edge_bands_.assign(bands_, {});
    point_bands_.assign(bands_, {});
    {
        std::vector<std::uint32_t> edges(bands_, 0), points(bands_, 0);
        for (Index r : rings) {
            Index p = r;
            do {
                const double a = n(p).y, b = n(next(p)).y;
                for (std::uint32_t k = band_of(std::min(a, b)), hi = band_of(std::max(a, b)); k <= hi; ++k) ++edges[k];
                ++points[band_of(a)];
                p = next(p);
            } while (p != r);
        }
        for (std::uint32_t k = 0; k < bands_; ++k) {
            edge_bands_[k].reserve(edges[k] + edges[k] / 4 + 4);
            point_bands_[k].reserve(points[k] + points[k] / 4 + 4);
        }
    }
    in_ring_.assign(count, 0);
    banded_ = true;
    for (Index r : rings) {
        Index p = r;
        do {
            band_edge(p);
            band_point(p);
            p = next(p);
        } while (p != r);
    }
    Index p = outer;
    do {
        in_ring_[p] = 1;
        p = next(p);
    } while (p != outer);
}

std::uint32_t EarClipper::band_of(double y) const {
    const double v = (y - band_y0_) * band_inv_;
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(bands_ - 1)) return bands_ - 1;
    return static_cast<std::uint32_t>(v);
}

void EarClipper::band_edge(Index p) {
    const double a = n(p).y, b = n(next(p)).y;
    const std::uint32_t hi = band_of(std::max(a, b));
    for (std::uint32_t k = band_of(std::min(a, b)); k <= hi; ++k) edge_bands_[k].push_back(p);
}

void EarClipper::band_point(Index p) { point_bands_[band_of(n(p).y)].push_back(p); }

bool EarClipper::sector_contains_sector(Index m, Index p) const {
    return area(prev(m), m, prev(p)) < 0 && area(next(p), m, next(m)) < 0;
}

// Links the ring's nodes in z-order, ties in ring order (a stable sort of the ring by z).
void EarClipper::index_curve(Index start) {
    order_.clear();
    Index p = start;
    do {
        Node& q = n(p);
        if (q.z == 0) q.z = z_order(q.x, q.y);
        order_.push_back(p);
        p = q.next;
    } while (p != start);
    if (order_.size() < k_radix_min) {
        std::stable_sort(order_.begin(), order_.end(), [&](Index a, Index b) { return n(a).z < n(b).z; });
    } else {
        // Two stable counting passes over the 30-bit keys, 15 bits each.
        sorted_.resize(order_.size());
        std::vector<Index>* from = &order_;
        std::vector<Index>* to = &sorted_;
        counts_.resize(std::size_t{1} << 15);
        for (int shift = 0; shift < 30; shift += 15) {
            std::fill(counts_.begin(), counts_.end(), 0);
            for (Index k : *from) ++counts_[(n(k).z >> shift) & 0x7FFF];
            std::uint32_t sum = 0;
            for (auto& c : counts_) {
                const std::uint32_t v = c;
                c = sum;
                sum += v;
            }
            for (Index k : *from) (*to)[counts_[(n(k).z >> shift) & 0x7FFF]++] = k;
            std::swap(from, to);
        }
    }
    Index prev_z = k_none;
    for (Index k : order_) {
        n(k).prev_z = prev_z;
        if (prev_z != k_none) n(prev_z).next_z = k;
        prev_z = k;
    }
    n(prev_z).next_z = k_none;
}

// Interleaved bits of the point's 15-bit grid coordinates over the outer ring's bounding box; points
// outside the box are clamped to it, which keeps the order monotone in x and in y.
std::uint32_t EarClipper::z_order(double x, double y) const {
    auto grid = [](double v) -> std::uint32_t {
        if (!(v > 0)) return 0;
        if (v >= 32767) return 32767;
        return static_cast<std::uint32_t>(v);
    };
    std::uint32_t ix = grid((x - min_x_) * inv_size_), iy = grid((y - min_y_) * inv_size_);
    auto spread = [](std::uint32_t v) {
        v = (v | (v << 8)) & 0x00FF00FFu;
        v = (v | (v << 4)) & 0x0F0F0F0Fu;
        v = (v | (v << 2)) & 0x33333333u;
        v = (v | (v << 1)) & 0x55555555u;
        return v;
    };
    return spread(ix) | (spread(iy) << 1);
}

Index EarClipper::get_leftmost(Index start) const {
    Index p = start, leftmost = start;
    do {
        const Node &q = nodes_[p], &l = nodes_[leftmost];
        if (q.x < l.x || (q.x == l.x && q.y < l.y)) leftmost = p;
        p = q.next;
    } while (p != start);
    return leftmost;
}

// Whether the diagonal a-b runs inside the ring without crossing it.
bool EarClipper::is_valid_diagonal(Index a, Index b) {
    if (n(next(a)).i == n(b).i || n(prev(a)).i == n(b).i || intersects_polygon(a, b)) return false;
    return (locally_inside(a, b) && locally_inside(b, a) && middle_inside(a, b) &&
            (area(prev(a), a, prev(b)) != 0 || area(a, prev(b), b) != 0)) ||
           (equals(a, b) && area(prev(a), a, next(a)) > 0 && area(prev(b), b, next(b)) > 0);
}

bool EarClipper::intersects(Index p1, Index q1, Index p2, Index q2) const {
    auto on_segment = [&](Index p, Index q, Index r) {
        const Node &a = nodes_[p], &b = nodes_[q], &c = nodes_[r];
        return b.x <= std::max(a.x, c.x) && b.x >= std::min(a.x, c.x) && b.y <= std::max(a.y, c.y) &&
               b.y >= std::min(a.y, c.y);
    };
    const int o1 = sign(area(p1, q1, p2)), o2 = sign(area(p1, q1, q2));
    const int o3 = sign(area(p2, q2, p1)), o4 = sign(area(p2, q2, q1));
    if (o1 != o2 && o3 != o4) return true;
    if (o1 == 0 && on_segment(p1, p2, q1)) return true;
    if (o2 == 0 && on_segment(p1, q2, q1)) return true;
    if (o3 == 0 && on_segment(p2, p1, q2)) return true;
    if (o4 == 0 && on_segment(p2, q1, q2)) return true;
    return false;
}

bool EarClipper::intersects_polygon(Index a, Index b) {
    const Index ai = n(a).i, bi = n(b).i;
    Index p = a;
    do {
        if (split_budget_ > 0) --split_budget_;
        const Index pn = next(p);
        if (n(p).i != ai && n(pn).i != ai && n(p).i != bi && n(pn).i != bi && intersects(p, pn, a, b)) return true;
        p = pn;
    } while (p != a);
    return false;
}

bool EarClipper::locally_inside(Index a, Index b) const {
    return area(prev(a), a, next(a)) < 0 ? area(a, b, next(a)) >= 0 && area(a, prev(a), b) >= 0
                                         : area(a, b, prev(a)) < 0 || area(a, next(a), b) < 0;
}

bool EarClipper::middle_inside(Index a, Index b) {
    bool inside = false;
    const double px = (n(a).x + n(b).x) / 2, py = (n(a).y + n(b).y) / 2;
    Index p = a;
    do {
        if (split_budget_ > 0) --split_budget_;
        const Node &q = n(p), &r = n(q.next);
        if ((q.y > py) != (r.y > py) && r.y != q.y && px < (r.x - q.x) * (py - q.y) / (r.y - q.y) + q.x)
            inside = !inside;
        p = q.next;
    } while (p != a);
    return inside;
}

// Links a and b by a pair of edges.  Within one ring this splits it in two; between the outer ring and
// a hole it merges them into one ring.  Returns the copy of b, which starts the other ring.
Index EarClipper::split_polygon(Index a, Index b) {
    const Index a2 = static_cast<Index>(nodes_.size());
    const Index b2 = a2 + 1;
    Node na, nb;
    na.x = n(a).x;
    na.y = n(a).y;
    na.i = n(a).i;
    nb.x = n(b).x;
    nb.y = n(b).y;
    nb.i = n(b).i;
    nodes_.push_back(na);
    nodes_.push_back(nb);
    const Index an = next(a), bp = prev(b);
    n(a).next = b;
    n(b).prev = a;
    n(a2).next = an;
    n(an).prev = a2;
    n(b2).next = a2;
    n(a2).prev = b2;
    n(bp).next = b2;
    n(b2).prev = bp;
    if (banded_) {
        in_ring_.resize(nodes_.size(), 1);
        band_point(a2);
        band_point(b2);
        band_edge(a);
        band_edge(a2);
        band_edge(b2);
    }
    return b2;
}

}  // namespace

std::vector<std::uint32_t> ear_clip(std::span<const geo::Point2> points, std::span<const std::size_t> hole_starts) {
    return EarClipper(points, hole_starts).run();
}

}  // namespace kelvane::mesh
