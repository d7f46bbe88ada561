#include "geo/algo/cleanup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "geo/algo/topology.hpp"
#include "geo/query.hpp"
#include "lib/numeric.hpp"

namespace kelvane::geo::algo::cleanup {
namespace {

constexpr double k_min_cell = 1e-9;
constexpr std::size_t k_samples = 33;

using Cell = EndpointGrid::Cell;

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::size_t hash_cell(const Cell& c) {
    return static_cast<std::size_t>(mix(static_cast<std::uint64_t>(c.x) ^ mix(static_cast<std::uint64_t>(c.y))));
}

struct CellHash {
    std::size_t operator()(const Cell& c) const noexcept { return hash_cell(c); }
};

std::int64_t cell_coordinate(double v, double size) { return saturating_cast<std::int64_t>(std::floor(v / size)); }

// c + d without overflow: the neighbour of a saturated cell is the cell itself.
std::int64_t step(std::int64_t c, int d) {
    if (d > 0 && c == std::numeric_limits<std::int64_t>::max()) return c;
    if (d < 0 && c == std::numeric_limits<std::int64_t>::min()) return c;
    return c + d;
}

// The distinct cells of the 3 × 3 block around c (fewer at the saturation limits).
int block(Cell c, Cell (&out)[9]) {
    int n = 0;
    for (int dx = -1; dx <= 1; ++dx)
        for (int dy = -1; dy <= 1; ++dy) {
            const Cell k{step(c.x, dx), step(c.y, dy)};
            if (std::find(out, out + n, k) == out + n) out[n++] = k;
        }
    return n;
}

double distance2(Point2 a, Point2 b) { return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y)); }
double distance3(Point3 a, Point3 b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

bool closed(std::span<const Command> c) { return is_closed(c, k_closed_contour_tolerance); }

Geometry concatenated(std::span<const Geometry> contours, std::span<const char> keep = {}) {
    Geometry out;
    std::size_t n = 0;
    for (std::size_t i = 0; i < contours.size(); ++i)
        if (keep.empty() || keep[i]) n += contours[i].commands.size();
    out.commands.reserve(n);
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (!keep.empty() && !keep[i]) continue;
        out.commands.insert(out.commands.end(), contours[i].commands.begin(), contours[i].commands.end());
        out.uniform_scalable = out.uniform_scalable && contours[i].uniform_scalable;
    }
    return out;
}

// The drawn contours of g (those of drawn_contours), kept in place rather than copied.
std::vector<Geometry> drawn(const Geometry& g) {
    std::vector<Geometry> contours = topology::split_into_contours(g);
    std::erase_if(contours, [](const Geometry& c) {
        return std::all_of(c.commands.begin(), c.commands.end(), [](const Command& k) { return k.is_move(); });
    });
    return contours;
}

// Whether some drawing command of b comes within `tolerance` of p.  The nearest command decides, and its
// distance is at most the tolerance exactly when some command's is, so any order of visiting finds the
// same answer: the walk starts at the command that held the previous sample (`hint`) and widens to both
// sides, so samples taken in path order, forwards or backwards, cost a few commands each.
bool near_path(Point2 p, std::span<const Command> b, double tolerance, std::size_t& hint) {
    const std::size_t n = b.size();
    if (n == 0) return false;
    if (hint >= n) hint = 0;
    auto near = [&](std::size_t k) {
        const Command& c = b[k];
        if (c.is_move()) return false;
        const auto cp = c.closest_point_to(k == 0 ? Point3{} : b[k - 1].end, p);
        return cp && std::sqrt(cp->distance_sq) <= tolerance;
    };
    if (near(hint)) return true;
    for (std::size_t r = 1; r < n; ++r) {
        const bool up = hint + r < n, down = r <= hint;
        if (!up && !down) break;
        if (up && near(hint + r)) return hint += r, true;
        if (down && near(hint - r)) return hint -= r, true;
    }
    return false;
}

bool samples_near(std::span<const Command> a, std::span<const Command> b, double tolerance) {
    std::size_t hint = 0;
    for (const Point2& p : sample_points(a))
        if (!near_path(p, b, tolerance, hint)) return false;
    return true;
}

