#pragma once
// The steps of the concave hull, each callable on its own: the band is a closed loop of points in pixel
// coordinates (implicitly closed, indices cyclic).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/types.hpp"

namespace kelvane::geo::algo::hull {

using Band = std::vector<Point2>;

// A read-only view of the image: row-major bytes (at least width x height), non-zero = content.
struct Mask {
    std::span<const std::uint8_t> bytes;
    std::int64_t width = 0, height = 0;
    bool inside(std::int64_t x, std::int64_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    bool content(std::int64_t x, std::int64_t y) const { return bytes[static_cast<std::size_t>(y * width + x)] != 0; }
};

// Half away from zero; out-of-range values saturate and NaN becomes 0.
std::int64_t round_coordinate_slow(double v);
inline std::int64_t round_coordinate(double v) {
    // Below 2^52 in magnitude the truncation and the remainder are exact.
    if (v > -4503599627370496.0 && v < 4503599627370496.0) {
        const auto t = static_cast<std::int64_t>(v);
        const double rest = v - static_cast<double>(t);
        return rest >= 0.5 ? t + 1 : rest <= -0.5 ? t - 1 : t;
    }
    return round_coordinate_slow(v);
}

// The same, kept 4 away from the 64-bit limits so that loops over neighbourhoods of up to 2 pixels stay
// in range.
inline std::int64_t neighbourhood_coordinate(double v) {
    return std::clamp<std::int64_t>(round_coordinate(v), INT64_MIN + 4, INT64_MAX - 4);
}

// Open-addressing table from 64-bit keys to 32-bit band indices, sized for n entries (2 x max(n, 8)
// slots rounded up to a power of two, so it never fills).  A key keeps the first value entered.
class CellTable {
public:
    static constexpr std::uint32_t k_empty = 0xFFFFFFFFu;
    explicit CellTable(std::size_t n = 0) { reset(n); }
    // Empties the table, sized for n entries (storage reused).
    void reset(std::size_t n);
    // The value stored under key, or k_empty.
    std::uint32_t find(std::uint64_t key) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = home(key);; s = (s + 1) & mask) {
            const Slot& slot = slots_[s];
            if (slot.value == k_empty || slot.key == key) return slot.value;
        }
    }
    // Enters key with value unless the key is present.
    void insert(std::uint64_t key, std::uint32_t value) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = home(key);; s = (s + 1) & mask) {
            Slot& slot = slots_[s];
            if (slot.value == k_empty) {
                slot = {key, value};
                return;
            }
            if (slot.key == key) return;
        }
    }
    std::size_t slot_count() const { return slots_.size(); }

private:
    struct Slot {
        std::uint64_t key;
        std::uint32_t value;
    };
    std::size_t home(std::uint64_t key) const {
        return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
    }
    std::vector<Slot> slots_;
};

// The pixel index y x width + x as a table key.
inline std::uint64_t pixel_key(std::int64_t x, std::int64_t y, std::int64_t width) {
    return static_cast<std::uint64_t>(y * width + x);
}
// Rounded coordinates packed as two 32-bit fields (each offset by 2^31, taken modulo 2^32).
inline std::uint64_t packed_pixel_key(std::int64_t x, std::int64_t y) {
    const auto fx = static_cast<std::uint32_t>(static_cast<std::uint64_t>(x) + 0x80000000ull);
    const auto fy = static_cast<std::uint32_t>(static_cast<std::uint64_t>(y) + 0x80000000ull);
    return (std::uint64_t{fx} << 32) | fy;
}

// A crossing: two segment numbers (or two vertex numbers for a vertex crossing) and the point.
struct Crossing {
    std::size_t first = 0, second = 0;
    Point2 point;
    bool operator==(const Crossing&) const = default;
};

// An axis-aligned window; unbounded by default.
struct Window {
    double min_x = -std::numeric_limits<double>::infinity(), min_y = -std::numeric_limits<double>::infinity();
    double max_x = std::numeric_limits<double>::infinity(), max_y = std::numeric_limits<double>::infinity();
};

inline constexpr std::size_t k_crossing_limit = 4096;

// Every segment crossing of pairs |i - j| > 1 that share an 8-pixel cell (once per shared cell), points
// within 1e-12 (squared) of an end point discarded, then the vertex crossings; at most `limit` records.
std::vector<Crossing> find_window_crossings(std::span<const Point2> band, const Window& window,
                                            std::size_t limit = k_crossing_limit);
// Some crossing of the whole band, segment or vertex; none below 2 points.
std::optional<Crossing> first_band_crossing(std::span<const Point2> band);
// Vertices where the band meets an earlier stretch (cyclic index distance 5 or more) within a pixel and
// passes through it; none below 4 points.  Stops at max(budget, 1) records.
std::vector<Crossing> find_point_crossings(std::span<const Point2> band, std::size_t budget,
                                           const Window& window = {});

