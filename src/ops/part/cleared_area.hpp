#pragma once
// The record of material already removed from one face: a flat list of cleared rings (outer rings
// counter-clockwise, holes clockwise, under NonZero), a grid over their boxes, and the caches that the
// inner loops of adaptive clearing and profiling lean on (defined with their locks in the .cpp).
//
// Queries are const and may run on several threads at once: each cache sits behind its own lock and no
// operation holds two of them.  Mutations need exclusive access.  A cache is written only with a whole
// computed value, so a failure inside a query (out of memory, a clipping failure) leaves it empty and the
// next query computes it afresh.
//
// The unions of the mutations take only rings the fixed-point grid can hold (finite coordinates within
// about 2.3e11 mm): other input adds nothing, and other stored fragments (seeded or set as they are)
// stay unchanged beside the united ones, so one far or non-finite ring never empties the cleared set.
// The union cache is the union of the rings the grid can hold.
//
// A tiled tracker keeps the cleared set in square tiles aligned to the fixed-point grid: each fragment (a
// piece) lies in the closed square of one tile, and the pieces of a tile are the union of the cleared set
// inside it, so pieces of different tiles have disjoint interiors and meet only on tile lines.  A merge
// clips the swept outline to each tile its box touches and unites it with that tile's pieces alone, and
// compaction runs per tile.  Queries that read the set under NonZero (areas, cut areas, engagement
// areas) read the pieces as they are; the boundary queries ignore the seams, the stretches of tile lines
// covered from both sides.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "geo/algo/engagement.hpp"
#include "geo/algo/spatial_grid2d.hpp"
#include "geo/types.hpp"
#include "lib/error.hpp"
#include "ops/part/crescent.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::geo::shape::polygon {
class BoundaryIndex;
}

namespace kelvane::ops::part {

using geo::Point2;
using geo::Polygon;
using geo::PolygonGroup;
using geo::Rect;
using geo::algo::engagement::Engagement;

// The rings of a cut-area window, read in place in a tracker's fragments (valid until its next mutation),
// with their boxes.
struct RingWindow {
    std::vector<RingView> rings;
    std::vector<Rect> boxes;
};

class ClearedArea {
public:
    // Edge of the grid cells, and the search margin of the local merge.
    static constexpr double k_cell_size = 10.0;
    // After cut_fast, more fragment points than this trigger a full union of the fragments.
    static constexpr std::size_t k_full_union_points = 512;
    // The threshold of compact_if_needed.
    static constexpr std::size_t k_compaction_threshold = 75;
    // A local merge whose nearby fragments hold more points than this unites the sweep with them only in
    // a window round the sweep, grown by the margin (mm), and splices the result into their rings.
    static constexpr std::size_t k_splice_points = 128;
    static constexpr double k_splice_margin = 0.5;
    // Radii below this sweep nothing.
    static constexpr double k_min_radius = 1e-12;
    // The box to which cut_area_split crops the fragments near c1 reaches this many radii, plus twice the
    // step, beyond c1 (crop_keeps_cut_area needs 1.25).
    static constexpr double k_crop_reach = 1.5;

    // A tile of a tiled tracker.
    struct TileId {
        std::int64_t i = 0, j = 0;  // column (x) and row (y)
        auto operator<=>(const TileId&) const = default;
    };
    // The tile of a fragment that the fixed-point grid cannot hold (kept as it is, never merged).
    static constexpr TileId k_no_tile{INT64_MIN, INT64_MIN};

    // No fragments, an empty grid, no batch, empty caches, generation 0.
    ClearedArea();
    // A tiled tracker with tiles of `tile_size` mm (rounded to the grid, a tile corner at the origin),
    // holding the union of the rings given cut into tiles.  Flat when the rounded size is below one grid
    // unit or above 2^40 units.
    static ClearedArea tiled(double tile_size, std::span<const Polygon> polygons = {});
    // Copies of the rings of more than 2 points, in order.
    static ClearedArea with_fragments(std::span<const Polygon> polygons);
    // The deep copy: fragments, batch, cell size and generation; the grid rebuilt, every cache empty.
    ClearedArea clone() const;
    ClearedArea(const ClearedArea& other);
    ClearedArea& operator=(const ClearedArea& other);
    // Moves everything, caches included (the source must not be in use by another thread).
    ClearedArea(ClearedArea&& other) noexcept;
    ClearedArea& operator=(ClearedArea&& other) noexcept;
    ~ClearedArea();