// A kept segment of remove_duplicate_segments: its kind, start and end, and shape parameters.
struct SegmentKey {
    Command::Kind kind;
    Point3 start, end;
    Point3 p1, p2;  // centre offset and normal, or control1 and control2
};

bool same_shape(const SegmentKey& k, const Command& c, double tol, bool backward) {
    if (k.kind == Command::Kind::Line) return true;
    if (k.kind == Command::Kind::Arc) {
        // Walked backwards the kept arc starts at its end: centre offset plus start minus end, direction flipped.
        const Point3 off = backward ? k.p1 + k.start - k.end : k.p1;
        const bool cw = (k.p2.z < 0) != backward;
        const double dx = c.p1.x - off.x, dy = c.p1.y - off.y;
        if (!(std::sqrt(dx * dx + dy * dy) <= tol)) return false;
        // Opposite directions are never one arc; the strict test (a difference of 0 below the tolerance)
        // keeps tolerance 0 from matching any arc.
        return cw == c.clockwise() && 0.0 < tol;
    }
    const Point3 c1 = backward ? k.p2 : k.p1, c2 = backward ? k.p1 : k.p2;
    const double a = c.p1.x - c1.x, b = c.p1.y - c1.y, d = c.p2.x - c2.x;
    return std::sqrt(a * a + b * b + d * d) <= tol && std::abs(c.p2.y - c2.y) < tol;
}

bool retraces(const SegmentKey& k, const Command& c, Point3 s, double tol) {
    if (k.kind != c.kind) return false;
    if (distance3(s, k.start) <= tol && distance3(c.end, k.end) <= tol && same_shape(k, c, tol, false))
        return true;
    return distance3(s, k.end) <= tol && distance3(c.end, k.start) <= tol && same_shape(k, c, tol, true);
}

}  // namespace

std::vector<Point2> sample_points(std::span<const Command> commands) {
    std::vector<Point2> out;
    if (commands.empty()) return out;
    out.reserve(commands.size() + k_samples);
    for (const Command& c : commands) out.push_back(c.end.xy());
    const double length = path_distance(commands);
    if (length > 0) {
        double distances[k_samples];
        for (std::size_t i = 0; i < k_samples; ++i) distances[i] = static_cast<double>(i) * (length * 0.03125);
        for (const auto& pp : query::get_positions_at_distances_from_array(commands, distances)) out.push_back(pp.point);
    }
    return out;
}

bool contours_match(std::span<const Command> a, std::span<const Command> b, double tolerance) {
    if (closed(a) != closed(b)) return false;
    const Rect ra = query::get_bounding_rect_from_array(a), rb = query::get_bounding_rect_from_array(b);
    if (!(std::abs(ra.x_min - rb.x_min) <= tolerance && std::abs(ra.y_min - rb.y_min) <= tolerance &&
          std::abs(ra.x_max - rb.x_max) <= tolerance && std::abs(ra.y_max - rb.y_max) <= tolerance))
        return false;
    return samples_near(a, b, tolerance) && samples_near(b, a, tolerance);
}

