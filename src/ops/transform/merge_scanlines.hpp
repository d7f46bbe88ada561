#pragma once
// Scan-line merge: raster and hatch rows (a MoveTo and one LineTo or ScanTo each) that lie on one scan
// line are joined into continuous passes, the gaps bridged at zero power, where one long sweep beats
// stopping, travelling and re-accelerating under a trapezoidal move-time model, or, with a gap ceiling
// given, wherever the gap is short enough.
//
//   merge_scanlines(ops, MergeScanlinesSpec{1000, 6000, 12000, 0.0, 0.05}, callbacks::NoCallbacks{});

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/callbacks.hpp"
#include "ops/container/ops.hpp"
#include "ops/transform/transformer.hpp"

namespace kelvane::ops::transform {

// The merge's parameters (five floats, hashed in this order); as a transformer it runs the merge with
// the context's callbacks, a stop setting context.cancelled.
struct MergeScanlinesSpec {
    static constexpr std::string_view k_name = "merge_scanlines";
    static constexpr Phase k_phase = Phase::GeometryRefinement;
    double acceleration = 0;  // mm/s²
    double cut_speed = 0;     // mm/min, fallback
    double rapid_speed = 0;   // mm/min, fallback
    double max_gap_mm = 0;    // ceiling on bridged gaps; 0 = none
    double tolerance = 0;     // mm, perpendicular distance of lines sharing a row
    bool operator==(const MergeScanlinesSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

// The sequence is searched for stretches ("units") between commands that end one (dwell, custom, job,
// layer and state-block markers, section changes, the end).  A unit whose rows are merged is replaced
// by its first workpiece start, its section start, its passes in serpentine order (each preceded by
// the state commands it needs), the rows that joined no pass, the state the unit's own commands left
// behind, its section end and its last workpiece end; every other unit is copied unchanged.  Moving
// commands all receive their running state snapshot first (they keep it also when nothing merges).
// Empty input or a tolerance that is not positive returns at once, before the snapshots.  `callbacks`
// is asked once per unit whether to stop ("merge_scanlines" progress follows); on a stop the sequence
// keeps its snapshots and is otherwise unchanged, and the result is true.  last_move_to is the last
// written MoveTo's when that came from a merged unit, else kept.  Never fails but for memory
// (std::bad_alloc).
bool merge_scanlines(Ops& ops, const MergeScanlinesSpec& spec, const callbacks::Callbacks& callbacks);

namespace scanline_merge {

// One mergeable row.  Along-coordinates are p.x·cos θ + p.y·sin θ with θ the row's angle folded into
// [0, π); lo is the end of smaller along-coordinate.
struct Candidate {
    // The cutting command's snapshot (the empty state when it has none).  Points into the sequence the
    // candidate was made from, which must outlive it unchanged.
    const State* state = nullptr;
    // The ScanTo's bytes, in the sequence like `state` (no count is taken); null for a line.
    const PowerValues* power = nullptr;
    Point3 lo, hi;
    double power_lo = 0, power_hi = 0;  // along-coordinates of the first and past the last powered byte
    std::uint64_t lead_zeros = 0, trail_zeros = 0;  // zero bytes at the lo and hi ends (0 for a line)
    double perp = 0;                  // y0·cos θ − x0·sin θ of the MoveTo point
    std::int64_t angle_key = 0;       // floor(θ / 0.1°)
    bool is_scan = false;
    bool forward = true;              // cut from lo to hi; the bytes are stored in cutting order
};

// The allocator of a unit's candidate list: construction without arguments (a resize, an emplace of
// nothing) leaves the new candidates unmade, so that the unit search can make every one of them in place
// in parallel before the list is used; copies and moves construct as usual.  Grow the list only by
// copies or moves.
template <class T>
struct UnmadeOnResize : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UnmadeOnResize<U>;
    };
    UnmadeOnResize() = default;
    template <class U>
    UnmadeOnResize(const UnmadeOnResize<U>&) noexcept {}
    template <class U>
    void construct(U*) noexcept {}
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// A stretch of commands [start, end) that may be merged, with its rows in command order.
struct Unit {
    std::vector<Candidate, UnmadeOnResize<Candidate>> candidates;
    std::size_t start = 0, end = 0;
    std::optional<SectionType> section_type;  // the section the stretch lies in, if any
    std::optional<RasterMode> raster_mode;
};

// A pass: members [first, last) of a row's power_lo-ordered list.
struct Run {
    std::size_t first = 0, last = 0;
    double start = 0, end = 0;  // first member's power_lo, last member's power_hi
};

// The row of the MoveTo at `move` and its one cutting command at `cut`; none for a row shorter than
// 1e-9 mm in the plane, a LineTo without a snapshot or at power ≤ 0, a ScanTo of zero bytes only, or
// any other command.
std::optional<Candidate> make_candidate(const Ops& ops, std::size_t move, std::size_t cut);

// The scan rows of a unit's candidates: clusters of equal z key (0.0001 mm) over neighbouring 0.1°
// angle bins (wrapping at 180°), split across the row direction where neighbours lie further apart than
// min(half the smallest spacing above 0.0001 mm, tolerance).  Each row holds two or more candidate
// indices sorted by power_lo (stable); a row whose neighbours overlap by more than `tolerance` is left
// out.  Rows in no particular order.  In a cluster that joins across 180° the rows of angle 90° and
// more are first restated about the opposite axis (ends, powered range and zero counts swapped, perp
// and forward flipped), so that all its rows share one frame.
std::vector<std::vector<std::size_t>> bucket_rows(std::span<Candidate> candidates, double tolerance);

// The units of a sequence whose moving commands carry their snapshots, in command order.  A unit
// begins with the workpiece-start markers directly before its first command; when those also lie in
// the previous unit, they are left to the later one (the previous unit's end is moved back to its start).
std::vector<Unit> find_units(const Ops& ops);

// The trapezoidal time (s) of a move of d mm at v mm/s from rest to rest under acceleration a mm/s²;
// 0 for d ≤ 0, infinite when v or a is not positive.
double move_time(double d, double v, double a);

// The time (s) of the unit's own moves: each moving command from the previous one's end (none for the
// first, nothing for a zero or undefined distance), a MoveTo at the rapid rate, the others at the feed
// rate, each rate the last one the unit's state commands set so far, else the spec's fallback.
double unmerged_time(const Ops& ops, const Unit& unit, const MergeScanlinesSpec& spec);

// Whether the unit is merged; if so its commands are appended to `out`, else nothing is.  It merges when
// a row joined another and, without a gap ceiling, the merged plan is faster than the unit's own moves.
// Rows that belong to no pass are written as passes of their own, in their cutting direction, after the
// merged rows, and are timed with the plan; the state the unit leaves behind is restored at its end.
// The unit's candidates may be restated by bucket_rows.
bool try_emit_unit(const Ops& ops, Unit& unit, const MergeScanlinesSpec& spec, Ops& out);

}  // namespace scanline_merge
}  // namespace kelvane::ops::transform
