#pragma once
// Cutting an Ops by position in XY: the helpers that the region clips, the rectangle clip, the position
// gap (Ops::clip_at), the crop and the tabs share.  Positions are tested in XY; z follows each straight
// piece linearly.  Commands created here carry no snapshot and no extra axes; state and marker commands
// are copied as they are.  None of these fails.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ops/container/ops.hpp"
#include "ops/transform/select.hpp"

namespace kelvane::ops::transform {

// A kept piece (start, end) of one straight segment.
using KeptPiece = std::pair<Point3, Point3>;
using Chain = std::vector<Point3>;

// Appends the kept pieces of the scan line S → E to `out`: each piece gets the power bytes
// [⌊t0·n⌋, ⌊t1·n⌋) of its parameters along S → E (3D projection, clamped to [0, 1]; both 0 and 1 when
// the line has no length); a piece with no byte is dropped with its move.  A MoveTo precedes a piece
// whose start lies more than 1e-6 (XY) from `continuity` (or when there is none).  Returns the end of
// the last piece emitted, else `continuity`.
std::optional<Point3> append_clipped_scanline(Ops& out, Point3 s, Point3 e, std::span<const std::uint8_t> bytes,
                                              std::span<const KeptPiece> pieces, std::optional<Point3> continuity);

// The contour (straight moves) with the given distance ranges (mm along it in XY from its first point,
// bounds included) removed, as a new Ops.  The head up to the first MoveTo is copied; a LineTo is cut
// into its kept intervals, with a MoveTo where one does not start at the end of the output's last move.
// State and marker commands inside a range are held and emitted in order just before the next command
// appended (or at the end), so the state they set still governs the cuts after the gap; other moving
// commands inside a range are dropped.
Ops build_clipped_subpath(const Ops& contour, std::span<const DistanceRange> ranges);

// The XY distance along the end points Q_i of commands idx[i] up to parameter t of segment k (from
// Q_(k-1) to Q_k); 0 for k = 0.  A k past the last index measures the whole polyline.
double accumulate_distance_to_hit(const Ops& ops, std::span<const std::size_t> idx, std::size_t k, double t);

// Consecutive pieces joined into point runs: a piece starting within 1e-6 (XY) of the newest chain's
// last point extends it; any other starts a new chain.
std::vector<Chain> build_chains(std::span<const KeptPiece> pieces);

}  // namespace kelvane::ops::transform