    // ---- queries -----------------------------------------------------------------------------
    std::size_t len() const { return fragments_.size(); }
    bool is_empty() const { return fragments_.empty(); }
    // The fragments in stored order, read in place (the stepper reads them directly) or copied.
    const PolygonGroup& fragments() const;
    PolygonGroup copy_fragments() const;
    // Sum of the signed ring areas, clamped below at 0.
    double total_area() const;
    // The fragments whose grid items share a cell with the box, ascending, without repeats (cell-granular).
    std::vector<const Polygon*> query_window(const Rect& box) const;
    // Their indices, written into `out` (cleared first); allocation-free once `out` is warm.
    void query_window_indices(const Rect& box, std::vector<std::uint64_t>& out) const;
    // The material the region bounds: empty below 3 boundary points; the boundary itself without islands;
    // otherwise the boundary minus the islands.
    PolygonGroup stock(const StockRegion& region) const;
    // The uncut stock: stock minus fragments, slivers dropped.
    PolygonGroup remaining(const StockRegion& region) const;
    // The cleared set inside the ring: the fragments the grid holds intersected with it under NonZero
    // (outer rings counter-clockwise, holes clockwise), slivers dropped; empty below 3 ring points.
    PolygonGroup inside(std::span<const Point2> ring) const;
    // The uncut stock area.  Cached per region (exact coordinates) until the next mutation.
    double remaining_area(const StockRegion& region) const;
    // The uncut area inside the region inset by the distance; cached by (distance within 1e-9, generation).
    double actionable_remaining(const StockRegion& region, double inset_distance) const;
    // The region the tool centre may occupy (boundary inset, islands grown).
    PolygonGroup envelope(const StockRegion& region, double tool_radius) const;
    // The same region, shared with the calling thread's cache of it rather than copied.
    std::shared_ptr<const PolygonGroup> envelope_shared(const StockRegion& region, double tool_radius) const;
    // The union of the fragments clipped to the stock (unclipped when the stock is empty), each ring
    // simplified, slivers dropped.
    PolygonGroup frontier(const StockRegion& region, double simplify_tol) const;
    // The frontier grown by the step-over, minus what is cleared, inside the envelope of the tool radius.
    PolygonGroup bites(const StockRegion& region, double step_over, double tool_radius, double simplify_tol) const;
    // The fresh area a disk cuts moving from c1 to c2 (disk(c2) - disk(c1) - fragments) and its part left of
    // the step; the last eight distinct steps are answered from a cache.
    CutArea cut_area_split(Point2 c1, Point2 c2, double radius) const;
    // The same, for one of several steps from c1 (the trials of a stepper): the window near c1 is cropped at
    // its first use rather than its second.
    CutArea cut_area_split_trial(Point2 c1, Point2 c2, double radius) const;
    double cut_area(Point2 c1, Point2 c2, double radius) const;
    // The uncleared part of the tool disk as the angle of a sector of equal area, in [0, 2 pi].
    double get_angular_engagement(Point2 center, double radius) const;
    // Distance to the nearest fragment boundary: positive in uncut material, negative inside the cleared
    // set, the largest finite double without fragments.
    double signed_boundary_distance(Point2 point) const;
    // get_polygons_closest_point over the fragments.
    std::optional<geo::GroupClosestPoint> closest_boundary_point(Point2 point) const;
    // Engagement against a straight boundary at the signed distance of the centre.
    Engagement get_point_engagement(Point2 center, double radius) const;
    std::vector<Engagement> path_engagement(std::span<const Point2> path, double radius) const;

    // ---- tiles -------------------------------------------------------------------------------
    bool is_tiled() const { return tile_units_ > 0; }
    // The tile edge in mm, 0 when flat.
    double tile_size() const;
    // The tile of each fragment, in fragment order (empty when flat).
    const std::vector<TileId>& fragment_tiles() const { return tiles_; }
    // The fragments with their tiles and the tile edge (0: flat): what rebuilds an equal tracker elsewhere.
    struct Pieces {
        PolygonGroup fragments;
        std::vector<TileId> tiles;
        double tile_size = 0;
    };
    Pieces pieces() const { return {fragments_, tiles_, tile_size()}; }
    // A tracker holding exactly these fragments in these tiles, every cache empty, generation 0.
    static ClearedArea from_pieces(Pieces pieces);
    // Keeps the cleared set in tiles of the size given from now on (flat for 0 or a size the grid cannot
    // hold): the set is cut into tiles, or its pieces united, every cache emptied and the compaction
    // re-armed, as set_fragments does.  Nothing changes when the tiling stays the same.
    void set_tile_size(double tile_size);
    // The cleared set as one region: the union of the pieces for a tiled tracker, the fragments as they are
    // for a flat one (what the outputs report).
    PolygonGroup region_fragments() const;
    // The same region read in place where it can be: the fragments themselves for a flat tracker, the kept
    // union of the pieces for a tiled one (what point-in-ring tests over the cleared set read, so that a
    // seam is never taken for a wall).  Valid as long as the pointer is held.
    std::shared_ptr<const PolygonGroup> whole_rings() const;

