#pragma once
// The rewrites of whole contours and raster lines of a finished Ops, and the repetition and scan-offset
// rewrites: lead-in and lead-out, drag- and tangential-knife compensation, overscan, multipass and the
// bidirectional scan offset.  Each edits the Ops in place and never fails; none may run while another
// Ops shares the list and expects to see the change.
//
// The contour rewrites share one walk (contour_buffer.hpp): snapshots of the running state on every
// moving command first, then every contour of the sections of one type, from its MoveTo up to the next
// MoveTo or the section's end, handed to the rewrite; everything else is copied through.  A contour that
// holds a cutting command and is appended unchanged right after a rewrite left the power at 0 is
// preceded by a power command with its first moving command's power (unless that is 0 or the contour
// sets the power itself before it cuts).
#include <cstdint>

#include "ops/container/ops.hpp"
#include "ops/transform/specs.hpp"

namespace kelvane::ops::transform {

// A zero-power line of lead_in mm along the first tangent before each contour of the vector outline
// sections, the cutting power restored, and a zero-power line of lead_out mm along the last tangent after
// it.  Neither length > 0 (NaN is not), or an empty Ops: nothing changes, not even the snapshots.
void apply_lead_in_out(Ops& ops, const LeadInOutSpec& spec);

// The pivot path of a drag knife whose tip trails by offset_mm: an arc-in, the segments moved ahead
// along their tangents, corner arcs about the corner (with lift and plunge above swivel_angle_deg) and an
// arc-out.  DWELL, CUSTOM and marker commands of a contour are kept in their order; its other state
// commands live on in the snapshots.  A contour holding a quadratic curve or a scan line is kept as it
// is.  offset_mm ≤ 0 (or NaN), or an empty Ops: nothing changes.
void apply_drag_knife(Ops& ops, const DragKnifeSpec& spec);
namespace detail {
// The same, every contour rewritten in turn on the caller's thread: the reference of the pooled
// writing of long lists above.
void apply_drag_knife_contour_by_contour(Ops& ops, const DragKnifeSpec& spec);
}  // namespace detail

// The heading of each contour as the A axis (unwrapped degrees), turned in place up to
// angle_tolerance_deg, lifted to safe_z for larger turns and for arcs tighter than radius_tolerance_mm.
// Curves are cut into lines at the encoder's flatness (linearize.hpp), each headed along its chord; an
// arc keeps its command, A running with it (a full turn for an arc back to its start angle).  A contour below safe_z is reached at safe_z (the blade
// turned in the air, then lowered at its start) and left at safe_z.  A contour holding a scan line is
// kept as it is.
void apply_tangential_knife(Ops& ops, const TangentialKnifeSpec& spec);

// Each raster line of the raster fill sections extended by distance_mm at both ends: a two-command scan
// line by zero power bytes, any other line by zero-power LineTo run-up and run-out.  distance_mm ≤ 0 (or
// NaN), or an empty Ops: nothing changes.  A padding that cannot be held throws std::bad_alloc with the
// Ops unchanged.
void apply_overscan(Ops& ops, const OverscanSpec& spec);
namespace detail {
// The same, each padded scan written as its line is built, on the caller's thread: the reference of
// the pooled writing above.
void apply_overscan_line_by_line(Ops& ops, const OverscanSpec& spec);
}  // namespace detail

// passes − 1 copies of the sequence appended, copy j moved by −|j·z_step_down| in Z through
// Ops::transform.  passes ≤ 1 or an empty Ops: nothing changes.  A total that cannot be held throws
// std::bad_alloc with the Ops unchanged.
void apply_multipass(Ops& ops, const MultiPassSpec& spec);

// Every right-to-left raster pass (MoveTo, state commands, ScanTo ending at a smaller X) shifted by
// offset_mm in X, its state commands kept.  offset_mm exactly 0, or an empty Ops: nothing changes.
void apply_bidir_scan_offset(Ops& ops, const BidirScanOffsetSpec& spec);

}  // namespace kelvane::ops::transform
