/*
 * Finds the ring edges that meet a query segment or box. The constructor cuts edges into pieces
 * and either puts them in one plain R-tree or sorts them by direction into sectors, each with a
 * tree of boxes in a frame turned along its pieces, where those boxes are thin. A query over the
 * sectors is turned into each frame to gather candidates, which are then tested in the plane. A
 * piece's number links the trees, `segments` and `owners_`, so the three must stay in step.
 * Queries that neither form can serve scan all pieces.
 */
#include "geo/algo/segment_index.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numbers>
#include <utility>

#include "geo/rtree.hpp"

namespace kelvane::geo::algo {

namespace bg = rtree::bg;
namespace bgi = rtree::bgi;
using SegValue = std::pair<rtree::BSegment, std::size_t>;
using PointValue = std::pair<rtree::BPoint, std::size_t>;

// The sectors of direction (modulo a half turn) the pieces are sorted into for segment queries.
constexpr std::size_t k_sectors = 128;
// Below this magnitude a turned coordinate stays finite.
constexpr double k_turnable = 1e300;

// A frame turned so that its x axis runs along a sector's middle direction.
struct Turn {
    double c = 1.0, s = 0.0;
    // Turns by minus the angle whose cosine and sine are c and s, keeping lengths: with c = 0.6
    // and s = 0.8 the point (3, 4) becomes (5, 0).
    Point2 operator()(Point2 p) const { return {c * p.x + s * p.y, c * p.y - s * p.x}; }
};

// At most one of `turned` and `plain` becomes true. Both stay false, with no pieces stored, when
// the rings are not usable or have no edges; queries then find nothing.
struct SegmentIndex::Trees {
    rtree::Tree<SegValue> pieces;  // in the plane
    rtree::Tree<PointValue> firsts;
    std::vector<rtree::BSegment> segments;  // per piece, as tested
    // Per sector: the turn and the boxes of its pieces in the turned frame, grown by `margin`.
    struct Sector {
        Turn turn;
        Rect bounds;  // of its boxes, in its frame: a query's turned box that misses it skips the tree
        rtree::BoxTree tree;
    };
    std::vector<Sector> sectors;
    // Far above the rounding of a turn (and of the segment test's own tolerance), so that a piece that
    // meets a query in the plane has a turned box that the turned query meets.
    double margin = 0.0;
    bool turned = false;  // whether the sectors are built
    bool plain = false;   // whether `pieces` is
    double magnitude = 0.0;  // the largest coordinate's
};

namespace {

double edge_length(Point2 a, Point2 b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Sorted, each once.
template <class T>
void unique_sorted(std::vector<T>& v) {
    // std::unique drops equal neighbours only, so the sort has to come first.
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// Ring and edge numbers are stored as 32-bit values in `owners_`, hence the size limits; a NaN or
// infinite coordinate rules out the whole set.
bool SegmentIndex::usable(std::span<const Polygon> rings) {
    if (rings.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
    for (const Polygon& r : rings) {
        if (r.size() >= std::numeric_limits<std::uint32_t>::max()) return false;
        for (const Point2& p : r)
            if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    }
    return true;
}

SegmentIndex::SegmentIndex(std::span<const Polygon> rings, double piece, Use use) : rings_(rings), trees_(new Trees) {
    if (!usable(rings)) return;
    double total = 0.0;
    std::size_t edges = 0;
    for (const Polygon& r : rings) {
        if (r.size() < 2) continue;
        // The modulo adds the closing edge from the last vertex to the first. If a ring repeats
        // its first vertex at the end, that edge has length zero and stays a single piece.
        for (std::size_t k = 0; k < r.size(); ++k) total += edge_length(r[k], r[(k + 1) % r.size()]);
        edges += r.size();
    }
    if (edges == 0) return;
    // At most 64 pieces an edge on average, whatever the pocket's size.
    const double floor = total / (64.0 * static_cast<double>(edges));
    // The floor overrides a smaller requested piece. Four edges of 100 give 400 / (64 * 4) =
    // 1.5625, so a request of 0.5 is raised to that and an edge becomes 64 pieces. A total that
    // overflows gives h = 0, which leaves edges uncut.
    const double h = std::isfinite(total) ? std::max(piece > 0.0 ? piece : floor, floor) : 0.0;
    std::vector<SegValue> values;
    values.reserve(edges);
    std::vector<PointValue> firsts;
    firsts.reserve(rings.size());
    std::vector<std::size_t> sector_of;  // per piece
    double magnitude = 0.0;
    for (std::size_t ri = 0; ri < rings.size(); ++ri) {
        const Polygon& r = rings[ri];
        if (r.size() < 2) continue;
        firsts.emplace_back(rtree::BPoint(r[0].x, r[0].y), ri);
        const std::size_t n = r.size();
        for (std::size_t k = 0; k < n; ++k) {
            const Point2 a = r[k], b = r[(k + 1) % n];
            // Looking at `a` alone is enough, since each vertex of the ring starts one edge.
            magnitude = std::max({magnitude, std::abs(a.x), std::abs(a.y)});
            const double len = edge_length(a, b);
            // The direction modulo a half turn, in [0, pi]; pi is the sector of 0.
            double angle = std::atan2(b.y - a.y, b.x - a.x);
            // Opposite directions must share a sector. Direction (1, -2) has angle -1.107, which
            // becomes 2.034, the angle of (-1, 2); both land in sector 82 (2.034 / pi * 128 =
            // 82.9).
            if (angle < 0.0) angle += std::numbers::pi;
            const std::size_t sector =
                std::min(static_cast<std::size_t>(angle / std::numbers::pi * k_sectors), k_sectors) % k_sectors;
            std::size_t m = 1;
            if (h > 0.0 && len > h) m = static_cast<std::size_t>(std::ceil(len / h));
            Point2 prev = a;
            for (std::size_t j = 1; j <= m; ++j) {
                const double t = static_cast<double>(j) / static_cast<double>(m);
                // The last piece ends at `b` itself, not at a rounded point, so that neighbouring
                // edges still share their vertex exactly and no gap opens between them.
                const Point2 next = j == m ? b : Point2{a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)};
                // The piece's number is the size of `owners_` before the push below, so this line
                // must stay ahead of it.
                values.emplace_back(rtree::BSegment(rtree::BPoint(prev.x, prev.y), rtree::BPoint(next.x, next.y)),
                                    owners_.size());
                owners_.push_back({static_cast<std::uint32_t>(ri), static_cast<std::uint32_t>(k)});
                sector_of.push_back(sector);
                prev = next;
            }
        }
    }
    trees_->firsts = rtree::Tree<PointValue>(firsts.begin(), firsts.end());
    trees_->segments.reserve(values.size());
    for (const SegValue& v : values) trees_->segments.push_back(v.first);
    trees_->magnitude = magnitude;
    // Coordinates a turn could carry past the largest double keep the plain tree alone.
    if (use == Use::Boxes || !(magnitude < k_turnable)) {
        trees_->pieces = rtree::Tree<SegValue>(values.begin(), values.end());
        trees_->plain = true;
        return;
    }
    // The added 1 keeps the margin above zero when all coordinates are 0. With a largest
    // coordinate of 1000 it is about 1e-6.
    trees_->margin = 1e-9 * (1.0 + magnitude);
    std::vector<std::vector<rtree::Item>> boxes(k_sectors);
    std::vector<Turn> turns(k_sectors);
    for (std::size_t k = 0; k < k_sectors; ++k) {
        // A piece lies within half a sector, about 0.7 degrees, of this direction. One of length
        // 100 therefore has a turned box about 1.2 high at most, before the margin, while at 45
        // degrees its box in the plane would be about 71 by 71.
        const double mid = (static_cast<double>(k) + 0.5) / static_cast<double>(k_sectors) * std::numbers::pi;
        turns[k] = {std::cos(mid), std::sin(mid)};
    }
    for (const SegValue& v : values) {
        const rtree::BSegment& seg = v.first;
        const Point2 a{bg::get<0, 0>(seg), bg::get<0, 1>(seg)}, b{bg::get<1, 0>(seg), bg::get<1, 1>(seg)};
        const std::size_t k = sector_of[v.second];
        const Point2 ta = turns[k](a), tb = turns[k](b);
        const double m = trees_->margin;
        boxes[k].emplace_back(rtree::Box(rtree::BPoint(std::min(ta.x, tb.x) - m, std::min(ta.y, tb.y) - m),
                                         rtree::BPoint(std::max(ta.x, tb.x) + m, std::max(ta.y, tb.y) + m)),
                              v.second);
    }
    for (std::size_t k = 0; k < k_sectors; ++k) {
        // Empty sectors are dropped, so a position in `sectors` is not a sector number; the turn
        // is stored beside its tree for that reason.
        if (boxes[k].empty()) continue;
        rtree::BoxTree tree(boxes[k].begin(), boxes[k].end());
        const rtree::Box b = tree.bounds();
        const Rect bounds{bg::get<bg::min_corner, 0>(b), bg::get<bg::min_corner, 1>(b), bg::get<bg::max_corner, 0>(b),
                          bg::get<bg::max_corner, 1>(b)};
        trees_->sectors.push_back({turns[k], bounds, std::move(tree)});
    }
    trees_->turned = true;
}

// Defaulted here because destroying the trees needs the complete Trees type.
SegmentIndex::~SegmentIndex() = default;

// Returns how many candidate pieces were tested, not how many edges were found. An edge cut into
// several pieces may be hit more than once, so the owners are sorted and reduced to one each
// before returning.
std::size_t SegmentIndex::meeting(Point2 a, Point2 b, std::vector<RingEdge>& out) const {
    out.clear();
    // Kept per thread, so concurrent queries do not share it and its storage is reused between
    // calls. It must be cleared before each sector's query, as the results are appended.
    thread_local std::vector<rtree::Item> hits;
    const rtree::BSegment s(rtree::BPoint(a.x, a.y), rtree::BPoint(b.x, b.y));
    const bool turnable = std::max({std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)}) < k_turnable;
    if (!trees_->plain && !(trees_->turned && turnable)) {
        meeting_by_scan(a, b, out);
        return trees_->segments.size();
    }
    if (!(trees_->turned && turnable)) {
        // The pieces whose boxes meet the query's box, grown by a rounding, each tested as it is.
        const double m = 1e-9 * std::max({trees_->magnitude, std::abs(a.x), std::abs(a.y), std::abs(b.x), std::abs(b.y)});
        thread_local std::vector<SegValue> plain;
        plain.clear();
        trees_->pieces.query(bgi::intersects(rtree::Box(rtree::BPoint(std::min(a.x, b.x) - m, std::min(a.y, b.y) - m),
                                                        rtree::BPoint(std::max(a.x, b.x) + m, std::max(a.y, b.y) + m))),
                             std::back_inserter(plain));
        for (const SegValue& v : plain)
            if (bg::intersects(v.first, s)) out.push_back(owners_[v.second]);
        unique_sorted(out);
        return plain.size();
    }
    std::size_t tested = 0;
    for (const auto& [turn, bounds, tree] : trees_->sectors) {
        const Point2 ta = turn(a), tb = turn(b);
        // The bounds already include the margin of the boxes inside them, so the turned query is
        // compared without growing it.
        if (std::max(ta.x, tb.x) < bounds.x_min || std::min(ta.x, tb.x) > bounds.x_max ||
            std::max(ta.y, tb.y) < bounds.y_min || std::min(ta.y, tb.y) > bounds.y_max)
            continue;
        hits.clear();
        const rtree::Box tbox(rtree::BPoint(std::min(ta.x, tb.x), std::min(ta.y, tb.y)),
                              rtree::BPoint(std::max(ta.x, tb.x), std::max(ta.y, tb.y)));
        // A slanted query has a large box; the second predicate drops the items that meet this box
        // but not the segment itself.
        tree.query(bgi::intersects(tbox) &&
                       bgi::intersects(rtree::BSegment(rtree::BPoint(ta.x, ta.y), rtree::BPoint(tb.x, tb.y))),
                   std::back_inserter(hits));
        tested += hits.size();
        for (const rtree::Item& h : hits)
            if (bg::intersects(trees_->segments[h.second], s)) out.push_back(owners_[h.second]);
    }
    unique_sorted(out);
    return tested;
}

// Applies the same plane test as the indexed query to all pieces, without a filter, and needs no
// turned coordinates, so it also takes queries too large to turn.
void SegmentIndex::meeting_by_scan(Point2 a, Point2 b, std::vector<RingEdge>& out) const {
    out.clear();
    const rtree::BSegment s(rtree::BPoint(a.x, a.y), rtree::BPoint(b.x, b.y));
    for (std::size_t i = 0; i < trees_->segments.size(); ++i)
        if (bg::intersects(trees_->segments[i], s)) out.push_back(owners_[i]);
    unique_sorted(out);
}

void SegmentIndex::meeting(const Rect& box, std::vector<RingEdge>& out) const {
    out.clear();
    const rtree::Box query = rtree::box_of(box);
    if (trees_->plain) {
        thread_local std::vector<SegValue> hits;
        hits.clear();
        // The tree's own predicate decides here: its hits are taken without a second test, unlike
        // those of the turned branch.
        trees_->pieces.query(bgi::intersects(query), std::back_inserter(hits));
        for (const SegValue& v : hits) out.push_back(owners_[v.second]);
    } else if (trees_->turned && std::max({std::abs(box.x_min), std::abs(box.y_min), std::abs(box.x_max),
                                            std::abs(box.y_max)}) < k_turnable) {
        // The box's turned corners bound it in each sector's frame; each piece found is tested as it is.
        thread_local std::vector<rtree::Item> hits;
        for (const auto& [turn, bounds, tree] : trees_->sectors) {
            double lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
            for (const Point2 c : {Point2{box.x_min, box.y_min}, Point2{box.x_max, box.y_min}, Point2{box.x_max, box.y_max},
                                   Point2{box.x_min, box.y_max}}) {
                const Point2 t = turn(c);
                lo_x = std::min(lo_x, t.x);
                lo_y = std::min(lo_y, t.y);
                hi_x = std::max(hi_x, t.x);
                hi_y = std::max(hi_y, t.y);
            }
            hits.clear();
            tree.query(bgi::intersects(rtree::Box(rtree::BPoint(lo_x, lo_y), rtree::BPoint(hi_x, hi_y))),
                       std::back_inserter(hits));
            // The bounds of a turned box are larger than the box: a unit square in a frame near 45
            // degrees spans about 1.41 each way. Pieces found only in that surplus are dropped by
            // this test in the plane.
            for (const rtree::Item& h : hits)
                if (bg::intersects(trees_->segments[h.second], query)) out.push_back(owners_[h.second]);
        }
    } else {
        // Reached with a turned index when a box side is infinite or too large to turn, and also
        // when no tree of pieces was built, where the scan has nothing to visit.
        meeting_by_scan(box, out);
    }
    unique_sorted(out);
}

void SegmentIndex::meeting_by_scan(const Rect& box, std::vector<RingEdge>& out) const {
    out.clear();
    const rtree::Box query = rtree::box_of(box);
    for (std::size_t i = 0; i < trees_->segments.size(); ++i)
        if (bg::intersects(trees_->segments[i], query)) out.push_back(owners_[i]);
    unique_sorted(out);
}

// Gives the numbers of the rings whose vertex 0 lies in the box or on its border. A ring with
// other vertices inside but not that one is left out, as are rings of fewer than two vertices,
// which the constructor skips. `firsts` is filled the same way for both forms of the index, so no
// turn or scan is involved.
void SegmentIndex::first_vertices_in(const Rect& box, std::vector<std::uint32_t>& out) const {
    out.clear();
    thread_local std::vector<PointValue> hits;
    hits.clear();
    trees_->firsts.query(bgi::intersects(rtree::box_of(box)), std::back_inserter(hits));
    for (const PointValue& v : hits) out.push_back(static_cast<std::uint32_t>(v.second));
    unique_sorted(out);
}

}  // namespace kelvane::geo::algo