    // ---- mutations (exclusive access) --------------------------------------------------------
    // Invalidates the sweep slots and empties the nearby, remaining-area and actionable caches, then
    // advances the generation.  The union cache and the grid are kept current by the mutations.
    void clear_sweep_cache();
    // The fragments become exactly the given list (no filtering); every cache is emptied.
    void set_fragments(PolygonGroup polygons);
    // Adds pre-computed polygons through a full union.
    void cut(std::span<const Polygon> polygons);
    // Adds polygons, merging only with nearby fragments; returns the newly cleared part.
    PolygonGroup cut_fast(std::span<const Polygon> polygons);
    // Sweeps a disk along a polyline (nothing for fewer than 2 points or a radius below 1e-12).
    void expand(std::span<const Point2> path, double radius);
    // Sweeps a disk along one segment.
    void expand_step(Point2 prev, Point2 next, double radius);
    // Opens a sweep batch (a no-op while one is open).
    void begin_batch();
    // Queues one segment into the open batch; refused when no batch is open (nothing changes).
    Status expand_batched(Point2 prev, Point2 next, double radius);
    // Unions the queued polyline's sweep with every fragment; closes the batch.
    void commit_batch();
    // Merges the queued polyline's sweep with the nearby fragments only; closes the batch.
    void commit_batch_local();
    // Replaces the fragments by the frontier once their total point count reaches the threshold and,
    // after an earlier compaction, has grown past twice the count that compaction left: a frontier that
    // cannot get below the threshold is not rebuilt on every call.
    void compact_if_needed_threshold(const StockRegion& region, std::size_t threshold, double tol);
    void compact_if_needed(const StockRegion& region, double tol);
    // Forgets the last compaction: the next one starts at the threshold again.  set_fragments does this,
    // and each profile walk at its start, so what a walk cuts follows from its fragments alone.
    void rearm_compaction() {
        compaction_rearm_points_ = 0;
        tile_rearm_.clear();
    }

    // ---- state, for copies and tests ---------------------------------------------------------
    const std::vector<Point2>& batch_path() const { return batch_path_; }
    double batch_radius() const { return batch_radius_; }
    bool batch_active() const { return batch_active_; }
    double cell_size() const { return cell_size_; }
    std::uint64_t generation() const { return generation_; }
    // Total number of fragment points (kept current by every mutation).
    std::size_t point_count() const { return point_count_; }
    // The point count below which compaction waits after its last run (0 when re-armed).
    std::size_t compaction_rearm_points() const { return compaction_rearm_points_; }
    // The points the spliced local merges have handed to the union so far (a work count).
    std::size_t splice_work() const { return splice_work_; }
    // The tiles whose boundary (piece edges, seams left out) the nearest-boundary queries of a tiled tracker
    // have built so far, the fragments off the grid counting as one (a work count; a move hands it over).
    std::size_t boundary_tile_work() const;
    // Whether the union cache holds a value.
    bool has_union_cache() const;
    // The union of the fragments that frontier() reads, computed and kept when the cache is empty: the
    // same object until the next mutation, so a caller holding it can tell an unchanged union by identity.
    std::shared_ptr<const PolygonGroup> fragments_union() const { return union_of_fragments(); }

private:
    // The query caches with their locks; held in place, so that copies and moves allocate nothing more.
    struct Caches;
    static constexpr std::size_t k_caches_bytes = 1280;
    Caches& caches() const;
    using Shared = std::shared_ptr<const PolygonGroup>;

