#include "ops/part/cleared_area.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "geo/algo/curves/simplify.hpp"
#include "geo/algo/offset.hpp"
#include "geo/shape/polygon/area.hpp"
#include "geo/shape/polygon/boolean.hpp"
#include "geo/shape/polygon/boundary_index.hpp"
#include "geo/shape/polygon/bounds.hpp"
#include "geo/shape/polygon/clipper_adapter.hpp"
#include "geo/shape/polygon/grid.hpp"
#include "geo/shape/polygon/measures.hpp"
#include "geo/shape/polygon/offset.hpp"
#include "geo/shape/polygon/point_in_polygon.hpp"
#include "geo/shape/polygon/sweep.hpp"
#include "geo/shape/rect.hpp"
#include "ops/part/cleared_area_splice.hpp"
#include "ops/part/tile_seams.hpp"
#include "ops/part/walk_caches.hpp"
#include "prof/prof.hpp"

namespace kelvane::ops::part {
namespace {

namespace poly = ::kelvane::geo::shape::polygon;
namespace engagement = ::kelvane::geo::algo::engagement;

#define SECTION(name) KELVANE_PROFILE("kelvane::ops::part::cleared_area::" name)

// A ring is kept by the sliver rule when it has more than 2 points and at least 0.01 mm² of area.
constexpr double k_sliver_area = 0.01;
bool passes_sliver_rule(const Polygon& ring) {
    return ring.size() > 2 && std::fabs(poly::signed_area(ring)) >= k_sliver_area;
}
PolygonGroup drop_slivers(PolygonGroup rings) {
    std::erase_if(rings, [](const Polygon& r) { return !passes_sliver_rule(r); });
    return rings;
}

double sum_signed_areas(std::span<const Polygon> rings) {
    double s = 0;
    for (const Polygon& r : rings) s += poly::signed_area(r);
    return s;
}

bool has_area_ring(std::span<const Polygon> rings) {
    return std::any_of(rings.begin(), rings.end(), [](const Polygon& r) { return r.size() >= 3; });
}

// Copies of the rings of more than 2 points.
PolygonGroup rings_with_area(std::span<const Polygon> rings) {
    PolygonGroup out;
    for (const Polygon& r : rings)
        if (r.size() > 2) out.push_back(r);
    return out;
}

PolygonGroup concat(std::span<const Polygon> a, std::span<const Polygon> b) {
    PolygonGroup out;
    out.reserve(a.size() + b.size());
    out.insert(out.end(), a.begin(), a.end());
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

// Fragments whose box covers more grid cells than this (a band round a closed wall, a pre-cleared
// interior) are kept out of the cells, so that moving or finding one costs the same whatever its size.
// Every grid query of the tracker is sorted, and every fragment is removed with its own box.
constexpr std::uint64_t k_large_box_cells = 64;

// A step window of at least this many vertices keeps its crop for the starts near the first, in a box that
// reaches this many radii, plus twice the step, beyond that start.
constexpr std::size_t k_large_window_points = 128;
constexpr double k_large_crop_reach = 2.5;

// The fragments of a window, read in place in the grid's order, with their boxes.
std::shared_ptr<const RingWindow> window_of(const PolygonGroup& fragments, std::span<const Rect> boxes,
                                            std::span<const std::uint64_t> idx) {
    auto w = std::make_shared<RingWindow>();
    w->rings.reserve(idx.size());
    w->boxes.reserve(idx.size());
    for (const std::uint64_t i : idx) {
        w->rings.emplace_back(fragments[i]);
        w->boxes.push_back(boxes[i]);
    }
    return w;
}

// The window of a tiled tracker: its pieces stitched along the seams between them, so that the cut-area
// sweep meets no seam (two coincident edges, once rotated into the step frame, are two edges that cross
// and split its slabs), and a disk inside the cleared set lies inside one ring, as in a flat tracker.
// Null when a piece lies off the grid or the stitch fails: the pieces are then read as they are.
struct StitchedWindow : RingWindow {
    PolygonGroup owned;
};
std::shared_ptr<const RingWindow> stitch_window(const PolygonGroup& fragments,
                                                const std::vector<ClearedArea::TileId>& tiles,
                                                std::int64_t tile_units, std::span<const std::uint64_t> idx) {
    PolygonGroup rings;
    std::vector<TileIndex> of;
    rings.reserve(idx.size());
    of.reserve(idx.size());
    for (const std::uint64_t i : idx) {
        if (tiles[i] == ClearedArea::k_no_tile) return nullptr;
        rings.push_back(fragments[i]);
        of.push_back({tiles[i].i, tiles[i].j});
    }
    auto stitched = stitch_pieces(rings, of, TileGrid{tile_units});
    if (!stitched) return nullptr;
    auto w = std::make_shared<StitchedWindow>();
    w->owned = poly::paths_to_polygons_min3(*stitched);
    w->rings.reserve(w->owned.size());
    w->boxes.reserve(w->owned.size());
    for (const Polygon& r : w->owned) {
        w->rings.emplace_back(r);
        w->boxes.push_back(poly::get_polygon_bounds(r));
    }
    return w;
}
// The starts of one stretch of a walk read the same pieces, and the samples of a resume search, spread
// over the pool's threads, come back to pieces read a few samples before: the calling thread keeps its
// last eight stitched windows, each reused while the tracker's window key and the window's piece indices
// are the same (the least recently used one replaced).  Windows of other trackers or states stay until
// evicted: two trackers read in turn keep each other's windows.
std::shared_ptr<const RingWindow> stitched_window(const PolygonGroup& fragments,
                                                  const std::vector<ClearedArea::TileId>& tiles,
                                                  std::int64_t tile_units, std::uint64_t key,
                                                  std::span<const std::uint64_t> idx) {
    struct Slot {
        std::uint64_t key = 0, used = 0;
        std::vector<std::uint64_t> idx;
        std::shared_ptr<const RingWindow> window;
    };
    constexpr std::size_t k_slots = 8;
    thread_local std::array<Slot, k_slots> slots;
    thread_local std::uint64_t clock = 0;
    const bool cached = walk_caches_enabled();
    Slot* victim = &slots[0];
    for (Slot& s : slots) {
        if (cached && s.window && s.key == key && std::ranges::equal(idx, s.idx)) {
            s.used = ++clock;
            return s.window;
        }
        if (s.used < victim->used) victim = &s;
    }
    victim->window.reset();
    auto w = stitch_window(fragments, tiles, tile_units, idx);
    if (cached && w) {
        victim->key = key;
        victim->idx.assign(idx.begin(), idx.end());
        victim->window = w;
        victim->used = ++clock;
    }
    return w;
}

struct CroppedWindow {
    std::shared_ptr<const RingWindow> polygons;
    std::shared_ptr<const CroppedFragments> cropped;
    Rect box;
    std::uint64_t key = 0;  // the tracker's window key the rings belong to
    std::vector<std::uint64_t> idx;
    // The window's crop index, made at its second crop (the starts a resume search probes crop the same
    // window at many places; a walk's window, renewed with every merge, is mostly cropped once).
    std::shared_ptr<const CropIndex> index;
    std::size_t crops = 0;
};

// A window of many vertices (a few large fragments) is the same for many starts near each other, and its
// crop, computed once for a box wider than the step's, serves every step whose two disks lie inside that box
// (crop_keeps_cut_area): the thread keeps the last one, reused while the tracker's window key and the
// window's fragment indices are the same (the key changes before any fragment does).
CroppedWindow large_window(const PolygonGroup& fragments, std::span<const Rect> boxes, std::uint64_t key,
                           std::span<const std::uint64_t> idx, Point2 c1, Point2 c2, double radius) {
    thread_local CroppedWindow last;
    if (!walk_caches_enabled() || !last.polygons || last.key != key || !std::equal(idx.begin(), idx.end(), last.idx.begin(), last.idx.end())) {
        last = {window_of(fragments, boxes, idx), nullptr, {}, key, {}};
        last.idx.assign(idx.begin(), idx.end());
    }
    if (!last.cropped || !crop_keeps_cut_area(last.box, c1, radius) || !crop_keeps_cut_area(last.box, c2, radius)) {
        const double h = k_large_crop_reach * radius + 2 * std::max(std::fabs(c2.x - c1.x), std::fabs(c2.y - c1.y));
        last.cropped.reset();
        if (std::isfinite(h)) {
            last.box = {c1.x - h, c1.y - h, c1.x + h, c1.y + h};
            if (last.crops++ > 0 && !last.index)
                last.index = std::make_shared<const CropIndex>(index_for_crops(last.polygons->rings));
            last.cropped = std::make_shared<const CroppedFragments>(
                last.index ? crop_fragments_in_place(last.polygons->rings, *last.index, last.box)
                           : crop_fragments_in_place(last.polygons->rings, last.box));
        }
    }
    return last;
}

// Rings the fixed-point grid of the booleans can hold: every coordinate finite and within its range.
// A boolean given any other ring fails as a whole (an empty result), so the mutations unite only these
// and carry the others along unchanged: one far or non-finite ring never empties the cleared set.
constexpr double k_grid_limit = static_cast<double>(poly::clipper::k_max_coord) / poly::GeoScale;
bool on_grid(const Polygon& ring) {
    return std::all_of(ring.begin(), ring.end(), [](const Point2& p) {
        return std::fabs(p.x) <= k_grid_limit && std::fabs(p.y) <= k_grid_limit;   // false for NaN
    });
}
PolygonGroup on_grid_rings(std::span<const Polygon> rings) {
    PolygonGroup out;
    out.reserve(rings.size());
    for (const Polygon& r : rings)
        if (on_grid(r)) out.push_back(r);
    return out;
}
// f of the rings the grid can hold: of `rings` itself, without a copy, when that is every ring.
template <class F>
PolygonGroup with_on_grid(std::span<const Polygon> rings, F&& f) {
    if (std::all_of(rings.begin(), rings.end(), on_grid)) return f(rings);
    const PolygonGroup kept = on_grid_rings(rings);
    return f(std::span<const Polygon>(kept));
}
// The NonZero union of rings, a lone ring included: the polygon union hands one ring back as it is, and
// the swept outline of a path that crosses itself or loops back is one ring that overlaps itself.  A
// lone ring that encloses what its shoelace area says (up to the clipping grid) is kept as it is.
PolygonGroup unite(std::span<const Polygon> rings) {
    if (rings.size() != 1 || rings[0].size() < 3) return poly::get_polygons_union(rings);
    const Polygon& ring = rings[0];
    PolygonGroup merged = poly::get_polygons_group_difference(rings, {});
    double perimeter = 0;
    for (std::size_t i = 0; i < ring.size(); ++i) {
        const Point2 a = ring[i], b = ring[(i + 1) % ring.size()];
        perimeter += std::hypot(b.x - a.x, b.y - a.y);
    }
    const double shoelace = std::fabs(poly::signed_area(ring));
    if (merged.size() == 1 && std::fabs(sum_signed_areas(merged) - shoelace) <= 1e-9 * shoelace + 1e-6 * perimeter)
        return poly::get_polygons_union(rings);
    return merged;
}
PolygonGroup union_on_grid(std::span<const Polygon> rings) {
    return with_on_grid(rings, [](std::span<const Polygon> r) { return poly::get_polygons_union(r); });
}
// The union of the on-grid rings of a and b, followed by the off-grid rings of `kept`.
PolygonGroup unite_on_grid(std::span<const Polygon> kept, std::span<const Polygon> added) {
    PolygonGroup input;
    input.reserve(kept.size() + added.size());
    for (const Polygon& r : kept)
        if (on_grid(r)) input.push_back(r);
    for (const Polygon& r : added)
        if (on_grid(r)) input.push_back(r);
    PolygonGroup out = unite(input);
    for (const Polygon& r : kept)
        if (!on_grid(r)) out.push_back(r);
    return out;
}

bool is_finite_box(const Rect& b) {
    return std::isfinite(b.x_min) && std::isfinite(b.y_min) && std::isfinite(b.x_max) && std::isfinite(b.y_max);
}

Rect bounds_of(std::span<const Polygon> rings) { return poly::get_polygon_group_bounds(rings); }

Rect enlarged(const Rect& b, double m) { return {b.x_min - m, b.y_min - m, b.x_max + m, b.y_max + m}; }
// Beyond the splice margin, what the splice's window may move out by (mm).
constexpr double k_splice_slack = 1e-5;

// The union of a region (rings of disjoint interiors) with added rings, the long rings near them spliced
// (splice_union) and the others kept; nothing when the region is small enough for a plain union or the
// splice cannot be made.
std::optional<PolygonGroup> splice_into(const PolygonGroup& region, std::span<const Polygon> added) {
    std::size_t points = 0;
    for (const Polygon& r : region) points += r.size();
    if (points <= ClearedArea::k_splice_points) return std::nullopt;
    const Rect near = enlarged(bounds_of(added), ClearedArea::k_splice_margin + k_splice_slack);
    std::vector<const Polygon*> rings;
    PolygonGroup out;
    for (const Polygon& r : region) {
        if (geo::shape::rect::do_rects_intersect(poly::get_polygon_bounds(r), near))
            rings.push_back(&r);
        else
            out.push_back(r);
    }
    auto spliced = splice_union(rings, added, ClearedArea::k_splice_margin);
    if (!spliced) return std::nullopt;
    for (Polygon& r : *spliced)
        if (r.size() > 2) out.push_back(std::move(r));
    return out;
}

// FNV-1a over the bit patterns of the coordinates (ring sizes included), for the region key.
std::uint64_t region_hash(const StockRegion& region) {
    std::uint64_t h = 1469598103934665603ull;
    auto mix = [&](std::uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    auto ring = [&](const Polygon& r) {
        mix(r.size());
        for (const Point2& p : r) {
            mix(std::bit_cast<std::uint64_t>(p.x));
            mix(std::bit_cast<std::uint64_t>(p.y));
        }
    };
    ring(region.boundary);
    mix(region.islands.size());
    for (const Polygon& r : region.islands) ring(r);
    return h;
}

// The stock of a region and its insets depend on the region alone, never on what is cleared, while a
// walk asks for them at every merge and every resume.  The last few answers of the calling thread are
// kept, keyed by the region bit for bit and the inset distance (NaN keys the stock itself); a failure
// stores nothing.
struct RegionDerived {
    StockRegion region;
    std::uint64_t hash = 0;
    std::uint64_t inset_bits = 0;
    std::shared_ptr<const std::pair<PolygonGroup, double>> value;
};

template <class Compute>
std::shared_ptr<const std::pair<PolygonGroup, double>> region_derived(const StockRegion& region, double inset,
                                                                      Compute&& compute) {
    thread_local std::array<RegionDerived, 4> slots;
    thread_local std::size_t next = 0;
    const std::uint64_t hash = region_hash(region);
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(inset);
    for (const RegionDerived& s : slots)
        if (walk_caches_enabled() && s.value && s.hash == hash && s.inset_bits == bits && s.region == region) return s.value;
    auto value = std::make_shared<const std::pair<PolygonGroup, double>>(compute());
    RegionDerived& slot = slots[next];
    next = (next + 1) % slots.size();
    slot.value.reset();  // a failure while copying the key leaves the slot empty
    slot.region = region;
    slot.hash = hash;
    slot.inset_bits = bits;
    slot.value = value;
    return value;
}

std::shared_ptr<const std::pair<PolygonGroup, double>> stock_of(const StockRegion& region) {
    SECTION("stock");
    constexpr double stock_key = std::numeric_limits<double>::quiet_NaN();
    return region_derived(region, stock_key, [&] {
        std::pair<PolygonGroup, double> out;
        if (region.boundary.size() < 3) return out;
        if (region.islands.empty()) {
            out.first = {region.boundary};
        } else {
            const Polygon outer[1] = {region.boundary};
            out.first = poly::get_polygons_group_difference(outer, region.islands);
        }
        return out;
    });
}

std::shared_ptr<const std::pair<PolygonGroup, double>> inset_of(const StockRegion& region, double distance) {
    return region_derived(region, distance, [&] {
        return geo::algo::offset::compute_inset_region(region.boundary, region.islands, distance);
    });
}

// Queries on one state before its fragments are indexed, and the fewest points worth an index.
constexpr std::size_t k_boundary_index_queries = 16;
constexpr std::size_t k_boundary_index_points = 256;

}  // namespace

// ---- the caches --------------------------------------------------------------------------------

namespace {

// The boundary of a tiled set as segments (2-point rings), each with the fragment it lies on, indexed for
// nearest-point queries.
struct SeamBoundary {
    PolygonGroup segments;
    std::vector<std::size_t> piece;
    std::optional<poly::BoundaryIndex> index;  // borrows `segments`
};

// The boundary of one tile of a tiled set (the edges of its pieces that are boundary, in the order the
// whole set's list has them), or of all fragments off the grid.  Its segments name a piece by its rank
// among the tile's fragments, `fragment` maps the rank to the fragment index of the state it serves.
struct TileBoundary {
    ClearedArea::TileId tile;
    // What the segments depend on: the tile's stamp and its fragments in fragment order, named by their
    // point buffers (a fragment moved to another index keeps its buffer; one added or removed renews the
    // stamp), and the edges of the side neighbours' pieces on the sides they share with the tile: here the
    // `sides` of the neighbours (left, right, below, above; null for none) whose edges those are.
    std::uint64_t stamp = 0;
    std::vector<const Point2*> ids;
    std::array<std::shared_ptr<const std::vector<TileLineEdge>>, 4> across;
    // The edges of the tile's own pieces on its sides, what its neighbours' segments depend on.
    std::shared_ptr<const std::vector<TileLineEdge>> sides;
    std::shared_ptr<const SeamBoundary> seam;
    std::vector<std::size_t> fragment;
};

// A tiled set's boundary kept per tile, for the state of one window key; a later state rebuilds only the
// tiles whose pieces, or whose neighbours' pieces on their shared sides, changed.  `whole` serves instead
// when a fragment off the grid is not finite or beyond 1e100 (its distances may then not compare as a
// total order).
struct TiledBoundary {
    std::uint64_t key = 0;
    std::int64_t edge = 0;
    std::vector<TileBoundary> tiles;  // the tiles holding pieces, sorted
    std::optional<TileBoundary> loose;  // the fragments off the grid, when there are any
    std::shared_ptr<const SeamBoundary> whole;
    ClearedArea::TileId lo, hi;  // the range of `tiles`
};

// A thread's last eight distinct steps on one state of one area (the fragments' window key and the
// generation, which a sweep-cache reset advances).
struct StepSlots {
    struct Slot {
        Point2 c1, c2;
        double radius = 0;
        CutArea result{};
        std::uint64_t stamp = 0;
        bool valid = false;
    };
    std::uint64_t key = 0, generation = 0;
    std::array<Slot, 8> slots{};
    std::uint64_t counter = 0;  // never reset
};

// A thread's last step window, for the fragments of one window key.
struct NearbyWindow {
    std::uint64_t key = 0;
    std::shared_ptr<const RingWindow> polygons;
    std::shared_ptr<const CroppedFragments> cropped;  // the polygons cut to crop_box (refers into `polygons`)
    Rect crop_box;
    double x = 0, y = 0, radius = 0;
    Rect reach{};  // the box whose fragments the window holds (tiled trackers)
};

}  // namespace

struct ClearedArea::Caches {
    struct RemainingCache {
        StockRegion region;
        std::uint64_t hash = 0;
        double area = 0;
    };
    struct ActionableCache {
        StockRegion region;
        std::uint64_t hash = 0;
        double inset = 0;
        std::uint64_t generation = 0;
        double area = 0;
    };
    // The fragments indexed for boundary queries, built once a state of many points has been asked often.
    struct BoundaryCache {
        std::uint64_t key = 0;  // the window key of the state counted and indexed
        std::size_t queries = 0;
        std::shared_ptr<const poly::BoundaryIndex> index;
    };

    // What a move hands over: everything but the boundary index, which is keyed by the fragments' window key
    // (renewed on both sides); the tiled boundary goes along, its tiles naming fragments by their point
    // buffers, which move with the fragments.  The source, whose fragments went too, keeps none of it.
    void take(Caches& o) noexcept {
        united = std::move(o.united);
        remaining = std::move(o.remaining);
        o.remaining.reset();
        actionable = std::move(o.actionable);
        o.actionable.reset();
        tiled_boundary = std::move(o.tiled_boundary);
        boundary_tiles_built.store(o.boundary_tiles_built.exchange(0, std::memory_order_relaxed), std::memory_order_relaxed);
    }

    std::mutex union_mutex;
    Shared united;
    std::mutex remaining_mutex;
    std::optional<RemainingCache> remaining;
    std::mutex boundary_mutex;
    BoundaryCache boundary;
    std::mutex actionable_mutex;
    std::optional<ActionableCache> actionable;
    // Per tile of a tiled set, for one region (and inset): the region clipped to the tile, its area, and
    // the tile's share of the answer under the tile's stamp.  Kept across mutations: only tiles whose
    // stamp moved are computed again.
    struct TileShare {
        TileId tile;
        std::uint64_t stamp = 0;
        bool has_value = false;
        poly::GridPaths zone;
        double zone_area = 0;
        double value = 0;
    };
    struct TileShares {
        StockRegion region;
        std::uint64_t hash = 0;
        double inset = 0;
        double total = 0;
        std::vector<TileShare> tiles;  // sorted by tile
    };
    std::mutex tile_shares_mutex;
    std::unique_ptr<TileShares> tile_remaining;
    std::unique_ptr<TileShares> tile_actionable;
    // The boundary of a tiled set (piece edges, seams left out) per tile, last refreshed for the window key
    // it holds.
    std::mutex seam_mutex;
    std::shared_ptr<const TiledBoundary> tiled_boundary;
    std::atomic<std::size_t> boundary_tiles_built{0};
};

inline ClearedArea::Caches& ClearedArea::caches() const {
    static_assert(sizeof(Caches) <= k_caches_bytes && alignof(Caches) <= alignof(std::max_align_t),
                  "k_caches_bytes must hold the caches");
    return *std::launder(reinterpret_cast<Caches*>(caches_storage_));
}

// ---- construction and copies -------------------------------------------------------------------

ClearedArea::ClearedArea() : grid_(k_cell_size, k_large_box_cells) { new (caches_storage_) Caches; }

ClearedArea ClearedArea::with_fragments(std::span<const Polygon> polygons) {
    SECTION("with_fragments");
    ClearedArea out;
    out.fragments_.reserve(polygons.size());
    out.boxes_.reserve(polygons.size());
    for (const Polygon& p : polygons)
        if (p.size() > 2) out.append_fragment(p);
    return out;
}

ClearedArea::ClearedArea(const ClearedArea& o)
    : fragments_(o.fragments_),
      boxes_(o.boxes_),
      grid_(o.cell_size_, k_large_box_cells),
      cell_size_(o.cell_size_),
      point_count_(o.point_count_),
      compaction_rearm_points_(o.compaction_rearm_points_),
      nonfinite_boxes_(o.nonfinite_boxes_),
      batch_path_(o.batch_path_),
      batch_radius_(o.batch_radius_),
      batch_active_(o.batch_active_),
      generation_(o.generation_),
      tile_units_(o.tile_units_),
      tiles_(o.tiles_),
      tile_rearm_(o.tile_rearm_),
      tile_stamps_(o.tile_stamps_),
      tile_epoch_(o.tile_epoch_) {
    rebuild_grid();
    new (caches_storage_) Caches;
}

ClearedArea& ClearedArea::operator=(const ClearedArea& o) {
    if (this != &o) *this = ClearedArea(o);
    return *this;
}

ClearedArea ClearedArea::clone() const { return ClearedArea(*this); }

ClearedArea::ClearedArea(ClearedArea&& o) noexcept
    : fragments_(std::move(o.fragments_)),
      boxes_(std::move(o.boxes_)),
      grid_(std::move(o.grid_)),
      cell_size_(o.cell_size_),
      point_count_(o.point_count_),
      compaction_rearm_points_(o.compaction_rearm_points_),
      nonfinite_boxes_(o.nonfinite_boxes_),
      batch_path_(std::move(o.batch_path_)),
      batch_radius_(o.batch_radius_),
      batch_active_(o.batch_active_),
      generation_(o.generation_),
      tile_units_(o.tile_units_),
      tiles_(std::move(o.tiles_)),
      tile_rearm_(std::move(o.tile_rearm_)),
      tile_stamps_(std::move(o.tile_stamps_)),
      tile_epoch_(o.tile_epoch_) {
    new (caches_storage_) Caches;
    caches().take(o.caches());
    o.point_count_ = 0;
    o.compaction_rearm_points_ = 0;
    o.nonfinite_boxes_ = 0;
    o.window_key_ = next_window_key();
}

ClearedArea& ClearedArea::operator=(ClearedArea&& o) noexcept {
    if (this == &o) return *this;
    fragments_ = std::move(o.fragments_);
    boxes_ = std::move(o.boxes_);
    grid_ = std::move(o.grid_);
    cell_size_ = o.cell_size_;
    point_count_ = std::exchange(o.point_count_, 0);
    compaction_rearm_points_ = std::exchange(o.compaction_rearm_points_, 0);
    nonfinite_boxes_ = std::exchange(o.nonfinite_boxes_, 0);
    batch_path_ = std::move(o.batch_path_);
    batch_radius_ = o.batch_radius_;
    batch_active_ = o.batch_active_;
    generation_ = o.generation_;
    tile_units_ = o.tile_units_;
    tiles_ = std::move(o.tiles_);
    tile_rearm_ = std::move(o.tile_rearm_);
    tile_stamps_ = std::move(o.tile_stamps_);
    tile_epoch_ = o.tile_epoch_;
    caches().take(o.caches());
    window_key_ = next_window_key();
    o.window_key_ = next_window_key();
    return *this;
}

ClearedArea::~ClearedArea() { caches().~Caches(); }

// ---- fragment bookkeeping ----------------------------------------------------------------------

void ClearedArea::rebuild_grid() {
    SECTION("rebuild_grid");
    geo::algo::spatial_grid2d::SpatialGrid grid(cell_size_, k_large_box_cells);
    for (std::size_t i = 0; i < boxes_.size(); ++i) grid.insert(i, boxes_[i]);
    grid_ = std::move(grid);
}

void ClearedArea::replace_fragments(PolygonGroup polygons, std::vector<TileId> tiles) {
    // Boxes and grid are built first, so a failure leaves the object as it was.
    std::vector<Rect> boxes;
    boxes.reserve(polygons.size());
    std::size_t points = 0, nonfinite = 0;
    for (const Polygon& p : polygons) {
        boxes.push_back(poly::get_polygon_bounds(p));
        points += p.size();
        nonfinite += is_finite_box(boxes.back()) ? 0 : 1;
    }
    geo::algo::spatial_grid2d::SpatialGrid grid(cell_size_, k_large_box_cells);
    {
        SECTION("rebuild_grid");
        for (std::size_t i = 0; i < boxes.size(); ++i) grid.insert(i, boxes[i]);
    }
    forget_window();
    if (is_tiled()) tiles.resize(polygons.size(), k_no_tile);
    fragments_ = std::move(polygons);
    boxes_ = std::move(boxes);
    grid_ = std::move(grid);
    tiles_ = std::move(tiles);
    tile_stamps_.clear();
    tile_epoch_ = next_window_key();
    point_count_ = points;
    nonfinite_boxes_ = nonfinite;
}

void ClearedArea::append_fragment(Polygon polygon) { append_fragment(std::move(polygon), k_no_tile); }

void ClearedArea::append_fragment(Polygon polygon, TileId tile) {
    forget_window();
    const Rect box = poly::get_polygon_bounds(polygon);
    // Room first (growing geometrically), so that the box is stored whenever the fragment is.
    if (boxes_.size() == boxes_.capacity()) boxes_.reserve(2 * boxes_.size() + 8);
    if (is_tiled() && tiles_.size() == tiles_.capacity()) tiles_.reserve(2 * tiles_.size() + 8);
    if (is_tiled()) touch_tile(tile);
    fragments_.push_back(std::move(polygon));
    if (is_tiled()) tiles_.push_back(tile);
    boxes_.push_back(box);
    point_count_ += fragments_.back().size();
    nonfinite_boxes_ += is_finite_box(box) ? 0 : 1;
    grid_.insert(fragments_.size() - 1, box);
}

void ClearedArea::swap_remove_fragment(std::size_t i) {
    forget_window();
    const std::size_t last = fragments_.size() - 1;
    if (is_tiled()) touch_tile(tiles_[i]);
    grid_.remove(i, boxes_[i]);
    point_count_ -= fragments_[i].size();
    nonfinite_boxes_ -= is_finite_box(boxes_[i]) ? 0 : 1;
    if (i != last) {
        grid_.remove(last, boxes_[last]);
        fragments_[i] = std::move(fragments_[last]);
        boxes_[i] = boxes_[last];
        if (is_tiled()) tiles_[i] = tiles_[last];
        grid_.insert(i, boxes_[i]);
    }
    fragments_.pop_back();
    boxes_.pop_back();
    if (is_tiled()) tiles_.pop_back();
}

// ---- caches ------------------------------------------------------------------------------------

std::uint64_t ClearedArea::next_window_key() {
    static std::atomic<std::uint64_t> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

void ClearedArea::forget_window() {
    Caches& c = caches();
    window_key_ = next_window_key();
    {
        std::lock_guard lock(c.boundary_mutex);
        c.boundary = Caches::BoundaryCache{};
    }
}

std::shared_ptr<const poly::BoundaryIndex> ClearedArea::boundary_index() const {
    Caches& c = caches();
    {
        std::lock_guard lock(c.boundary_mutex);
        if (c.boundary.key != window_key_) c.boundary = Caches::BoundaryCache{window_key_, 0, nullptr};
        if (!walk_caches_enabled()) return nullptr;
        if (c.boundary.index) return c.boundary.index;
        if (++c.boundary.queries < k_boundary_index_queries || point_count_ < k_boundary_index_points) return nullptr;
    }
    SECTION("boundary_index");
    // The thread's store keeps what it prepared of earlier states (and of the same state for other uses).
    auto index = std::make_shared<const poly::BoundaryIndex>(fragments_, &poly::thread_prepared_rings());
    std::lock_guard lock(c.boundary_mutex);
    if (c.boundary.key == window_key_) c.boundary.index = index;
    return index;
}

void ClearedArea::empty_query_caches() {
    Caches& c = caches();
    {
        std::lock_guard lock(c.remaining_mutex);
        c.remaining.reset();
    }
    {
        std::lock_guard lock(c.actionable_mutex);
        c.actionable.reset();
    }
}

void ClearedArea::clear_sweep_cache() {
    empty_query_caches();
    ++generation_;
}

std::size_t ClearedArea::boundary_tile_work() const {
    return caches().boundary_tiles_built.load(std::memory_order_relaxed);
}

bool ClearedArea::has_union_cache() const {
    Caches& c = caches();
    std::lock_guard lock(c.union_mutex);
    return c.united != nullptr;
}

ClearedArea::Shared ClearedArea::cached_union() const {
    Caches& c = caches();
    if (!walk_caches_enabled()) return nullptr;
    std::lock_guard lock(c.union_mutex);
    return c.united;
}

ClearedArea::Shared ClearedArea::union_of_fragments() const {
    Caches& c = caches();
    // Held while computing, so that concurrent callers wait for the one union and read it.  A failure
    // leaves the cache empty.
    if (!walk_caches_enabled()) return std::make_shared<const PolygonGroup>(unite_fragments());
    std::lock_guard lock(c.union_mutex);
    if (!c.united) c.united = std::make_shared<const PolygonGroup>(unite_fragments());
    return c.united;
}

void ClearedArea::set_union(Shared u) {
    Caches& c = caches();
    std::lock_guard lock(c.union_mutex);
    c.united = std::move(u);
}

void ClearedArea::update_fragments_union(std::span<const Polygon> polygons) {
    Caches& c = caches();
    const PolygonGroup added = on_grid_rings(rings_with_area(polygons));
    if (added.empty()) return;
    std::lock_guard lock(c.union_mutex);
    if (c.united) {
        if (auto u = splice_into(*c.united, added)) {
            c.united = std::make_shared<const PolygonGroup>(std::move(*u));
            return;
        }
    }
    const PolygonGroup base = c.united ? concat(*c.united, added) : concat(on_grid_rings(fragments_), added);
    c.united.reset();  // never half-written: a failure below leaves it empty
    c.united = std::make_shared<const PolygonGroup>(unite(base));
}

// ---- queries -----------------------------------------------------------------------------------

const PolygonGroup& ClearedArea::fragments() const {
    SECTION("fragments");
    return fragments_;
}

PolygonGroup ClearedArea::copy_fragments() const {
    SECTION("fragments");
    return fragments_;
}

double ClearedArea::total_area() const {
    SECTION("total_area");
    return std::max(sum_signed_areas(fragments_), 0.0);
}

void ClearedArea::query_window_indices(const Rect& box, std::vector<std::uint64_t>& out) const {
    grid_.query_sorted(box, out);
}

std::vector<const Polygon*> ClearedArea::query_window(const Rect& box) const {
    SECTION("query_window");
    std::vector<std::uint64_t> idx;
    grid_.query_sorted(box, idx);
    std::vector<const Polygon*> out;
    out.reserve(idx.size());
    for (const std::uint64_t i : idx) out.push_back(&fragments_[i]);
    return out;
}

PolygonGroup ClearedArea::stock(const StockRegion& region) const {
    return stock_of(region)->first;
}

PolygonGroup ClearedArea::inside(std::span<const Point2> ring) const {
    SECTION("inside");
    if (fragments_.empty() || ring.size() < 3) return {};
    const Polygon clip[1] = {Polygon(ring.begin(), ring.end())};
    return drop_slivers(with_on_grid(fragments_, [&](std::span<const Polygon> rings) {
        return poly::get_polygons_group_intersection(rings, clip);
    }));
}

PolygonGroup ClearedArea::remaining(const StockRegion& region) const {
    SECTION("remaining");
    const auto stock = stock_of(region);
    const PolygonGroup& s = stock->first;
    if (fragments_.empty()) return s;
    if (s.empty()) return {};
    return drop_slivers(poly::get_polygons_group_difference(s, fragments_));
}

double ClearedArea::remaining_area(const StockRegion& region) const {
    SECTION("remaining_area");
    Caches& c = caches();
    const std::uint64_t hash = region_hash(region);
    std::lock_guard lock(c.remaining_mutex);
    if (walk_caches_enabled() && c.remaining && c.remaining->hash == hash && c.remaining->region == region) return c.remaining->area;
    c.remaining.reset();  // a failure below leaves the cache empty
    const auto stock = stock_of(region);
    const PolygonGroup& s = stock->first;
    double area = 0;
    if (s.empty()) {
        area = 0;
    } else if (fragments_.empty()) {
        area = sum_signed_areas(s);
    } else if (is_tiled() && piece_tiles()) {
        area = tiled_remaining_area(region);
    } else {
        const PolygonGroup cut = poly::get_polygons_group_intersection(s, fragments_);
        area = std::max(sum_signed_areas(s) - sum_signed_areas(cut), 0.0);
    }
    c.remaining = Caches::RemainingCache{region, hash, area};
    return area;
}

double ClearedArea::actionable_remaining(const StockRegion& region, double inset_distance) const {
    SECTION("actionable_remaining");
    Caches& c = caches();
    const std::uint64_t generation = generation_;
    const std::uint64_t hash = region_hash(region);
    {
        std::lock_guard lock(c.actionable_mutex);
        if (walk_caches_enabled() && c.actionable && c.actionable->generation == generation && c.actionable->hash == hash &&
            std::fabs(c.actionable->inset - inset_distance) < 1e-9 && c.actionable->region == region)
            return c.actionable->area;
    }
    // Computed without the actionable lock, which is never held together with the union lock; two
    // threads missing at once both compute the same value.
    const auto inset = inset_of(region, inset_distance);
    const PolygonGroup& zone = inset->first;
    double area = 0;
    if (zone.empty()) {
        area = 0;
    } else if (fragments_.empty()) {
        double s = 0;
        for (const Polygon& r : zone)
            if (r.size() >= 3) s += poly::signed_area(r);
        area = std::max(s, 0.0);
    } else if (is_tiled() && piece_tiles()) {
        area = tiled_actionable_remaining(region, inset_distance);
    } else {
        // The shared union stays valid while this query subtracts it.
        const Shared u = union_of_fragments();
        const PolygonGroup d = drop_slivers(poly::get_polygons_group_difference(zone, *u));
        area = std::max(sum_signed_areas(d), 0.0);
    }
    std::lock_guard lock(c.actionable_mutex);
    c.actionable = Caches::ActionableCache{region, hash, inset_distance, generation, area};
    return area;
}

PolygonGroup ClearedArea::envelope(const StockRegion& region, double tool_radius) const {
    SECTION("envelope");
    return inset_of(region, tool_radius)->first;
}

std::shared_ptr<const PolygonGroup> ClearedArea::envelope_shared(const StockRegion& region, double tool_radius) const {
    SECTION("envelope");
    auto inset = inset_of(region, tool_radius);
    const PolygonGroup* rings = &inset->first;
    return {std::move(inset), rings};
}

PolygonGroup ClearedArea::frontier(const StockRegion& region, double simplify_tol) const {
    SECTION("frontier");
    const Shared u = union_of_fragments();
    const auto stock = stock_of(region);
    const PolygonGroup& s = stock->first;
    const PolygonGroup clipped = s.empty() ? *u : poly::get_polygons_group_intersection(*u, s);
    PolygonGroup out;
    out.reserve(clipped.size());
    for (const Polygon& ring : clipped) {
        Polygon simple = geo::algo::curves::simplify_polyline(ring, simplify_tol);
        if (passes_sliver_rule(simple)) out.push_back(std::move(simple));
    }
    return out;
}

PolygonGroup ClearedArea::bites(const StockRegion& region, double step_over, double tool_radius,
                                double simplify_tol) const {
    SECTION("bites");
    const PolygonGroup f = frontier(region, simplify_tol);
    if (f.empty()) return {};
    PolygonGroup grown;
    for (const Polygon& ring : f) {
        PolygonGroup g = poly::offset_polygon(ring, step_over, poly::JoinStyle::Round);
        grown.insert(grown.end(), std::make_move_iterator(g.begin()), std::make_move_iterator(g.end()));
    }
    if (grown.empty()) return {};
    const Shared u = cached_union();
    const PolygonGroup d = poly::get_polygons_group_difference(grown, u ? std::span<const Polygon>(*u)
                                                                        : std::span<const Polygon>(fragments_));
    const PolygonGroup e = envelope(region, tool_radius);
    return poly::get_polygons_group_intersection(d, e);
}

CutArea ClearedArea::cut_area_split(Point2 c1, Point2 c2, double radius) const {
    return split_cut_area(c1, c2, radius, false);
}

CutArea ClearedArea::cut_area_split_trial(Point2 c1, Point2 c2, double radius) const {
    return split_cut_area(c1, c2, radius, true);
}

CutArea ClearedArea::split_cut_area(Point2 c1, Point2 c2, double radius, bool crop_at_once) const {
    SECTION("cut_area_split");
    // The last steps are answered from the calling thread's slots: threads stepping at once share no lock.
    thread_local StepSlots sweeps;
    if (sweeps.key != window_key_ || sweeps.generation != generation_) {
        for (StepSlots::Slot& s : sweeps.slots) s.valid = false;
        sweeps.key = window_key_;
        sweeps.generation = generation_;
    }
    for (StepSlots::Slot& s : sweeps.slots) {
        if (walk_caches_enabled() && s.valid && s.c1 == c1 && s.c2 == c2 && std::fabs(s.radius - radius) < 1e-12) {
            s.stamp = sweeps.counter++;
            return s.result;
        }
    }
    // The window near c1.  The candidate steps from one position all cut there: once a window serves a second
    // step, it is cropped to a box around c1 that holds the disks of steps up to twice as long as that one,
    // which leaves those steps only the vertices near their disks (a small window used once is not worth the
    // crop, unless the caller says more steps from c1 follow).  A large window reuses the crop kept for an
    // earlier start when it still holds this step.  The cropped rings refer to the window's own where they
    // are whole.
    // Each thread keeps its own last window, named by the fragments' window key: threads probing different
    // starts at once would otherwise evict each other's window between the trials of one step.
    // A flat tracker's fragments near c1 reach across the step; a tiled one's pieces stop at tile lines,
    // so its window is the box of every disk the window's crop serves, and serves a step only when its end
    // disk lies inside.
    const double reach = k_crop_reach * radius + 2 * std::max(std::fabs(c2.x - c1.x), std::fabs(c2.y - c1.y));
    auto holds_end = [&](const Rect& b) {
        return !is_tiled() || (c2.x - radius >= b.x_min && c2.y - radius >= b.y_min && c2.x + radius <= b.x_max &&
                               c2.y + radius <= b.y_max);
    };
    thread_local NearbyWindow last;
    NearbyWindow near;
    if (walk_caches_enabled() && last.key == window_key_ && last.polygons && last.x == c1.x && last.y == c1.y &&
        last.radius == radius && holds_end(last.reach))
        near = last;
    const bool first_use = !near.polygons;
    if (first_use) {
        thread_local std::vector<std::uint64_t> idx;
        const double h = is_tiled() && std::isfinite(reach) ? std::max(radius, reach) : radius;
        const Rect box{c1.x - h, c1.y - h, c1.x + h, c1.y + h};
        {
            SECTION("query_window");
            grid_.query_sorted(box, idx);
        }
        std::size_t points = 0;
        for (const std::uint64_t i : idx) points += fragments_[i].size();
        std::shared_ptr<const RingWindow> stitched;
        if (is_tiled()) {
            SECTION("stitched_window");
            stitched = stitched_window(fragments_, tiles_, tile_units_, window_key_, idx);
        }
        if (stitched) {
            near = NearbyWindow{window_key_, std::move(stitched), nullptr, {}, c1.x, c1.y, radius, box};
        } else if (points >= k_large_window_points) {
            CroppedWindow w = large_window(fragments_, boxes_, window_key_, idx, c1, c2, radius);
            near = NearbyWindow{window_key_, std::move(w.polygons), std::move(w.cropped), w.box, c1.x, c1.y, radius, box};
        } else {
            // Read in place: the window key changes before any fragment does.
            near = NearbyWindow{window_key_, window_of(fragments_, boxes_, idx), nullptr, {}, c1.x, c1.y, radius, box};
        }
        last = near;
    }
    if (const double h = k_crop_reach * radius + 2 * std::max(std::fabs(c2.x - c1.x), std::fabs(c2.y - c1.y));
        (crop_at_once || !first_use) && !near.cropped && std::isfinite(h)) {
        near.crop_box = {c1.x - h, c1.y - h, c1.x + h, c1.y + h};
        near.cropped =
            std::make_shared<const CroppedFragments>(part::crop_fragments_in_place(near.polygons->rings, near.crop_box));
        if (last.key == window_key_ && last.polygons == near.polygons) last = near;
    }
    const CutArea result = near.cropped && part::crop_keeps_cut_area(near.crop_box, c2, radius)
                               ? part::cut_area(*near.cropped, c1, c2, radius)
                               : part::cut_area_in_place(near.polygons->rings, near.polygons->boxes, c1, c2, radius);
    {
        auto& slots = sweeps.slots;
        std::size_t pick = 0;
        if (slots[0].valid) {
            pick = 8;
            for (std::size_t i = 1; i < 8 && pick == 8; ++i)
                if (!slots[i].valid) pick = i;
            if (pick == 8) {
                pick = 0;
                for (std::size_t i = 1; i < 8; ++i)
                    if (slots[i].stamp < slots[pick].stamp) pick = i;
            }
        }
        slots[pick] = StepSlots::Slot{c1, c2, radius, result, sweeps.counter++, true};
    }
    return result;
}

double ClearedArea::cut_area(Point2 c1, Point2 c2, double radius) const {
    SECTION("cut_area");
    return cut_area_split(c1, c2, radius).total;
}

double ClearedArea::get_angular_engagement(Point2 center, double radius) const {
    SECTION("get_angular_engagement");
    thread_local std::vector<std::uint64_t> idx;
    {
        SECTION("query_window");
        grid_.query_sorted({center.x - radius, center.y - radius, center.x + radius, center.y + radius}, idx);
    }
    PolygonGroup found;
    found.reserve(idx.size());
    for (const std::uint64_t i : idx) found.push_back(fragments_[i]);
    return engagement::get_angular_engagement(found, center, radius);
}

std::optional<geo::GroupClosestPoint> ClearedArea::closest_boundary_point(Point2 point) const {
    if (is_tiled()) return tiled_closest(point);
    if (const auto index = boundary_index()) return index->closest_point(point);
    return poly::get_polygons_closest_point(fragments_, point.x, point.y);
}

double ClearedArea::signed_boundary_distance(Point2 point) const {
    if (is_tiled()) {
        const auto c = tiled_closest(point);
        if (!c) return std::numeric_limits<double>::max();
        const double d = std::sqrt(c->distance_sq);
        return tiled_contains(point) ? -d : d;
    }
    if (const auto index = boundary_index()) return index->signed_boundary_distance(point);
    constexpr double k_none = std::numeric_limits<double>::max();
    // A window of half-size h around the point holds every fragment that could be nearer than h and
    // every fragment containing the point; once the nearest boundary found lies within h it is the
    // nearest of all, with the same NonZero sign.  The window doubles until that holds or it finds
    // every fragment, at most 24 times (beyond 160 km the plain scan is as good).  Non-finite input
    // takes the plain scan.
    const bool windowed = nonfinite_boxes_ == 0 && std::isfinite(point.x) && std::isfinite(point.y) &&
                          fragments_.size() > 8;
    if (!windowed) return poly::get_signed_boundary_distance(point, fragments_);
    thread_local std::vector<std::uint64_t> idx;
    double h = cell_size_;
    for (int round = 0; round < 24; ++round, h *= 2) {
        grid_.query_sorted({point.x - h, point.y - h, point.x + h, point.y + h}, idx);
        if (idx.size() == fragments_.size()) break;
        long long winding = 0;
        double best_sq = k_none;
        bool any = false;
        for (const std::uint64_t i : idx) {
            const Polygon& ring = fragments_[i];
            if (ring.size() >= 3 && poly::is_point_in_polygon(ring, point.x, point.y))
                winding += poly::signed_area(ring) > 0.0 ? 1 : -1;
            const auto c = poly::get_polygons_closest_point(std::span<const Polygon>(&ring, 1), point.x, point.y);
            if (c && (!any || c->distance_sq < best_sq)) {
                best_sq = c->distance_sq;
                any = true;
            }
        }
        if (any) {
            const double d = std::sqrt(best_sq);
            if (d <= h) return winding > 0 ? -d : d;
        }
    }
    return poly::get_signed_boundary_distance(point, fragments_);
}

Engagement ClearedArea::get_point_engagement(Point2 center, double radius) const {
    if (radius <= 0) return {};
    return engagement::compute_engagement(signed_boundary_distance(center), radius);
}

std::vector<Engagement> ClearedArea::path_engagement(std::span<const Point2> path, double radius) const {
    std::vector<Engagement> out;
    out.reserve(path.size());
    for (const Point2& p : path) out.push_back(get_point_engagement(p, radius));
    return out;
}

// ---- mutations ---------------------------------------------------------------------------------

void ClearedArea::set_fragments(PolygonGroup polygons) {
    Caches& c = caches();
    if (is_tiled()) {
        // Cut into tiles afresh; the rings the grid cannot hold stay as they are.
        PolygonGroup off;
        for (const Polygon& r : polygons)
            if (r.size() > 2 && !on_grid(r)) off.push_back(r);
        std::vector<TileId> off_tiles(off.size(), k_no_tile);
        replace_fragments(std::move(off), std::move(off_tiles));
        tile_rearm_.clear();
        merge_into_tiles(polygons, nullptr);
    } else {
        replace_fragments(std::move(polygons));
    }
    rearm_compaction();
    clear_sweep_cache();
    set_union(nullptr);
    {
        std::lock_guard lock(c.remaining_mutex);
        c.remaining.reset();
    }
    {
        std::lock_guard lock(c.actionable_mutex);
        c.actionable.reset();
    }
    ++generation_;
}

void ClearedArea::cut(std::span<const Polygon> polygons) {
    SECTION("cut");
    if (polygons.empty()) return;
    if (is_tiled()) return merge_into_tiles(polygons, nullptr);
    PolygonGroup merged = unite_on_grid(fragments_, polygons);
    // The new fragments are the union of everything: the union cache is a copy of them.
    auto u = std::make_shared<const PolygonGroup>(on_grid_rings(merged));
    replace_fragments(std::move(merged));
    set_union(std::move(u));
    clear_sweep_cache();
}

void ClearedArea::union_swept(std::span<const Polygon> polygons) {
    SECTION("union_swept");
    if (!has_area_ring(polygons)) return;
    if (is_tiled()) return merge_into_tiles(polygons, nullptr);
    PolygonGroup merged = unite_on_grid(fragments_, polygons);
    auto u = std::make_shared<const PolygonGroup>(on_grid_rings(merged));
    replace_fragments(std::move(merged));
    set_union(std::move(u));
    clear_sweep_cache();
}

void ClearedArea::expand(std::span<const Point2> path, double radius) {
    SECTION("expand");
    if (path.size() < 2 || !(radius >= k_min_radius)) return;
    PolygonGroup swept;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        PolygonGroup s = poly::get_segment_swept_polygon(path[i], path[i + 1], radius);
        swept.insert(swept.end(), std::make_move_iterator(s.begin()), std::make_move_iterator(s.end()));
    }
    union_swept(swept);
}

void ClearedArea::expand_step(Point2 prev, Point2 next, double radius) {
    SECTION("expand_step");
    union_swept(poly::get_segment_swept_polygon(prev, next, radius));
}

void ClearedArea::begin_batch() {
    SECTION("begin_batch");
    batch_active_ = true;
}

Status ClearedArea::expand_batched(Point2 prev, Point2 next, double radius) {
    SECTION("expand_batched");
    if (!batch_active_) return fail(KelvaneError::runtime_error("expand_batched called without begin_batch"));
    if (!(radius >= k_min_radius)) return {};
    if (batch_path_.empty()) {
        batch_path_.push_back(prev);
        batch_radius_ = radius;
    }
    batch_path_.push_back(next);
    return {};
}

std::optional<PolygonGroup> ClearedArea::close_batch() {
    const bool queued = batch_active_ && !batch_path_.empty();
    batch_active_ = false;
    if (!queued) return std::nullopt;
    const std::vector<Point2> path = std::exchange(batch_path_, {});
    return poly::get_polyline_swept_polygon(path, batch_radius_);
}

void ClearedArea::commit_batch() {
    SECTION("commit_batch");
    if (const auto swept = close_batch()) union_swept(*swept);
}

void ClearedArea::commit_batch_local() {
    SECTION("commit_batch_local");
    const auto swept = close_batch();
    if (!swept) return;
    if (is_tiled()) return merge_into_tiles(*swept, nullptr);
    if (apply_local_merge(*swept)) {
        // Every fragment went into the merge: the fragments are the union itself.
        set_union(std::make_shared<const PolygonGroup>(fragments_));
    } else {
        update_fragments_union(*swept);
    }
}

bool ClearedArea::apply_local_merge(std::span<const Polygon> polygons) {
    SECTION("apply_local_merge");
    PolygonGroup merged = on_grid_rings(rings_with_area(polygons));
    if (merged.empty()) return false;
    const std::size_t before = fragments_.size();
    std::vector<std::uint64_t> consumed, found;
    // Long fragments near the sweep are merged in a window round it and spliced back.
    {
        grid_.query_sorted(enlarged(bounds_of(merged), k_splice_margin + k_splice_slack), found);
        std::erase_if(found, [&](std::uint64_t i) { return !on_grid(fragments_[i]); });
        std::size_t points = 0;
        for (const std::uint64_t i : found) points += fragments_[i].size();
        if (points > k_splice_points) {
            std::vector<const Polygon*> rings;
            rings.reserve(found.size());
            for (const std::uint64_t i : found) rings.push_back(&fragments_[i]);
            SpliceWork work;
            if (auto spliced = splice_union(rings, merged, k_splice_margin, &work)) {
                splice_work_ += work.united_points;
                for (auto it = found.rbegin(); it != found.rend(); ++it) swap_remove_fragment(*it);
                for (Polygon& ring : *spliced)
                    if (ring.size() > 2) append_fragment(std::move(ring));
                clear_sweep_cache();
                return !found.empty() && found.size() == before;
            }
        }
    }
    for (int round = 0; round < 2; ++round) {
        grid_.query_sorted(enlarged(bounds_of(merged), cell_size_), found);
        std::erase_if(found, [&](std::uint64_t i) {
            return std::binary_search(consumed.begin(), consumed.end(), i) || !on_grid(fragments_[i]);
        });
        if (found.empty()) break;
        for (const std::uint64_t i : found) merged.push_back(fragments_[i]);
        consumed.insert(consumed.end(), found.begin(), found.end());
        std::sort(consumed.begin(), consumed.end());
        merged = poly::get_polygons_union(merged);
    }
    // With no neighbour the swept rings are united on their own: stored as they are, the overlaps of a
    // path that crosses itself would count twice and read as uncut.
    if (consumed.empty()) merged = unite(merged);
    // Everything is computed: the fragment list changes only from here on.
    for (auto it = consumed.rbegin(); it != consumed.rend(); ++it) swap_remove_fragment(*it);
    for (Polygon& ring : merged)
        if (ring.size() > 2) append_fragment(std::move(ring));
    clear_sweep_cache();
    return !consumed.empty() && consumed.size() == before;
}

PolygonGroup ClearedArea::cut_fast(std::span<const Polygon> polygons) {
    SECTION("cut_fast");
    Caches& c = caches();
    if (polygons.empty()) return {};
    PolygonGroup fresh;
    if (is_tiled()) {
        merge_into_tiles(polygons, &fresh);
        return fresh;
    }
    {
        std::lock_guard lock(c.union_mutex);
        const PolygonGroup input = on_grid_rings(polygons);
        fresh = c.united && walk_caches_enabled() ? poly::get_polygons_group_difference(input, *c.united)
                       : with_on_grid(fragments_, [&](std::span<const Polygon> f) {
                             return poly::get_polygons_group_difference(input, f);
                         });
    }
    if (fresh.empty()) return fresh;
    bool overlaps = false;
    {
        SECTION("does_any_overlap");
        std::vector<std::uint64_t> idx;
        for (const Polygon& ring : fresh) {
            if (ring.size() <= 2) continue;
            grid_.query_sorted(poly::get_polygon_bounds(ring), idx);
            if (!idx.empty()) {
                overlaps = true;
                break;
            }
        }
    }
    bool merged_all = false;
    if (overlaps) {
        merged_all = apply_local_merge(fresh);
    } else {
        for (const Polygon& ring : fresh)
            if (ring.size() > 2) append_fragment(ring);
    }
    if (merged_all) {
        set_union(std::make_shared<const PolygonGroup>(fragments_));
    } else {
        update_fragments_union(fresh);
    }
    if (point_count_ > k_full_union_points) {
        PolygonGroup merged = union_on_grid(fragments_);
        for (const Polygon& r : fragments_)
            if (!on_grid(r)) merged.push_back(r);
        auto u = std::make_shared<const PolygonGroup>(on_grid_rings(merged));
        replace_fragments(std::move(merged));
        set_union(std::move(u));
    }
    clear_sweep_cache();
    return fresh;
}

void ClearedArea::compact_if_needed_threshold(const StockRegion& region, std::size_t threshold, double tol) {
    SECTION("compact_if_needed_threshold");
    if (is_tiled()) return compact_tiles(region, threshold, tol);
    if (point_count_ < std::max(threshold, compaction_rearm_points_)) return;
    PolygonGroup f = frontier(region, tol);
    SECTION("replace_fragments");
    auto u = std::make_shared<const PolygonGroup>(poly::get_polygons_union(f));
    for (const Polygon& r : fragments_)
        if (!on_grid(r)) f.push_back(r);
    replace_fragments(std::move(f));
    // Waits for the fragments to double: a frontier that stays above the threshold (a long wall of
    // scallops) would otherwise be rebuilt, with several whole-area clippings, after every batch.
    compaction_rearm_points_ = 2 * point_count_ + 1;
    clear_sweep_cache();
    set_union(std::move(u));
}

void ClearedArea::compact_if_needed(const StockRegion& region, double tol) {
    SECTION("compact_if_needed");
    compact_if_needed_threshold(region, k_compaction_threshold, tol);
}

// ---- tiles -------------------------------------------------------------------------------------

namespace {

namespace clip = ::kelvane::geo::shape::polygon::clipper;
using poly::GridPath;
using poly::GridPaths;
using poly::GridPoint;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

struct GridBox {
    GridPoint lo{std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()};
    GridPoint hi{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::min()};
};
GridBox grid_box_of(const GridPaths& paths) {
    GridBox b;
    for (const GridPath& p : paths)
        for (const GridPoint& q : p) {
            b.lo.x = std::min(b.lo.x, q.x);
            b.lo.y = std::min(b.lo.y, q.y);
            b.hi.x = std::max(b.hi.x, q.x);
            b.hi.y = std::max(b.hi.y, q.y);
        }
    return b;
}

GridPaths union_of(const GridPaths& paths) { return clip::execute(clip::ClipOp::Union, paths, {}); }

// Clipper2 truncates the intersection points it computes toward zero, so a point that belongs on a tile
// side (where a clip or a union crossed it) may come out one unit beside it, inside or outside the tile.
// Each point within one unit of a side is put on it (the region moves by at most a unit) and every point
// is kept in the tile's closed square, so that the pieces of two neighbours meet point for point on
// their common side and no piece leaves its tile.  Repeated points are dropped, and rings left with
// fewer than 3.
void seat_in_tile(GridPaths& paths, GridPoint lo, GridPoint hi) {
    const auto seat = [](std::int64_t v, std::int64_t a, std::int64_t b) {
        if (v <= a + 1) return a;
        if (v >= b - 1) return b;
        return v;
    };
    for (GridPath& p : paths) {
        std::size_t w = 0;
        for (std::size_t k = 0; k < p.size(); ++k) {
            const GridPoint q{seat(p[k].x, lo.x, hi.x), seat(p[k].y, lo.y, hi.y)};
            if (w > 0 && p[w - 1].x == q.x && p[w - 1].y == q.y) continue;
            p[w++] = q;
        }
        while (w > 1 && p[w - 1].x == p[0].x && p[w - 1].y == p[0].y) --w;
        p.resize(w);
    }
    std::erase_if(paths, [](const GridPath& p) { return p.size() < 3; });
}

// A ring simplified within the tolerance with its points on the tile's sides kept: the runs between
// two such points are simplified as open polylines, so the pieces across a side still meet it where
// they did.
Polygon simplify_pinned(const Polygon& ring, double tol, GridPoint lo, GridPoint hi) {
    const std::size_t n = ring.size();
    std::vector<std::size_t> pins;
    for (std::size_t k = 0; k < n; ++k) {
        const std::int64_t x = poly::to_grid(ring[k].x), y = poly::to_grid(ring[k].y);
        if (x == lo.x || x == hi.x || y == lo.y || y == hi.y) pins.push_back(k);
    }
    if (pins.empty()) return geo::algo::curves::simplify_polyline(ring, tol);
    Polygon out;
    out.reserve(n);
    for (std::size_t p = 0; p < pins.size(); ++p) {
        const std::size_t from = pins[p], to = p + 1 < pins.size() ? pins[p + 1] : pins[0] + n;
        Polygon run;
        run.reserve(to - from + 1);
        for (std::size_t k = from; k <= to; ++k) run.push_back(ring[k % n]);
        const Polygon simple = geo::algo::curves::simplify_polyline(run, tol);
        out.insert(out.end(), simple.begin(), simple.end() - 1);  // the run's end starts the next run
    }
    return out;
}

bool touches_sides(const Polygon& ring, GridPoint lo, GridPoint hi) {
    return std::any_of(ring.begin(), ring.end(), [&](const Point2& p) {
        const std::int64_t x = poly::to_grid(p.x), y = poly::to_grid(p.y);
        return x == lo.x || x == hi.x || y == lo.y || y == hi.y;
    });
}


}  // namespace

namespace {

// The area of grid paths in mm².
double grid_area(const GridPaths& paths) {
    double a = 0;
    for (const Polygon& r : poly::paths_to_polygons_min3(paths)) a += poly::signed_area(r);
    return a;
}

}  // namespace

void ClearedArea::touch_tile(TileId tile) {
    const auto it = std::lower_bound(tile_stamps_.begin(), tile_stamps_.end(), std::pair{tile, std::uint64_t{0}},
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    const std::uint64_t stamp = next_window_key();
    if (it != tile_stamps_.end() && it->first == tile) it->second = stamp;
    else tile_stamps_.insert(it, {tile, stamp});
}

std::uint64_t ClearedArea::tile_stamp(TileId tile) const {
    const auto it = std::lower_bound(tile_stamps_.begin(), tile_stamps_.end(), std::pair{tile, std::uint64_t{0}},
                                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return it != tile_stamps_.end() && it->first == tile ? it->second : tile_epoch_;
}

std::optional<std::vector<ClearedArea::TileId>> ClearedArea::piece_tiles() const {
    std::vector<TileId> out;
    out.reserve(tiles_.size());
    for (const TileId& t : tiles_) {
        if (t == k_no_tile) return std::nullopt;
        out.push_back(t);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

double ClearedArea::tiled_remaining_area(const StockRegion& region) const {
    return tile_shares_sum(region, std::nullopt);
}

double ClearedArea::tiled_actionable_remaining(const StockRegion& region, double inset_distance) const {
    return tile_shares_sum(region, inset_distance);
}

// Without an inset: the stock less the cleared set, as the stock's area less each tile's cut (the stock in
// the tile ∩ its pieces).  With one: the inset region less the cleared set, as its area less, per tile,
// the zone in the tile that the tile's pieces cover; a ring of that difference is dropped by the sliver
// rule unless it touches a tile side (a seam may have cut it off a larger one).  Pieces of different tiles
// have disjoint interiors, so the sums are the whole-set answers; tiles without pieces cover nothing.
double ClearedArea::tile_shares_sum(const StockRegion& region, std::optional<double> inset) const {
    SECTION("tile_shares");
    const std::optional<std::vector<TileId>> tiles = piece_tiles();
    const auto zone_rings = inset ? inset_of(region, *inset) : stock_of(region);
    Caches& c = caches();
    std::unique_lock lock(c.tile_shares_mutex, std::defer_lock);
    std::unique_ptr<Caches::TileShares> local;
    Caches::TileShares* shares = nullptr;
    const std::uint64_t hash = region_hash(region);
    if (walk_caches_enabled()) {
        lock.lock();
        std::unique_ptr<Caches::TileShares>& slot = inset ? c.tile_actionable : c.tile_remaining;
        if (!slot || slot->hash != hash || !(slot->region == region) ||
            (inset && std::fabs(slot->inset - *inset) >= 1e-9)) {
            slot.reset();
            auto fresh = std::make_unique<Caches::TileShares>();
            fresh->region = region;
            fresh->hash = hash;
            fresh->inset = inset.value_or(0.0);
            fresh->total = sum_signed_areas(zone_rings->first);
            slot = std::move(fresh);
        }
        shares = slot.get();
    } else {
        local = std::make_unique<Caches::TileShares>();
        local->total = sum_signed_areas(zone_rings->first);
        shares = local.get();
    }
    std::optional<GridPaths> zone_paths;
    std::vector<Caches::TileShare> updated;
    updated.reserve(shares->tiles.size() + tiles->size());
    std::size_t next = 0;
    double covered = 0;
    for (const TileId t : *tiles) {
        // Entries of tiles without pieces are kept: their zone is still good when pieces come back.
        while (next < shares->tiles.size() && shares->tiles[next].tile < t) updated.push_back(std::move(shares->tiles[next++]));
        Caches::TileShare entry;
        if (next < shares->tiles.size() && shares->tiles[next].tile == t) {
            entry = std::move(shares->tiles[next++]);
        } else {
            if (!zone_paths) zone_paths = poly::polygons_to_paths(zone_rings->first);
            const GridPoint lo{t.i * tile_units_, t.j * tile_units_}, hi{(t.i + 1) * tile_units_, (t.j + 1) * tile_units_};
            entry.tile = t;
            entry.zone = zone_paths->empty() ? GridPaths{} : clip::rect_clip(*zone_paths, lo, hi);
            entry.zone_area = grid_area(entry.zone);
        }
        const std::uint64_t stamp = tile_stamp(t);
        if (!entry.has_value || entry.stamp != stamp) {
            entry.has_value = false;
            double value = 0;
            if (!entry.zone.empty()) {
                GridPaths own;
                for (const std::uint64_t k : pieces_of(t)) own.push_back(poly::polygon_to_path(fragments_[k]));
                if (!inset) {
                    value = grid_area(clip::execute(clip::ClipOp::Intersection, entry.zone, own));
                } else {
                    const GridPoint lo{t.i * tile_units_, t.j * tile_units_},
                        hi{(t.i + 1) * tile_units_, (t.j + 1) * tile_units_};
                    double left = 0;
                    for (const Polygon& r : poly::paths_to_polygons_min3(clip::execute(clip::ClipOp::Difference, entry.zone, own)))
                        if (touches_sides(r, lo, hi) || passes_sliver_rule(r)) left += poly::signed_area(r);
                    value = entry.zone_area - left;
                }
            }
            entry.value = value;
            entry.stamp = stamp;
            entry.has_value = true;
        }
        covered += entry.value;
        updated.push_back(std::move(entry));
    }
    while (next < shares->tiles.size()) updated.push_back(std::move(shares->tiles[next++]));
    shares->tiles = std::move(updated);
    return std::max(shares->total - covered, 0.0);
}

ClearedArea ClearedArea::tiled(double tile_size, std::span<const Polygon> polygons) {
    SECTION("tiled");
    const double units = std::round(tile_size * poly::GeoScale);
    if (!(units >= 1.0 && units <= 0x1p40)) return with_fragments(polygons);
    ClearedArea out;
    out.tile_units_ = static_cast<std::int64_t>(units);
    for (const Polygon& r : polygons)
        if (r.size() > 2 && !on_grid(r)) out.append_fragment(r, k_no_tile);
    out.merge_into_tiles(polygons, nullptr);
    return out;
}

ClearedArea ClearedArea::from_pieces(Pieces pieces) {
    ClearedArea out;
    const double units = std::round(pieces.tile_size * poly::GeoScale);
    if (units >= 1.0 && units <= 0x1p40 && pieces.tiles.size() == pieces.fragments.size()) {
        out.tile_units_ = static_cast<std::int64_t>(units);
        out.replace_fragments(std::move(pieces.fragments), std::move(pieces.tiles));
    } else {
        out.replace_fragments(std::move(pieces.fragments));
    }
    return out;
}

void ClearedArea::set_tile_size(double tile_size) {
    SECTION("set_tile_size");
    const double units = std::round(tile_size * poly::GeoScale);
    const std::int64_t want = units >= 1.0 && units <= 0x1p40 ? static_cast<std::int64_t>(units) : 0;
    if (want == tile_units_) return;
    PolygonGroup region = region_fragments();
    tile_units_ = want;
    tiles_.clear();
    set_fragments(std::move(region));
}

double ClearedArea::tile_size() const { return static_cast<double>(tile_units_) / poly::GeoScale; }

PolygonGroup ClearedArea::region_fragments() const {
    SECTION("region_fragments");
    if (!is_tiled()) return fragments_;
    PolygonGroup out = *union_of_fragments();
    for (const Polygon& r : fragments_)
        if (!on_grid(r)) out.push_back(r);
    return out;
}

std::shared_ptr<const PolygonGroup> ClearedArea::whole_rings() const {
    if (!is_tiled()) return Shared(Shared{}, &fragments_);
    if (std::all_of(fragments_.begin(), fragments_.end(), [](const Polygon& r) { return on_grid(r); }))
        return union_of_fragments();
    return std::make_shared<const PolygonGroup>(region_fragments());
}

Rect ClearedArea::tile_box(TileId t) const {
    return {poly::from_grid(t.i * tile_units_), poly::from_grid(t.j * tile_units_),
            poly::from_grid((t.i + 1) * tile_units_), poly::from_grid((t.j + 1) * tile_units_)};
}

std::vector<std::uint64_t> ClearedArea::pieces_of(TileId t) const {
    std::vector<std::uint64_t> idx;
    grid_.query_sorted(tile_box(t), idx);
    std::erase_if(idx, [&](std::uint64_t k) { return tiles_[k] != t; });
    return idx;
}

void ClearedArea::merge_into_tiles(std::span<const Polygon> polygons, PolygonGroup* fresh) {
    SECTION("merge_into_tiles");
    const PolygonGroup added = on_grid_rings(rings_with_area(polygons));
    if (added.empty()) return;
    // The rings united first: the rectangle clip takes each ring on its own, so it needs rings that do
    // not overlap (a swept outline crosses itself where its path does).
    const GridPaths swept = union_of(poly::polygons_to_paths(added));
    if (swept.empty()) return;
    const std::int64_t edge = tile_units_;
    const GridBox box = grid_box_of(swept);
    const std::int64_t i0 = floor_div(box.lo.x, edge), i1 = floor_div(box.hi.x, edge);
    const std::int64_t j0 = floor_div(box.lo.y, edge), j1 = floor_div(box.hi.y, edge);
    struct Change {
        TileId tile;
        GridPaths pieces;
    };
    std::vector<Change> changes;
    std::vector<std::uint64_t> consumed;
    // Everything is computed before the fragment list changes.
    for (std::int64_t i = i0; i <= i1; ++i) {
        const GridPaths column =
            i0 == i1 ? swept : clip::rect_clip(swept, {i * edge, box.lo.y}, {(i + 1) * edge, box.hi.y});
        if (column.empty()) continue;
        for (std::int64_t j = j0; j <= j1; ++j) {
            const GridPoint lo{i * edge, j * edge}, hi{(i + 1) * edge, (j + 1) * edge};
            GridPaths part = j0 == j1 && i0 == i1 ? column : clip::rect_clip(column, lo, hi);
            seat_in_tile(part, lo, hi);
            if (part.empty()) continue;
            const TileId t{i, j};
            const std::vector<std::uint64_t> own = pieces_of(t);
            GridPaths input;
            input.reserve(own.size() + part.size());
            for (const std::uint64_t k : own) input.push_back(poly::polygon_to_path(fragments_[k]));
            if (fresh) {
                const GridPaths f = own.empty() ? union_of(part) : clip::execute(clip::ClipOp::Difference, part, input);
                for (Polygon& r : poly::paths_to_polygons_min3(f)) fresh->push_back(std::move(r));
            }
            input.insert(input.end(), part.begin(), part.end());
            GridPaths united = union_of(input);
            // A failed union keeps the tile as it was rather than lose its pieces.
            if (united.empty()) continue;
            seat_in_tile(united, lo, hi);
            changes.push_back({t, std::move(united)});
            consumed.insert(consumed.end(), own.begin(), own.end());
        }
    }
    std::sort(consumed.begin(), consumed.end());
    for (auto it = consumed.rbegin(); it != consumed.rend(); ++it) swap_remove_fragment(*it);
    for (Change& c : changes)
        for (const GridPath& p : c.pieces)
            if (p.size() > 2) append_fragment(poly::path_to_polygon(p), c.tile);
    set_union(nullptr);
    clear_sweep_cache();
}

void ClearedArea::compact_tiles(const StockRegion& region, std::size_t threshold, double tol) {
    SECTION("compact_tiles");
    // The point count of each tile.
    std::vector<std::pair<TileId, std::size_t>> counts;
    for (std::size_t k = 0; k < fragments_.size(); ++k)
        if (tiles_[k] != k_no_tile) counts.emplace_back(tiles_[k], fragments_[k].size());
    std::sort(counts.begin(), counts.end());
    std::vector<std::pair<TileId, std::size_t>> totals;
    for (const auto& [t, n] : counts) {
        if (!totals.empty() && totals.back().first == t) totals.back().second += n;
        else totals.emplace_back(t, n);
    }
    auto rearm_of = [&](TileId t) -> std::size_t {
        const auto it = std::lower_bound(tile_rearm_.begin(), tile_rearm_.end(), std::pair{t, std::size_t{0}},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return it != tile_rearm_.end() && it->first == t ? it->second : 0;
    };
    std::vector<TileId> due;
    for (const auto& [t, n] : totals)
        if (n >= std::max(threshold, rearm_of(t))) due.push_back(t);
    if (due.empty()) return;
    const auto stock = stock_of(region);
    const GridPaths stock_paths = poly::polygons_to_paths(stock->first);
    struct Change {
        TileId tile;
        GridPaths pieces;
        std::size_t points = 0;
    };
    std::vector<Change> changes;
    std::vector<std::uint64_t> consumed;
    for (const TileId t : due) {
        const GridPoint lo{t.i * tile_units_, t.j * tile_units_}, hi{(t.i + 1) * tile_units_, (t.j + 1) * tile_units_};
        const std::vector<std::uint64_t> own = pieces_of(t);
        GridPaths input;
        input.reserve(own.size());
        for (const std::uint64_t k : own) input.push_back(poly::polygon_to_path(fragments_[k]));
        // What lies outside the stock is dropped, as the frontier drops it.
        GridPaths kept = input;
        if (!stock_paths.empty())
            kept = clip::execute(clip::ClipOp::Intersection, input, clip::rect_clip(stock_paths, lo, hi));
        GridPaths simplified;
        for (const Polygon& r : poly::paths_to_polygons_min3(kept)) {
            Polygon simple = simplify_pinned(r, tol, lo, hi);
            // A sliver is dropped unless a tile side cut it off a larger region.
            if (simple.size() > 2 && (touches_sides(simple, lo, hi) || passes_sliver_rule(simple)))
                simplified.push_back(poly::polygon_to_path(simple));
        }
        GridPaths united = simplified.empty() ? GridPaths{} : union_of(simplified);
        if (united.empty() && !simplified.empty()) continue;
        seat_in_tile(united, lo, hi);
        std::size_t points = 0;
        for (const GridPath& p : united) points += p.size() > 2 ? p.size() : 0;
        changes.push_back({t, std::move(united), points});
        consumed.insert(consumed.end(), own.begin(), own.end());
    }
    std::sort(consumed.begin(), consumed.end());
    for (auto it = consumed.rbegin(); it != consumed.rend(); ++it) swap_remove_fragment(*it);
    for (Change& c : changes) {
        for (const GridPath& p : c.pieces)
            if (p.size() > 2) append_fragment(poly::path_to_polygon(p), c.tile);
        // Waits for the tile to double, as the flat compaction does for the whole set.
        const auto it = std::lower_bound(tile_rearm_.begin(), tile_rearm_.end(), std::pair{c.tile, std::size_t{0}},
                                         [](const auto& a, const auto& b) { return a.first < b.first; });
        if (it != tile_rearm_.end() && it->first == c.tile) it->second = 2 * c.points + 1;
        else tile_rearm_.insert(it, {c.tile, 2 * c.points + 1});
    }
    set_union(nullptr);
    clear_sweep_cache();
}

namespace {

// The tiled fragments the grid holds, with their tiles and their indices in the fragment list: those
// the seam functions read.
struct GridPieces {
    PolygonGroup owned;  // a copy, only when some fragment is off the grid
    std::span<const Polygon> rings;
    std::vector<TileIndex> tiles;
    std::vector<std::size_t> index;
};
GridPieces grid_pieces(const PolygonGroup& fragments, const std::vector<ClearedArea::TileId>& tiles) {
    GridPieces out;
    const bool all = std::none_of(tiles.begin(), tiles.end(), [](const auto& t) { return t == ClearedArea::k_no_tile; });
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        if (tiles[k] == ClearedArea::k_no_tile) continue;
        if (!all) out.owned.push_back(fragments[k]);
        out.tiles.push_back({tiles[k].i, tiles[k].j});
        out.index.push_back(k);
    }
    out.rings = all ? std::span<const Polygon>(fragments) : std::span<const Polygon>(out.owned);
    return out;
}

// Every edge of a ring as a segment of the boundary, on piece `piece`.
void add_ring_edges(SeamBoundary& out, const Polygon& ring, std::size_t piece) {
    for (std::size_t e = 0; e < ring.size(); ++e) {
        out.segments.push_back({ring[e], ring[(e + 1) % ring.size()]});
        out.piece.push_back(piece);
    }
}

// Grid segments as segments of the boundary in millimetres, each on the piece piece_of(its entry).
template <class PieceOf>
void add_grid_segments(SeamBoundary& out, const std::vector<BoundarySegment>& segments, PieceOf&& piece_of) {
    out.segments.reserve(out.segments.size() + segments.size());
    out.piece.reserve(out.piece.size() + segments.size());
    for (const BoundarySegment& b : segments) {
        out.segments.push_back({{poly::from_grid(b.a.x), poly::from_grid(b.a.y)}, {poly::from_grid(b.b.x), poly::from_grid(b.b.y)}});
        out.piece.push_back(piece_of(b.entry));
    }
}

// The entry of tile t in a list sorted by tile, or null.
const TileBoundary* find_tile(const std::vector<TileBoundary>& tiles, ClearedArea::TileId t) {
    const auto it = std::lower_bound(tiles.begin(), tiles.end(), t, [](const TileBoundary& e, ClearedArea::TileId v) { return e.tile < v; });
    return it != tiles.end() && it->tile == t ? &*it : nullptr;
}

// The piece edges of a tiled set that are boundary: the stretches of tile lines that pieces cover from
// both sides are left out.  Fragments off the grid are boundary all round.
std::shared_ptr<const SeamBoundary> build_seam_boundary(const PolygonGroup& fragments,
                                                        const std::vector<ClearedArea::TileId>& tiles,
                                                        std::int64_t edge) {
    auto out = std::make_shared<SeamBoundary>();
    const GridPieces pieces = grid_pieces(fragments, tiles);
    auto segments = boundary_segments(pieces.rings, pieces.tiles, TileGrid{edge});
    if (!segments) throw Failure{std::move(segments.error())};
    add_grid_segments(*out, *segments, [&](std::uint32_t entry) { return pieces.index[entry]; });
    for (std::size_t k = 0; k < fragments.size(); ++k)
        if (tiles[k] == ClearedArea::k_no_tile) add_ring_edges(*out, fragments[k], k);
    out->index.emplace(out->segments);
    return out;
}

}  // namespace

PolygonGroup ClearedArea::unite_fragments() const {
    if (!is_tiled()) return union_on_grid(fragments_);
    SECTION("stitch_pieces");
    const GridPieces pieces = grid_pieces(fragments_, tiles_);
    auto rings = stitch_pieces(pieces.rings, pieces.tiles, TileGrid{tile_units_});
    if (!rings) throw Failure{std::move(rings.error())};
    return poly::paths_to_polygons_min3(*rings);
}

namespace {

// Beyond this magnitude a squared distance may overflow or turn NaN: the whole set's list answers.
constexpr double k_tiled_query_limit = 1e100;

bool within_query_limit(double v) { return std::fabs(v) <= k_tiled_query_limit; }  // false for NaN

// The per-tile boundary of a tiled set's state (`key` its window key, `tile_stamp` its stamps), each tile
// taken over from `old` when what it depends on is unchanged, built afresh otherwise (counted in `built`).
template <class Stamp>
std::shared_ptr<const TiledBoundary> refresh_tiled_boundary(const TiledBoundary* old, const PolygonGroup& fragments,
                                                            const std::vector<Rect>& boxes,
                                                            const std::vector<ClearedArea::TileId>& tiles,
                                                            std::int64_t units, std::uint64_t key, Stamp&& tile_stamp,
                                                            std::atomic<std::size_t>& built) {
    SECTION("refresh_tiled_boundary");
    using TileId = ClearedArea::TileId;
    constexpr TileId k_no_tile = ClearedArea::k_no_tile;
    auto out = std::make_shared<TiledBoundary>();
    out->key = key;
    out->edge = units;
    for (std::size_t k = 0; k < fragments.size(); ++k) {
        const Rect& b = boxes[k];
        if (tiles[k] == k_no_tile && !(within_query_limit(b.x_min) && within_query_limit(b.y_min) &&
                                        within_query_limit(b.x_max) && within_query_limit(b.y_max))) {
            out->whole = build_seam_boundary(fragments, tiles, units);
            return out;
        }
    }
    // The fragments by tile, each tile's in fragment order (the loose ones first: k_no_tile is the least id).
    std::vector<std::pair<TileId, std::size_t>> by_tile;
    by_tile.reserve(fragments.size());
    for (std::size_t k = 0; k < fragments.size(); ++k) by_tile.emplace_back(tiles[k], k);
    std::sort(by_tile.begin(), by_tile.end());
    const bool same_grid = old && old->edge == units;
    const auto old_entry = [&](TileId t) -> const TileBoundary* {
        if (!same_grid) return nullptr;
        if (t == k_no_tile) return old->loose ? &*old->loose : nullptr;
        return find_tile(old->tiles, t);
    };
    const TileGrid grid{units};

    // First each tile's own pieces: kept when its stamp and fragment order are, else put on the grid.
    struct Pending {
        const TileBoundary* old = nullptr;  // the entry whose pieces these are, when they are unchanged
        GridPaths paths;  // the pieces on the grid, when changed
    };
    std::vector<Pending> pending;
    for (std::size_t g = 0; g < by_tile.size();) {
        const TileId t = by_tile[g].first;
        TileBoundary e;
        e.tile = t;
        e.stamp = tile_stamp(t);
        for (; g < by_tile.size() && by_tile[g].first == t; ++g) {
            e.ids.push_back(fragments[by_tile[g].second].data());
            e.fragment.push_back(by_tile[g].second);
        }
        const TileBoundary* o = old_entry(t);
        const bool same = o && o->stamp == e.stamp && o->ids == e.ids;
        if (t == k_no_tile) {
            if (same) {
                e.seam = o->seam;
            } else {
                auto seam = std::make_shared<SeamBoundary>();
                for (std::size_t r = 0; r < e.fragment.size(); ++r) add_ring_edges(*seam, fragments[e.fragment[r]], r);
                if (!seam->segments.empty()) seam->index.emplace(seam->segments);
                e.seam = std::move(seam);
                built.fetch_add(1, std::memory_order_relaxed);
            }
            out->loose = std::move(e);
            continue;
        }
        Pending p;
        if (same) {
            p.old = o;
            e.sides = o->sides;
        } else {
            p.paths.reserve(e.fragment.size());
            for (const std::size_t k : e.fragment) p.paths.push_back(poly::polygon_to_path(fragments[k]));
            e.sides = std::make_shared<const std::vector<TileLineEdge>>(tile_line_edges(p.paths, grid));
        }
        if (out->tiles.empty()) out->lo = out->hi = t;
        out->lo = {std::min(out->lo.i, t.i), std::min(out->lo.j, t.j)};
        out->hi = {std::max(out->hi.i, t.i), std::max(out->hi.j, t.j)};
        out->tiles.push_back(std::move(e));
        pending.push_back(std::move(p));
    }

    // Then each tile's segments: kept when its pieces and the edges across its sides are.
    const auto sides_of = [&](TileId t) -> std::shared_ptr<const std::vector<TileLineEdge>> {
        const TileBoundary* e = find_tile(out->tiles, t);
        return e ? e->sides : nullptr;
    };
    // The edges on the tile line (axis, line) of a neighbour's sides.
    const auto on_line = [](const std::vector<TileLineEdge>* sides, std::uint8_t axis, std::int64_t line) {
        std::vector<TileLineEdge> edges;
        if (sides)
            for (const TileLineEdge& l : *sides)
                if (l.axis == axis && l.line == line) edges.push_back(l);
        return edges;
    };
    for (std::size_t k = 0; k < out->tiles.size(); ++k) {
        TileBoundary& e = out->tiles[k];
        const TileId t = e.tile;
        e.across = {sides_of({t.i - 1, t.j}), sides_of({t.i + 1, t.j}), sides_of({t.i, t.j - 1}), sides_of({t.i, t.j + 1})};
        const std::array<std::pair<std::uint8_t, std::int64_t>, 4> lines{
            {{0, t.i * units}, {0, (t.i + 1) * units}, {1, t.j * units}, {1, (t.j + 1) * units}}};
        const TileBoundary* o = pending[k].old;
        bool same = o != nullptr;
        for (std::size_t side = 0; side < 4 && same; ++side)
            same = e.across[side] == o->across[side] ||
                   on_line(e.across[side].get(), lines[side].first, lines[side].second) ==
                       on_line(o->across[side].get(), lines[side].first, lines[side].second);
        if (same) {
            e.seam = o->seam;
            continue;
        }
        GridPaths& paths = pending[k].paths;
        if (paths.empty())
            for (const std::size_t f : e.fragment) paths.push_back(poly::polygon_to_path(fragments[f]));
        std::vector<TileRings> entries;
        entries.reserve(paths.size());
        for (const GridPath& p : paths) entries.push_back({{t.i, t.j}, std::span<const GridPath>(&p, 1)});
        std::vector<TileLineEdge> across;
        for (std::size_t side = 0; side < 4; ++side) {
            const auto edges = on_line(e.across[side].get(), lines[side].first, lines[side].second);
            across.insert(across.end(), edges.begin(), edges.end());
        }
        auto segments = tile_boundary_segments(entries, across, grid);
        if (!segments) throw Failure{std::move(segments.error())};
        auto seam = std::make_shared<SeamBoundary>();
        add_grid_segments(*seam, *segments, [](std::uint32_t entry) { return entry; });
        if (!seam->segments.empty()) seam->index.emplace(seam->segments);
        e.seam = std::move(seam);
        built.fetch_add(1, std::memory_order_relaxed);
    }
    return out;
}

}  // namespace

std::optional<geo::GroupClosestPoint> ClearedArea::tiled_closest(Point2 point) const {
    SECTION("tiled_closest");
    Caches& c = caches();
    const bool cached = walk_caches_enabled();
    // Without the caches, or for a point too far for the distances to compare as a total order: the whole
    // set's list, as the tiles' lists joined would give it.
    const auto whole = [&](const SeamBoundary& seam) {
        auto r = seam.index->closest_point(point);
        if (r) r->index = seam.piece[r->index];
        return r;
    };
    if (!cached || !within_query_limit(point.x) || !within_query_limit(point.y))
        return whole(*build_seam_boundary(fragments_, tiles_, tile_units_));
    std::shared_ptr<const TiledBoundary> tb;
    {
        std::lock_guard lock(c.seam_mutex);
        tb = c.tiled_boundary;
    }
    if (!tb || tb->key != window_key_) {
        tb = refresh_tiled_boundary(tb.get(), fragments_, boxes_, tiles_, tile_units_, window_key_,
                                    [this](TileId t) { return tile_stamp(t); }, c.boundary_tiles_built);
        std::lock_guard lock(c.seam_mutex);
        c.tiled_boundary = tb;
    }
    if (tb->whole) return whole(*tb->whole);

    // The least (squared distance, fragment off the grid, fragment index) over the tiles' answers: the
    // order of the whole set's list (the pieces in fragment order, then the fragments off the grid), each
    // tile's list being its share of it in the same order.
    std::optional<geo::GroupClosestPoint> best;
    bool best_loose = false;
    const auto visit = [&](const TileBoundary& e, bool loose) {
        if (!e.seam->index) return;
        auto r = e.seam->index->closest_point(point);
        if (!r) return;
        r->index = e.fragment[e.seam->piece[r->index]];
        if (!best || r->distance_sq < best->distance_sq ||
            (r->distance_sq == best->distance_sq && std::pair{loose, r->index} < std::pair{best_loose, best->index})) {
            best = r;
            best_loose = loose;
        }
    };
    if (tb->loose) visit(*tb->loose, true);
    if (tb->tiles.empty()) return best;

    // The tiles in square shells round the point's tile (clamped into their range), until every tile left
    // lies farther than the nearest segment found, by a margin far above the rounding of the distances.
    const TileId lo = tb->lo, hi = tb->hi;
    const double edge_mm = tile_size();
    const auto tile_at = [&](double v, std::int64_t a, std::int64_t b) {
        const double f = std::floor(v / edge_mm);
        return f <= static_cast<double>(a) ? a : f >= static_cast<double>(b) ? b : static_cast<std::int64_t>(f);
    };
    const std::int64_t ci = tile_at(point.x, lo.i, hi.i), cj = tile_at(point.y, lo.j, hi.j);
    const double x0 = poly::from_grid(lo.i * tile_units_), y0 = poly::from_grid(lo.j * tile_units_);
    const double x1 = poly::from_grid((hi.i + 1) * tile_units_), y1 = poly::from_grid((hi.j + 1) * tile_units_);
    const double margin =
        1e-9 * (1 + std::max({std::fabs(point.x), std::fabs(point.y), std::fabs(x0), std::fabs(y0), std::fabs(x1), std::fabs(y1)}));
    const auto to_box = [&](double bx0, double by0, double bx1, double by1) {
        const double dx = std::max({0.0, bx0 - point.x, point.x - bx1}), dy = std::max({0.0, by0 - point.y, point.y - by1});
        return std::hypot(dx, dy);
    };
    const auto farther = [&](double gap) { return best && gap - margin > std::sqrt(best->distance_sq); };
    const auto visit_tile = [&](std::int64_t i, std::int64_t j) {
        const TileBoundary* e = find_tile(tb->tiles, {i, j});
        if (!e) return;
        const Rect b = tile_box(e->tile);
        if (!farther(to_box(b.x_min, b.y_min, b.x_max, b.y_max))) visit(*e, false);
    };
    // Shell slots looked at; past a few times the tile count, the tiles left are read from the list.
    std::size_t slots = 0;
    const std::size_t slot_budget = 4 * tb->tiles.size() + 64;
    for (std::int64_t s = 0;; ++s) {
        const std::int64_t i0 = std::max(lo.i, ci - s), i1 = std::min(hi.i, ci + s);
        const std::int64_t j0 = std::max(lo.j, cj - s), j1 = std::min(hi.j, cj + s);
        const bool left = ci - s >= lo.i, right = ci + s <= hi.i, down = cj - s >= lo.j, up = cj + s <= hi.j;
        if (s == 0) {
            visit_tile(ci, cj);
        } else {
            if (down)
                for (std::int64_t i = i0; i <= i1; ++i) visit_tile(i, j0);
            if (up)
                for (std::int64_t i = i0; i <= i1; ++i) visit_tile(i, j1);
            const std::int64_t k0 = down ? j0 + 1 : j0, k1 = up ? j1 - 1 : j1;
            for (std::int64_t j = k0; j <= k1; ++j) {
                if (left) visit_tile(i0, j);
                if (right) visit_tile(i1, j);
            }
            slots += static_cast<std::size_t>(2 * (i1 - i0 + 1) + 2 * std::max<std::int64_t>(0, k1 - k0 + 1));
        }
        const bool more_left = ci - s > lo.i, more_right = ci + s < hi.i, more_down = cj - s > lo.j, more_up = cj + s < hi.j;
        if (!more_left && !more_right && !more_down && !more_up) break;
        if (best) {
            double gap = std::numeric_limits<double>::infinity();
            if (more_left) gap = std::min(gap, to_box(x0, y0, poly::from_grid((ci - s) * tile_units_), y1));
            if (more_right) gap = std::min(gap, to_box(poly::from_grid((ci + s + 1) * tile_units_), y0, x1, y1));
            if (more_down) gap = std::min(gap, to_box(x0, y0, x1, poly::from_grid((cj - s) * tile_units_)));
            if (more_up) gap = std::min(gap, to_box(x0, poly::from_grid((cj + s + 1) * tile_units_), x1, y1));
            if (farther(gap)) break;
        }
        if (slots > slot_budget) {
            for (const TileBoundary& e : tb->tiles) {
                const std::int64_t di = e.tile.i > ci ? e.tile.i - ci : ci - e.tile.i;
                const std::int64_t dj = e.tile.j > cj ? e.tile.j - cj : cj - e.tile.j;
                if (std::max(di, dj) <= s) continue;
                const Rect b = tile_box(e.tile);
                if (!farther(to_box(b.x_min, b.y_min, b.x_max, b.y_max))) visit(e, false);
            }
            break;
        }
    }
    return best;
}

bool ClearedArea::tiled_contains(Point2 point) const {
    auto winding_at = [&](Point2 p) {
        thread_local std::vector<std::uint64_t> idx;
        grid_.query_sorted({p.x, p.y, p.x, p.y}, idx);
        long long winding = 0;
        for (const std::uint64_t k : idx) {
            const Polygon& ring = fragments_[k];
            if (ring.size() >= 3 && poly::is_point_in_polygon(ring, p.x, p.y))
                winding += poly::signed_area(ring) > 0.0 ? 1 : -1;
        }
        return winding;
    };
    if (winding_at(point) > 0) return true;
    // A point on a tile line may lie on the sides of the pieces that meet there, inside neither: the
    // pieces a hair to each side of it tell.
    constexpr double nudge = 1e-6;
    const bool on_x = poly::to_grid(point.x) % tile_units_ == 0, on_y = poly::to_grid(point.y) % tile_units_ == 0;
    if (on_x && (winding_at({point.x - nudge, point.y}) > 0 || winding_at({point.x + nudge, point.y}) > 0)) return true;
    if (on_y && (winding_at({point.x, point.y - nudge}) > 0 || winding_at({point.x, point.y + nudge}) > 0)) return true;
    if (on_x && on_y)
        for (const double dx : {-nudge, nudge})
            for (const double dy : {-nudge, nudge})
                if (winding_at({point.x + dx, point.y + dy}) > 0) return true;
    return false;
}

}  // namespace kelvane::ops::part