// Cells of 4 x 4 pixels, 0 on content, else the 3-4 chamfer distance to content (30000 unreachable).
struct ClearanceGrid {
    std::vector<std::uint16_t> cells;
    std::int64_t width = 0, height = 0;
};
ClearanceGrid build_clearance_grid(const Mask& mask);

struct ShrinkStats {
    double progress = 0;
    std::size_t touches = 0;
    std::size_t free = 0;
    double max_depth = 0;
    std::size_t clamped = 0;
    std::size_t anchored = 0;
    bool si_limited = false;
};

// Per-pass tables, sized by the first pass and reused by the following ones.
struct ShrinkWorkspace;
struct ShrinkWorkspaceDeleter {
    void operator()(ShrinkWorkspace* w) const;
};
std::unique_ptr<ShrinkWorkspace, ShrinkWorkspaceDeleter> make_shrink_workspace();

// One pass: free points move along their inward normals by a half-sine sag between anchors, limited to
// the free reach; without self-intersections smoothed, repaired against crossings and pinch-aligned.
// The band keeps its size and order (at least 3 points).
std::pair<Band, ShrinkStats> shrink_band(std::span<const Point2> band, const Mask& mask,
                                         const ClearanceGrid& grid, double step, bool allow_self_intersections);
std::pair<Band, ShrinkStats> shrink_band(std::span<const Point2> band, const Mask& mask,
                                         const ClearanceGrid& grid, double step, bool allow_self_intersections,
                                         ShrinkWorkspace& workspace);

// The steps of a pass, exposed for testing.
// Inward unit normals, smoothed twice over offsets -4..4 (the point itself twice).
void band_normals(std::span<const Point2> band, std::vector<Point2>& normals, std::vector<Point2>& scratch);
// Free distance along the normal before content; +inf when the ray leaves the image.  With a cap, the
// march stops once the distance is known to reach it and returns some value not below the cap.
double band_reach(Point2 p, Point2 normal, const Mask& mask, const ClearanceGrid& grid,
                  double cap = std::numeric_limits<double>::infinity());
// d = step L sin(pi min(b, c) / L) between anchors, cut to the reach; returns the clamped count.
std::size_t band_displacement(std::span<const std::uint8_t> anchors, std::span<const double> reach, double step,
                              std::vector<double>& d, std::vector<double>& back, std::vector<double>& fwd);
// Later points of distant stretches that meet within a pixel snap onto the earlier one.
void align_pinched_pairs(Band& q, const Mask& mask);

// Finishing.  A run is an inclusive range [first, second] of band indices that does not wrap.
using Run = std::pair<std::size_t, std::size_t>;
// An arm of a corridor mouth: its first index and its direction (+1 or -1) along the band.
struct Arm {
    std::int64_t start = 0;
    int direction = 1;
};

// The symmetric mean nearest-point distance of two runs (NaN distances ignored in the minima).
double run_distance(std::span<const Point2> band, Run a, Run b);
// The runs of points with another stretch of the band (cyclic index distance above 4) within the 5 x 5
// pixel block (runs of 4 points or more, not wrapping), and the count of such points.
std::vector<Run> aligned_runs(std::span<const Point2> band, std::int64_t width, std::int64_t height,
                              std::size_t* aligned = nullptr);
// Mutually nearest runs by run_distance, in the order found.
std::vector<std::pair<std::size_t, std::size_t>> pair_runs(std::span<const Point2> band, std::span<const Run> runs);
// A copy of the band with both walls of each paired corridor on their smoothed common centre line.
Band rebuild_corridor(std::span<const Point2> band, std::span<const Run> runs,
                      std::span<const std::pair<std::size_t, std::size_t>> pairs);
// The first up to eight points of the arm re-spaced at steps sigma from the junction m along its path.
void respace_arm(Band& copy, Arm arm, Point2 m, double sigma);
// The mouth points j1 and j2 merged into one junction; the inner arms re-spaced at the corridor spacing,
// the outer arms at their own.
void resample_one_fork(Band& copy, std::size_t j1, std::size_t j2, double spacing, Arm inner1, Arm inner2,
                       Arm outer1, Arm outer2);
// Corridors collapsed onto their centre line with single-junction mouths; the band unchanged with at most
// one run.  Writes its KELVANE_HULL_TRACE line.
Band smooth_aligned_sections(std::span<const Point2> band, std::int64_t width, std::int64_t height);
// Points too close to their predecessor and detours of more than 1.5 pixels dropped, repeatedly.
Band remove_spikes(Band band);

}  // namespace kelvane::geo::algo::hull
