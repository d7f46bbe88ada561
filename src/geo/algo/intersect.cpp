#include "geo/algo/intersect.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>

namespace kelvane::geo::algo::intersect {
namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using Box = bg::model::box<BPoint>;
using Item = std::pair<Box, std::size_t>;  // a row's box and its position in the row list

constexpr double k_chord_tolerance = 0.1;
constexpr double k_parallel = 1e-9;
constexpr double k_near = 1e-12;

bool near(double ax, double ay, double bx, double by) {
    const double dx = ax - bx, dy = ay - by;
    return dx * dx + dy * dy < k_near;
}

Box box_of(const RowSegments& r) {
    return Box(BPoint(std::min(r.min.x, r.max.x), std::min(r.min.y, r.max.y)),
               BPoint(std::max(r.min.x, r.max.x), std::max(r.min.y, r.max.y)));
}

// Whether one chord pair counts (see data_intersect); `a_end` is the end of command A's row.
bool pair_counts(const Segment3& sa, const Segment3& sb, bool same_path, bool fail_on_t_junction,
                 bool consecutive, Point3 a_end) {
    const double x1 = sa.first.x, y1 = sa.first.y, x2 = sa.second.x, y2 = sa.second.y;
    const double x3 = sb.first.x, y3 = sb.first.y, x4 = sb.second.x, y4 = sb.second.y;
    const double den = (x1 - x2) * (y3 - y4) - (y1 - y2) * (x3 - x4);
    if (!(std::fabs(den) >= k_parallel)) return false;
    const double t = ((x1 - x3) * (y3 - y4) - (y1 - y3) * (x3 - x4)) / den;
    const double u = -((x1 - x2) * (y1 - y3) - (y1 - y2) * (x1 - x3)) / den;
    if (!(t >= 0 && t <= 1 && u >= 0 && u <= 1)) return false;
    const double px = x1 + t * (x2 - x1), py = y1 + t * (y2 - y1);
    if (same_path && consecutive) return !near(px, py, a_end.x, a_end.y);
    if (near(px, py, x3, y3)) return !same_path || fail_on_t_junction;
    if (!same_path) return true;
    if (fail_on_t_junction) return true;
    return !near(px, py, x1, y1) && !near(px, py, x2, y2) && !near(px, py, x4, y4);
}

}  // namespace

std::vector<RowSegments> precompute_cmd_segments(std::span<const Command> commands) {
    std::vector<RowSegments> rows;
    std::vector<Segment3> segs;
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (c.is_move()) continue;
        Point3 start = i == 0 ? Point3{} : commands[i - 1].end;
        c.linearize(start, k_chord_tolerance, segs);
        if (segs.empty()) continue;
        RowSegments r;
        r.row = i;
        r.min = {inf, inf};
        r.max = {-inf, -inf};
        for (const Segment3& s : segs) {
            for (const Point3& p : {s.first, s.second}) {
                r.min.x = std::min(r.min.x, p.x);
                r.min.y = std::min(r.min.y, p.y);
                r.max.x = std::max(r.max.x, p.x);
                r.max.y = std::max(r.max.y, p.y);
            }
        }
        r.segments = segs;
        rows.push_back(std::move(r));
    }
    return rows;
}

bool data_intersect(std::span<const Command> a, std::span<const Command> b, bool same_path,
                    bool fail_on_t_junction) {
    const std::vector<RowSegments> rows_a = precompute_cmd_segments(a);
    if (rows_a.empty()) return false;
    const std::vector<RowSegments> rows_b = precompute_cmd_segments(b);
    if (rows_b.empty()) return false;
    std::vector<Item> items;
    items.reserve(rows_b.size());
    for (std::size_t k = 0; k < rows_b.size(); ++k) items.emplace_back(box_of(rows_b[k]), k);
    const bgi::rtree<Item, bgi::rstar<16>> tree(items.begin(), items.end());
    std::vector<Item> hits;
    for (const RowSegments& ra : rows_a) {
        hits.clear();
        tree.query(bgi::intersects(box_of(ra)), std::back_inserter(hits));
        const Point3 a_end = a[ra.row].end;
        for (const Item& h : hits) {
            const RowSegments& rb = rows_b[h.second];
            if (same_path && rb.row <= ra.row) continue;
            const bool consecutive = same_path && rb.row == ra.row + 1;
            for (const Segment3& sa : ra.segments)
                for (const Segment3& sb : rb.segments)
                    if (pair_counts(sa, sb, same_path, fail_on_t_junction, consecutive, a_end)) return true;
        }
    }
    return false;
}

bool check_self_intersection_from_array(std::span<const Command> commands, bool fail_on_t_junction) {
    std::vector<std::size_t> moves;
    for (std::size_t i = 0; i < commands.size(); ++i)
        if (commands[i].is_move()) moves.push_back(i);
    if (moves.empty()) return data_intersect(commands, commands, true, fail_on_t_junction);
    for (std::size_t k = 0; k < moves.size(); ++k) {
        const std::size_t s = moves[k], e = k + 1 < moves.size() ? moves[k + 1] : commands.size();
        if (e - s < 2) continue;
        const auto sub = commands.subspan(s, e - s);
        if (data_intersect(sub, sub, true, fail_on_t_junction)) return true;
    }
    return false;
}

namespace {
// Steps 1 to 4 of the edge test: the hit of the ray on the edge from s to e, if any.
std::optional<Point2> edge_hit(Point2 o, Point2 d, Point2 s, Point2 e) {
    const double ex = e.x - s.x, ey = e.y - s.y;
    const double len2 = ex * ex + ey * ey;
    if (!(len2 >= 1e-24)) return std::nullopt;
    const double w = d.x * ey - d.y * ex;
    if (!(std::fabs(w) >= 1e-24)) return std::nullopt;
    const double t = ((s.x - o.x) * ey - (s.y - o.y) * ex) / w;
    if (!(t > 1e-12)) return std::nullopt;
    const Point2 h{o.x + t * d.x, o.y + t * d.y};
    const double u = (ey * (h.y - s.y) + ex * (h.x - s.x)) / len2;
    if (!(u >= -1e-12 && u <= 1.000000000001)) return std::nullopt;
    return h;
}
}  // namespace

std::optional<Point2> get_ray_polygon_intersection(std::span<const Point2> polygon, Point2 origin,
                                                   Point2 direction) {
    std::optional<Point2> best;
    double best_d2 = std::numeric_limits<double>::max();
    const std::size_t n = polygon.size();
    for (std::size_t i = 0; i < n; ++i) {
        const Point2 s = polygon[i], e = polygon[i + 1 < n ? i + 1 : 0];
        const auto h = edge_hit(origin, direction, s, e);
        if (!h) continue;
        const double dx = h->x - origin.x, dy = h->y - origin.y, d2 = dx * dx + dy * dy;
        if (d2 > 1e-12 && d2 < best_d2) {
            best_d2 = d2;
            best = h;
        }
    }
    return best;
}

std::optional<Point2> get_ray_line_intersection(Point2 origin, Point2 direction, Point2 a, Point2 b) {
    return edge_hit(origin, direction, a, b);
}

}  // namespace kelvane::geo::algo::intersect