bool geometries_match(const Geometry& a, const Geometry& b, double tolerance) {
    const std::vector<Geometry> ca = drawn(a), cb = drawn(b);
    if (ca.empty() || ca.size() != cb.size() || std::isnan(tolerance)) return false;
    // The first unused contour of b that matches is wanted; only those whose box corners lie within the
    // tolerance can.  They are filed by minimum corner in cells of twice the tolerance, so each lies in
    // the 3 × 3 block around its partner's cell even when the divisions round across a border; the block
    // is searched in b's order.
    const double size = 2 * std::max(tolerance, k_min_cell);
    auto cell_of = [&](const Rect& r) { return Cell{cell_coordinate(r.x_min, size), cell_coordinate(r.y_min, size)}; };
    struct Filed {
        std::vector<std::size_t> items;  // ascending
        std::size_t head = 0;            // the items before it are used
    };
    std::unordered_map<Cell, Filed, CellHash> cells;
    for (std::size_t j = 0; j < cb.size(); ++j) cells[cell_of(query::get_bounding_rect_from_array(cb[j].commands))].items.push_back(j);
    std::vector<char> used(cb.size(), 0);
    for (const Geometry& x : ca) {
        Cell around[9];
        const int n = block(cell_of(query::get_bounding_rect_from_array(x.commands)), around);
        Filed* lists[9];
        std::size_t at[9];
        int m = 0;
        for (int k = 0; k < n; ++k) {
            const auto it = cells.find(around[k]);
            if (it == cells.end()) continue;
            Filed& f = it->second;
            while (f.head < f.items.size() && used[f.items[f.head]]) ++f.head;
            lists[m] = &f;
            at[m++] = f.head;
        }
        // The block's unused contours merged in b's order; a match is taken at once.
        bool found = false;
        while (!found) {
            int pick = -1;
            for (int k = 0; k < m; ++k) {
                while (at[k] < lists[k]->items.size() && used[lists[k]->items[at[k]]]) ++at[k];
                if (at[k] < lists[k]->items.size() &&
                    (pick < 0 || lists[k]->items[at[k]] < lists[pick]->items[at[pick]]))
                    pick = k;
            }
            if (pick < 0) break;
            const std::size_t j = lists[pick]->items[at[pick]++];
            if (contours_match(x.commands, cb[j].commands, tolerance)) used[j] = 1, found = true;
        }
        if (!found) return false;
    }
    return true;
}

std::pair<Geometry, std::size_t> remove_duplicate_contours(const Geometry& g, double tolerance) {
    const std::vector<Geometry> contours = drawn(g);
    if (std::isnan(tolerance)) return {concatenated(contours), 0};
    const double s = std::max(tolerance, k_min_cell);
    const double length_tolerance = 4 * tolerance + k_length_tolerance;
    // Each cell keeps its contours by length, so only those near in length are looked at.  The window
    // is twice the length tolerance wide on each side, which holds every length that passes the exact
    // test despite the rounding of the bounds; a NaN length passes no test and is never filed.
    std::unordered_map<Cell, std::multimap<double, std::size_t>, CellHash> cells;
    std::vector<char> keep(contours.size(), 0);
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        const auto& c = contours[i].commands;
        const Rect r = query::get_bounding_rect_from_array(c);
        const double len = path_distance(c);
        const Cell cell{cell_coordinate(r.x_min, s), cell_coordinate(r.y_min, s)};
        bool duplicate = false;
        if (!std::isnan(len) && length_tolerance >= 0) {
            const double lo = len - 2 * length_tolerance, hi = len + 2 * length_tolerance;
            Cell around[9];
            const int n = block(cell, around);
            for (int b = 0; b < n && !duplicate; ++b) {
                const auto it = cells.find(around[b]);
                if (it == cells.end()) continue;
                const auto& byl = it->second;
                auto at = std::isnan(lo) ? byl.begin() : byl.lower_bound(lo);
                const auto last = std::isnan(hi) ? byl.end() : byl.upper_bound(hi);
                for (; at != last; ++at)
                    if (std::abs(at->first - len) <= length_tolerance &&
                        contours_match(contours[at->second].commands, c, tolerance)) {
                        duplicate = true;
                        break;
                    }
            }
        }
        if (duplicate) {
            ++dropped;
            continue;
        }
        keep[i] = 1;
        if (!std::isnan(len)) cells[cell].emplace(len, i);
    }
    return {concatenated(contours, keep), dropped};
}