    CutArea split_cut_area(Point2 c1, Point2 c2, double radius, bool crop_at_once) const;
    // The index of the fragments as they are now (counting this query), or null while a scan is cheaper.
    std::shared_ptr<const geo::shape::polygon::BoundaryIndex> boundary_index() const;
    // The union of the fragments: the cached one, or computed and stored when the cache is empty.
    Shared union_of_fragments() const;
    // The union of the fragments the grid holds, computed now: the pieces stitched along their seams for a
    // tiled tracker (no clipping sweep), their Clipper2 union for a flat one.
    PolygonGroup unite_fragments() const;
    // The cached union or null; never computes.
    Shared cached_union() const;
    void set_union(Shared u);
    // Keeps the union cache current when polygons are added (rings of more than 2 points).
    void update_fragments_union(std::span<const Polygon> polygons);
    void union_swept(std::span<const Polygon> polygons);
    // Closes the batch; the outline swept along its queued path, when there is one (the path is taken).
    std::optional<PolygonGroup> close_batch();
    // True when every fragment went into the merge (the fragments are then one union of everything).
    bool apply_local_merge(std::span<const Polygon> polygons);
    // The whole fragment list replaced: boxes, point count and grid rebuilt (tiles: one per fragment, for
    // a tiled tracker).
    void replace_fragments(PolygonGroup polygons, std::vector<TileId> tiles = {});
    // ---- tiled mutations
    // Unites the rings (those the grid holds, of more than 2 points) into the tiles they touch; the part
    // of them that was not cleared before when `fresh` is given.
    void merge_into_tiles(std::span<const Polygon> polygons, PolygonGroup* fresh);
    // The indices of a tile's fragments, ascending.
    std::vector<std::uint64_t> pieces_of(TileId tile) const;
    Rect tile_box(TileId tile) const;
    void compact_tiles(const StockRegion& region, std::size_t threshold, double tol);
    // The distance to the nearest piece edge that is boundary (seams left out) and its point.
    std::optional<geo::GroupClosestPoint> tiled_closest(Point2 point) const;
    // Whether the point lies inside the cleared set of a tiled tracker (a point on a seam reads the pieces
    // on both sides of it).
    bool tiled_contains(Point2 point) const;
    void rebuild_grid();
    // One fragment appended (box, grid item and point count).
    void append_fragment(Polygon polygon);
    void append_fragment(Polygon polygon, TileId tile);
    // Fragment i removed by moving the last one into its place.
    void swap_remove_fragment(std::size_t i);
    void empty_query_caches();
    // Renews the window key, so that no thread's kept window (whose rings refer into the fragments) or step
    // answer serves the new fragments, and drops the boundary index (called before any fragment changes).
    void forget_window();

    PolygonGroup fragments_;
    std::vector<Rect> boxes_;  // boxes_[i] is the grid item of fragment i
    geo::algo::spatial_grid2d::SpatialGrid grid_;
    double cell_size_ = k_cell_size;
    std::size_t point_count_ = 0;
    std::size_t splice_work_ = 0;
    // One more than twice the point count the last compaction left; 0 before any or after a re-arm.
    std::size_t compaction_rearm_points_ = 0;
    std::size_t nonfinite_boxes_ = 0;  // fragments whose box is not finite (no windowed distance search)
    std::vector<Point2> batch_path_;
    double batch_radius_ = 0;
    bool batch_active_ = false;
    std::uint64_t generation_ = 0;
    // Tile edge in grid units (0: flat), the tile of each fragment, and per tile the point count below which
    // its compaction waits after its last run.
    std::int64_t tile_units_ = 0;
    std::vector<TileId> tiles_;
    std::vector<std::pair<TileId, std::size_t>> tile_rearm_;  // sorted by tile
    // Per tile, a stamp renewed whenever a piece of it is added or removed (sorted by tile); a tile not
    // listed carries the epoch, renewed when the whole list is replaced.  The per-tile area caches key on it.
    std::vector<std::pair<TileId, std::uint64_t>> tile_stamps_;
    std::uint64_t tile_epoch_ = next_window_key();
    void touch_tile(TileId tile);
    std::uint64_t tile_stamp(TileId tile) const;
    // The tiles holding pieces, ascending; nullopt when some fragment lies off the grid.
    std::optional<std::vector<TileId>> piece_tiles() const;
    double tiled_remaining_area(const StockRegion& region) const;
    double tiled_actionable_remaining(const StockRegion& region, double inset_distance) const;
    double tile_shares_sum(const StockRegion& region, std::optional<double> inset) const;
    // Names the fragments as they are now, never the same for two objects or two states of one (a thread's
    // kept large window holds spans into the fragments of the key it was made for).
    static std::uint64_t next_window_key();
    std::uint64_t window_key_ = next_window_key();

    alignas(std::max_align_t) mutable std::byte caches_storage_[k_caches_bytes];
};

}  // namespace kelvane::ops::part
