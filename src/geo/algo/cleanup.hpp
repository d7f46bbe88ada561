#pragma once
// Geometry cleanup: comparing contours and whole geometries within a tolerance, dropping duplicated
// contours and retraced segments, chaining open contours whose ends meet, closing nearly closed contours
// and removing small gaps between sub-paths.  Contours are those of split_into_contours; drawn contours
// the ones holding a command that is not a move; a contour is closed by the closed-contour rule (a move
// first, the last end within 1e-6 of it).  A new geometry concatenates the kept contours with
// last_move_to at the origin and the conjunction of their flags.  All are pure and fail on nothing; a
// NaN tolerance matches, joins, closes and removes nothing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::cleanup {

// The XY of every command's end (moves included), then, for a positive length L, the 33 points at the
// distances i·L/32 along the commands.  Empty for an empty list.
std::vector<Point2> sample_points(std::span<const Command> commands);

// Both closed or both open, bounding rectangles within `tolerance` per side, and every sample of each
// within `tolerance` of the other's drawn commands.  Two empty contours match.
bool contours_match(std::span<const Command> a, std::span<const Command> b, double tolerance);

// The same drawn contours in any order, direction or start point (greedy pairing in order); false when a
// draws nothing.
bool geometries_match(const Geometry& a, const Geometry& b, double tolerance);

// The drawn contours without those matching an earlier kept one of nearly equal length (within
// 4·tolerance + 1e-9); (geometry, number dropped).
std::pair<Geometry, std::size_t> remove_duplicate_contours(const Geometry& g, double tolerance);

// Drops, within each sub-path, every segment that retraces a kept one of the same kind, forwards or
// backwards: both ends within `tolerance` (3D) and the shape within it (arcs of equal direction only,
// Béziers and arcs by strict tests, so tolerance 0 drops only lines).  A move to the last dropped end is
// put before the next kept segment, so nothing is drawn that was not there.
std::vector<Command> remove_duplicate_segments(std::span<const Command> commands, double tolerance);

// An end point of a contour: end 0 is its start (the end of its first command), end 1 its end.
struct EndpointKey {
    std::size_t contour = 0;
    std::uint8_t end = 0;
    bool operator==(const EndpointKey&) const = default;
    auto operator<=>(const EndpointKey&) const = default;
};

// A hash grid of end points at cell size max(tolerance, 1e-9); cells are floor(coordinate / size),
// saturated to 64 bits with NaN as 0.  A cell left empty stays in the map.
class EndpointGrid {
public:
    struct Cell {
        std::int64_t x = 0, y = 0;
        bool operator==(const Cell&) const = default;
    };

    explicit EndpointGrid(double tolerance);
    ~EndpointGrid();
    EndpointGrid(EndpointGrid&&) noexcept;
    EndpointGrid& operator=(EndpointGrid&&) noexcept;

    // Room for n keys, so that filing them does not rehash.
    void reserve(std::size_t n);
    void add(std::size_t contour, std::uint8_t end, double x, double y);
    // Both keys of the contour, each where present.
    void remove_contour(std::size_t contour);

    bool empty() const { return cells_.empty(); }
    Cell cell_of(double x, double y) const;
    struct Entry {
        EndpointKey key;
        Point2 point;
    };
    // The keys filed in the 3 × 3 block of cells around `c`, ascending by contour then end.
    void gather(Cell c, std::vector<EndpointKey>& out) const;
    // The same with their positions, in filing order.
    void gather_entries(Cell c, std::vector<Entry>& out) const;
    // The stored position of a present key.
    Point2 position(EndpointKey k) const { return positions_.at(k).point; }
    // Among the keys in the 3 × 3 block around the cell of q whose distance to q is at most `tolerance`,
    // the nearest, ties to the greatest key: the choice of the ascending scan of gather, found through a
    // k-d tree of the free end points so that a crowded block (a coarse tolerance) costs a logarithmic
    // search instead of a pass over the block.
    std::optional<EndpointKey> nearest(Point2 q, double tolerance);

private:
    struct KeyHash {
        std::size_t operator()(const EndpointKey& k) const noexcept;
    };
    struct CellHash {
        std::size_t operator()(const Cell& c) const noexcept;
    };
    struct Filed {
        Point2 point;
        std::size_t slot;  // place in its cell's list
    };
    struct Tree;
    double size_;
    std::unordered_map<EndpointKey, Filed, KeyHash> positions_;
    std::unordered_map<Cell, std::vector<Entry>, CellHash> cells_;
    std::unique_ptr<Tree> tree_;  // built on the first crowded search, dropped by add
};

// Extends the chain at its tail with the nearest free end point within `tolerance` (ties to the later
// key), over and over: the contour comes in forwards from its start or reversed from its end, after a
// bridging line when the points differ; it leaves the grid and is marked in `consumed` (sized to the
// contour list).  Number of contours attached.
std::size_t grow_tail(Geometry& chain, std::span<const Geometry> contours, EndpointGrid& grid,
                      std::vector<bool>& consumed, double tolerance);

// Appends a line to the first command's end when the contour is open, holds two or more drawing commands
// and its two ends lie within `tolerance` (2D).  Whether it did.
bool close_if_near(std::vector<Command>& contour, double tolerance);

// Open contours chained at both ends of each seed in index order, then closed when near; closed contours
// are untouched and used by no chain.  (geometry, number of joins).
std::pair<Geometry, std::size_t> join_open_contours(const Geometry& g, double tolerance);

// close_if_near on every drawn contour; (geometry, number closed).
std::pair<Geometry, std::size_t> close_open_contours(const Geometry& g, double tolerance);

// The same number of commands: the last end of each sub-path (split at every move but the first) that
// lies closer than `tolerance` to the end of its first command is snapped onto it, and a move closer
// than `tolerance` to where the path is becomes a zero-length line there.  Fewer than two: a copy.
std::vector<Command> close_geometry_gaps_from_array(std::span<const Command> commands, double tolerance);

}  // namespace kelvane::geo::algo::cleanup