std::vector<Command> remove_duplicate_segments(std::span<const Command> commands, double tolerance) {
    std::vector<Command> out;
    if (commands.empty()) return out;
    if (std::isnan(tolerance)) return {commands.begin(), commands.end()};
    out.reserve(commands.size());
    // Short sub-paths are scanned; a long one files its keys by both ends in a grid whose cells are twice
    // the tolerance, so that every key that can match lies in the 3 × 3 block around the start even when
    // the divisions round across a cell border.
    constexpr std::size_t k_scan_limit = 32;
    const double size = 2 * std::max(tolerance, k_min_cell);
    std::vector<SegmentKey> keys;
    std::unordered_map<Cell, std::vector<std::uint32_t>, CellHash> grid;
    bool gridded = false;
    auto cell_of = [&](Point3 p) { return Cell{cell_coordinate(p.x, size), cell_coordinate(p.y, size)}; };
    auto file = [&](std::size_t k) {
        const Cell a = cell_of(keys[k].start), b = cell_of(keys[k].end);
        grid[a].push_back(static_cast<std::uint32_t>(k));
        if (!(b == a)) grid[b].push_back(static_cast<std::uint32_t>(k));
    };
    bool pending = false;
    Point3 pending_at{};
    Point3 s{};
    for (const Command& c : commands) {
        const Point3 start = s;
        s = c.end;
        if (c.is_move()) {
            out.push_back(c);
            keys.clear();
            if (gridded) grid = {};
            gridded = false;
            pending = false;
            continue;
        }
        bool duplicate = false;
        if (!gridded) {
            for (const SegmentKey& k : keys)
                if (retraces(k, c, start, tolerance)) {
                    duplicate = true;
                    break;
                }
        } else {
            Cell around[9];
            const int n = block(cell_of(start), around);
            for (int b = 0; b < n && !duplicate; ++b) {
                const auto it = grid.find(around[b]);
                if (it == grid.end()) continue;
                for (std::uint32_t k : it->second)
                    if (retraces(keys[k], c, start, tolerance)) {
                        duplicate = true;
                        break;
                    }
            }
        }
        if (duplicate) {
            pending = true;
            pending_at = c.end;
            continue;
        }
        if (pending) {
            out.push_back(Command::move(pending_at));
            pending = false;
        }
        out.push_back(c);
        keys.push_back({c.kind, start, c.end, c.p1, c.p2});
        if (gridded) {
            file(keys.size() - 1);
        } else if (keys.size() > k_scan_limit && keys.size() < std::numeric_limits<std::uint32_t>::max()) {
            gridded = true;
            for (std::size_t k = 0; k < keys.size(); ++k) file(k);
        }
    }
    return out;
}

// ---- joining -------------------------------------------------------------------------------------------

std::size_t EndpointGrid::KeyHash::operator()(const EndpointKey& k) const noexcept {
    return static_cast<std::size_t>(mix((static_cast<std::uint64_t>(k.contour) << 1) | k.end));
}

std::size_t EndpointGrid::CellHash::operator()(const Cell& c) const noexcept { return hash_cell(c); }

// A static k-d tree over the end points present when it was built (NaN points left out: their distance is
// never at most anything), with a count of free points per subtree so that removed ones cost nothing.
// Nodes are implicit: the range [lo, hi) has its node at mid = (lo + hi) / 2.
struct EndpointGrid::Tree {
    struct Item {
        Point2 p;
        EndpointKey key;
    };
    std::vector<Item> items;
    std::vector<Rect> box;             // per node (indexed by mid): the box of its range
    std::vector<std::size_t> alive;  // per node: free points in its range
    std::vector<std::uint8_t> free;    // per item
    std::vector<std::uint8_t> axis;    // per node
    std::unordered_map<EndpointKey, std::size_t, KeyHash> where;

    void build(std::size_t lo, std::size_t hi) {
        if (lo >= hi) return;
        Rect r{items[lo].p.x, items[lo].p.y, items[lo].p.x, items[lo].p.y};
        for (std::size_t i = lo + 1; i < hi; ++i) {
            r.x_min = std::min(r.x_min, items[i].p.x), r.x_max = std::max(r.x_max, items[i].p.x);
            r.y_min = std::min(r.y_min, items[i].p.y), r.y_max = std::max(r.y_max, items[i].p.y);
        }
        const std::size_t mid = lo + (hi - lo) / 2;
        // The wider side splits; an infinite or overflowing spread compares as it can and only slows.
        const std::uint8_t ax = (r.y_max - r.y_min) > (r.x_max - r.x_min) ? 1 : 0;
        std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(mid),
                         items.begin() + static_cast<std::ptrdiff_t>(hi), [ax](const Item& a, const Item& b) {
                             return ax ? a.p.y < b.p.y : a.p.x < b.p.x;
                         });
        box[mid] = r;
        axis[mid] = ax;
        alive[mid] = hi - lo;
        build(lo, mid);
        build(mid + 1, hi);
    }

    void remove(EndpointKey k) {
        const auto it = where.find(k);
        if (it == where.end() || !free[it->second]) return;
        const std::size_t target = it->second;
        free[target] = 0;
        std::size_t lo = 0, hi = items.size();
        while (lo < hi) {
            const std::size_t mid = lo + (hi - lo) / 2;
            --alive[mid];
            if (target == mid) break;
            if (target < mid) hi = mid;
            else lo = mid + 1;
        }
    }

    struct Query {
        Point2 q;
        double tolerance;
        Cell tail;
        const EndpointGrid* grid;
        bool found = false;
        double best = 0;
        EndpointKey key{};
    };

    void search(std::size_t lo, std::size_t hi, Query& s) const {
        if (lo >= hi) return;
        const std::size_t mid = lo + (hi - lo) / 2;
        if (alive[mid] == 0) return;
        const Rect& r = box[mid];
        // The box's distance is at most that of any point in it (rounding is monotone), so a box
        // farther than the bound holds no candidate; ties at the bound are still visited.
        const double bx = std::max({0.0, r.x_min - s.q.x, s.q.x - r.x_max});
        const double by = std::max({0.0, r.y_min - s.q.y, s.q.y - r.y_max});
        if (std::sqrt(bx * bx + by * by) > (s.found ? s.best : s.tolerance)) return;
        if (free[mid]) {
            const Item& it = items[mid];
            const double d = distance2(it.p, s.q);
            const Cell c = s.grid->cell_of(it.p.x, it.p.y);
            const bool in_block = c.x >= step(s.tail.x, -1) && c.x <= step(s.tail.x, 1) &&
                                  c.y >= step(s.tail.y, -1) && c.y <= step(s.tail.y, 1);
            if (in_block && d <= s.tolerance &&
                (!s.found || d < s.best || (d == s.best && s.key < it.key))) {
                s.found = true;
                s.best = d;
                s.key = it.key;
            }
        }
        const double split = axis[mid] ? items[mid].p.y : items[mid].p.x;
        const double qv = axis[mid] ? s.q.y : s.q.x;
        if (qv < split) {
            search(lo, mid, s);
            search(mid + 1, hi, s);
        } else {
            search(mid + 1, hi, s);
            search(lo, mid, s);
        }
    }
};

EndpointGrid::EndpointGrid(double tolerance) : size_(std::max(tolerance, k_min_cell)) {
    if (std::isnan(size_)) size_ = k_min_cell;
}
EndpointGrid::~EndpointGrid() = default;
EndpointGrid::EndpointGrid(EndpointGrid&&) noexcept = default;
EndpointGrid& EndpointGrid::operator=(EndpointGrid&&) noexcept = default;

EndpointGrid::Cell EndpointGrid::cell_of(double x, double y) const {
    return {cell_coordinate(x, size_), cell_coordinate(y, size_)};
}

void EndpointGrid::reserve(std::size_t n) {
    positions_.reserve(n);
    cells_.reserve(n);
}

void EndpointGrid::add(std::size_t contour, std::uint8_t end, double x, double y) {
    const EndpointKey k{contour, end};
    tree_.reset();
    const auto it = positions_.find(k);
    if (it != positions_.end()) {  // refiled: leave the old cell first
        auto& old = cells_[cell_of(it->second.point.x, it->second.point.y)];
        const std::size_t slot = it->second.slot;
        old[slot] = old.back();
        positions_[old[slot].key].slot = slot;
        old.pop_back();
        positions_.erase(k);
    }
    auto& set = cells_[cell_of(x, y)];
    positions_.emplace(k, Filed{{x, y}, set.size()});
    set.push_back({k, {x, y}});
}

void EndpointGrid::remove_contour(std::size_t contour) {
    for (std::uint8_t end = 0; end < 2; ++end) {
        const EndpointKey k{contour, end};
        const auto it = positions_.find(k);
        if (it == positions_.end()) continue;
        auto& set = cells_[cell_of(it->second.point.x, it->second.point.y)];
        const std::size_t slot = it->second.slot;
        if (slot + 1 != set.size()) {
            set[slot] = set.back();
            positions_.find(set[slot].key)->second.slot = slot;
        }
        set.pop_back();
        positions_.erase(it);
        if (tree_) tree_->remove(k);
    }
}

void EndpointGrid::gather_entries(Cell c, std::vector<Entry>& out) const {
    out.clear();
    Cell around[9];
    const int n = block(c, around);
    for (int b = 0; b < n; ++b) {
        const auto it = cells_.find(around[b]);
        if (it != cells_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    }
}

void EndpointGrid::gather(Cell c, std::vector<EndpointKey>& out) const {
    std::vector<Entry> entries;
    gather_entries(c, entries);
    out.clear();
    out.reserve(entries.size());
    for (const Entry& e : entries) out.push_back(e.key);
    std::sort(out.begin(), out.end());
}

std::optional<EndpointKey> EndpointGrid::nearest(Point2 q, double tolerance) {
    if (!tree_) {
        tree_ = std::make_unique<Tree>();
        Tree& t = *tree_;
        t.items.reserve(positions_.size());
        for (const auto& [k, f] : positions_)
            if (!std::isnan(f.point.x) && !std::isnan(f.point.y)) t.items.push_back({f.point, k});
        // A fixed order before the build, so the tree does not depend on the hash map's.
        std::sort(t.items.begin(), t.items.end(), [](const Tree::Item& a, const Tree::Item& b) { return a.key < b.key; });
        const std::size_t n = t.items.size();
        t.box.resize(n);
        t.alive.resize(n);
        t.axis.resize(n);
        t.free.assign(n, 1);
        t.build(0, n);
        t.where.reserve(n);
        for (std::size_t i = 0; i < n; ++i) t.where.emplace(t.items[i].key, i);
    }
    Tree::Query s{q, tolerance, cell_of(q.x, q.y), this};
    tree_->search(0, tree_->items.size(), s);
    if (!s.found) return std::nullopt;
    return s.key;
}

std::size_t grow_tail(Geometry& chain, std::span<const Geometry> contours, EndpointGrid& grid,
                      std::vector<bool>& consumed, double tolerance) {
    // Up to this many keys in the block the scan of the block is the cheaper search.
    constexpr std::size_t k_scan_limit = 64;
    std::size_t joins = 0;
    std::vector<EndpointGrid::Entry> entries;
    while (!chain.commands.empty() && !grid.empty()) {
        const Point2 tail = chain.commands.back().end.xy();
        const EndpointGrid::Cell cell = grid.cell_of(tail.x, tail.y);
        grid.gather_entries(cell, entries);
        if (entries.empty()) break;
        std::optional<EndpointKey> chosen;
        if (entries.size() > k_scan_limit) {
            chosen = grid.nearest(tail, tolerance);
        } else {
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
            double best = tolerance;
            for (const auto& e : entries) {
                const double d = distance2(e.point, tail);
                if (d <= best) {
                    best = d;
                    chosen = e.key;
                }
            }
        }
        if (!chosen) break;
        const EndpointKey key = *chosen;
        grid.remove_contour(key.contour);
        consumed[key.contour] = true;
        const Geometry& source = contours[key.contour];
        Geometry reversed;
        if (key.end == 1) reversed = topology::reverse_contour(source);
        const Geometry& piece = key.end == 0 ? source : reversed;
        if (!piece.commands.empty()) {
            const Point3 first = piece.commands.front().end;
            const double dx = first.x - tail.x, dy = first.y - tail.y;
            if (dx * dx + dy * dy > 0) chain.commands.push_back(Command::line(first));
            chain.commands.insert(chain.commands.end(), piece.commands.begin() + 1, piece.commands.end());
            chain.uniform_scalable = chain.uniform_scalable && piece.uniform_scalable;
        }
        ++joins;
    }
    return joins;
}

bool close_if_near(std::vector<Command>& contour, double tolerance) {
    if (contour.empty() || closed(contour)) return false;
    const auto drawing = std::count_if(contour.begin(), contour.end(), [](const Command& c) { return !c.is_move(); });
    if (drawing < 2) return false;
    const Point3 first = contour.front().end;
    // At most the tolerance: a NaN tolerance closes nothing.
    if (!(distance2(first.xy(), contour.back().end.xy()) <= tolerance)) return false;
    contour.push_back(Command::line(first));
    return true;
}

std::pair<Geometry, std::size_t> join_open_contours(const Geometry& g, double tolerance) {
    const std::vector<Geometry> contours = drawn(g);
    if (std::isnan(tolerance)) return {concatenated(contours), 0};
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < contours.size(); ++i)
        if (!closed(contours[i].commands)) open.push_back(i);
    EndpointGrid grid(tolerance);
    grid.reserve(2 * open.size());
    for (std::size_t i : open) {
        const auto& c = contours[i].commands;
        grid.add(i, 0, c.front().end.x, c.front().end.y);
        grid.add(i, 1, c.back().end.x, c.back().end.y);
    }
    std::vector<bool> consumed(contours.size(), false);
    std::vector<Geometry> chains(contours.size());
    std::vector<bool> seeded(contours.size(), false);
    std::size_t joins = 0;
    for (std::size_t i : open) {
        if (consumed[i]) continue;
        grid.remove_contour(i);
        Geometry chain = contours[i];
        joins += grow_tail(chain, contours, grid, consumed, tolerance);
        chain = topology::reverse_contour(chain);
        joins += grow_tail(chain, contours, grid, consumed, tolerance);
        chain = topology::reverse_contour(chain);
        close_if_near(chain.commands, tolerance);
        chains[i] = std::move(chain);
        seeded[i] = true;
    }
    Geometry out;
    for (std::size_t i = 0; i < contours.size(); ++i) {
        if (consumed[i] && !seeded[i]) continue;
        const Geometry& c = seeded[i] ? chains[i] : contours[i];
        out.commands.insert(out.commands.end(), c.commands.begin(), c.commands.end());
        out.uniform_scalable = out.uniform_scalable && c.uniform_scalable;
    }
    return {std::move(out), joins};
}

std::pair<Geometry, std::size_t> close_open_contours(const Geometry& g, double tolerance) {
    std::vector<Geometry> contours = drawn(g);
    std::size_t closed_count = 0;
    for (Geometry& c : contours) closed_count += close_if_near(c.commands, tolerance) ? 1 : 0;
    return {concatenated(contours), closed_count};
}

std::vector<Command> close_geometry_gaps_from_array(std::span<const Command> commands, double tolerance) {
    std::vector<Command> c(commands.begin(), commands.end());
    const std::size_t n = c.size();
    if (n < 2) return c;
    // Compared squared, so a tolerance and its negation close the same gaps.
    const double t2 = tolerance * tolerance;
    auto d2 = [](Point3 a, Point3 b) {
        const Point3 d = a - b;
        return d.x * d.x + d.y * d.y + d.z * d.z;
    };
    // Ranges split at every move but the first; the first range starts at 0.
    bool seen_move = false;
    std::size_t begin = 0;
    auto snap = [&](std::size_t b, std::size_t e) {  // [b, e)
        if (e - b >= 2 && d2(c[b].end, c[e - 1].end) < t2) c[e - 1].end = c[b].end;
    };
    for (std::size_t i = 0; i < n; ++i) {
        if (!c[i].is_move()) continue;
        if (seen_move) {
            snap(begin, i);
            begin = i;
        }
        seen_move = true;
    }
    snap(begin, n);
    // Bridging reads the snapped ends: a bridged move's own end is not the point the next one is near.
    Point3 before = c[0].end;
    for (std::size_t i = 1; i < n; ++i) {
        const Point3 here = c[i].end;
        if (c[i].is_move() && d2(here, before) < t2) c[i] = Command::line(before);
        before = here;
    }
    return c;
}

}  // namespace kelvane::geo::algo::cleanup
