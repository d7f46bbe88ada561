/*
 * Turns a command sequence into seconds. One walk carries position, feed rate and rapid rate from
 * command to command, and command_duration prices each command from that running state, so the
 * commands must be visited in order from the first. The total, the per-command list and the
 * cumulative index all collect the same durations in different ways. The index is kept in a cache
 * guarded by a mutex, and is rebuilt when it is stale, was built with other parameters or has the
 * wrong length.
 */
#include "ops/container/time.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kelvane::ops::container::time {
namespace {

// One tolerance serves lengths and radii in mm and sweep angles in radians.
constexpr double k_eps = 1e-9;
// One chord per 0.1 mm of control polygon.  The count is capped so that a curve of absurd size (or
// with infinite coordinates) cannot ask for unbounded work; the cap is a kilometre of control polygon.
constexpr double k_chord_step = 0.1;
constexpr double k_max_chords = 1e7;

double xy_distance(const Point3& a, const Point3& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    return std::sqrt(dx * dx + dy * dy);
}

// The centre is the start plus (i, j), and the end point contributes only its angle. From (1,0) to
// (0,1) with i=-1, j=0 the raw sweep is pi/2: counter-clockwise keeps it (length 1.57), clockwise
// subtracts a full turn and gets -3pi/2 (length 4.71).
double arc_length(const Point3& p0, const Point3& p3, const ArcData& arc) {
    const double cx = p0.x + arc.i, cy = p0.y + arc.j;
    const double r = std::hypot(p0.x - cx, p0.y - cy);
    if (r < k_eps) return 0.0;
    const double t0 = std::atan2(p0.y - cy, p0.x - cx);
    const double t1 = std::atan2(p3.y - cy, p3.x - cx);
    double sweep = t1 - t0;
    constexpr double two_pi = 2.0 * std::numbers::pi;
    if (std::abs(sweep) < k_eps) sweep = arc.clockwise ? -two_pi : two_pi;  // end on start: a full circle
    else if (arc.clockwise && sweep > k_eps) sweep -= two_pi;
    else if (!arc.clockwise && sweep < -k_eps) sweep += two_pi;
    return r * std::abs(sweep);
}

// Sum of the chords between the curve points at k/N (Bernstein form), in XY.
double bezier_length(const Point3& p0, const Point3& c1, const Point3& c2, const Point3& p3) {
    // The curve is no longer than its control polygon, so below the cap the chords average at most
    // 0.1 mm.
    const double polygon = xy_distance(p0, c1) + xy_distance(c1, c2) + xy_distance(c2, p3);
    double steps = std::ceil(polygon / k_chord_step);
    if (!(steps >= 2.0)) steps = 2.0;  // NaN too
    if (steps > k_max_chords) steps = k_max_chords;
    // The bounds above keep the value between 2 and 1e7, so it fits a long of any platform.
    const auto n = static_cast<long>(steps);
    double length = 0.0, px = p0.x, py = p0.y;
    // Starts at 1 because p0 is already the previous point; at k = n, s is exactly 1 and the last
    // chord ends on p3.
    for (long k = 1; k <= n; ++k) {
        const double s = static_cast<double>(k) / static_cast<double>(n);
        const double u = 1.0 - s;
        const double b0 = u * u * u, b1 = 3.0 * u * u * s, b2 = 3.0 * u * s * s, b3 = s * s * s;
        const double x = b0 * p0.x + b1 * c1.x + b2 * c2.x + b3 * p3.x;
        const double y = b0 * p0.y + b1 * c1.y + b2 * c2.y + b3 * p3.y;
        const double dx = x - px, dy = y - py;
        length += std::sqrt(dx * dx + dy * dy);
        px = x;
        py = y;
    }
    return length;
}

// Feed and rapid are copies, so a rate command affects the rest of this walk and nothing after it.
template <class F>
void walk(const Ops& ops, double feed, double rapid, double acceleration, F&& each) {
    Point3 position;
    for (const OpNode& c : ops.commands()) each(command_duration(c, position, feed, rapid, acceleration));
}

}  // namespace

double command_duration(const OpNode& c, Point3& position, double& feed, double& rapid, double acceleration) {
    const OpTag tag = c.tag();
    if (tag == OpTag::Marker) return 0.0;
    if (tag == OpTag::State) {
        // The tag has already fixed which alternative is held, so the pointer is used without a
        // check.
        const auto& s = *std::get_if<StateCommand>(&c.category);
        switch (s.kind) {
            case StateKind::SetFeedRate: feed = s.value.i32; return 0.0;
            case StateKind::SetRapidRate: rapid = s.value.i32; return 0.0;
            case StateKind::Dwell: return s.value.f64 / 1000.0;
            default: return 0.0;
        }
    }
    const Point3 p0 = position, p3 = c.end;
    // Updated before the length is known, so that the next command starts from this end point even
    // when this one takes no time.
    position = p3;
    double length = 0.0;
    switch (tag) {
        case OpTag::ArcTo: {
            const auto& arc = std::get_if<ArcTo>(&c.category)->data;
            // An arc without data takes no time, while a Bezier without data is timed as a
            // straight line.
            length = arc ? arc_length(p0, p3, *arc) : 0.0;
            break;
        }
        case OpTag::BezierTo: {
            const auto& b = std::get_if<BezierTo>(&c.category)->data;
            length = b ? bezier_length(p0, b->control1, b->control2, p3) : xy_distance(p0, p3);
            break;
        }
        case OpTag::QuadraticBezierTo: {
            // Raised to the cubic with the same curve.
            const Point3 q = std::get_if<QuadraticBezierTo>(&c.category)->control;
            // Each control point lies two thirds of the way from an end to q: with x values 0, 3
            // and 6, c1.x is 2 and c2.x is 4.
            const Point3 c1{(p0.x + 2.0 * q.x) / 3.0, (p0.y + 2.0 * q.y) / 3.0, (p0.z + 2.0 * q.z) / 3.0};
            const Point3 c2{(2.0 * q.x + p3.x) / 3.0, (2.0 * q.y + p3.y) / 3.0, (2.0 * q.z + p3.z) / 3.0};
            length = bezier_length(p0, c1, c2, p3);
            break;
        }
        default: length = xy_distance(p0, p3); break;
    }
    // Returns before any division by the rate. A move in Z alone ends here too, since its XY
    // length is zero.
    if (length < k_eps) return 0.0;
    const double rate = tag == OpTag::MoveTo ? rapid : feed;
    const double v = rate / 60.0;
    if (acceleration > 0.0) {
        const double ramp = v / acceleration;
        // Distance spent speeding up and braking, v²/a in total. At 6000 mm/min and 1000 mm/s², v
        // is 100 mm/s and d is 10 mm: a 2.5 mm move stays triangular and takes 0.1 s, a 60 mm move
        // takes 50/100 + 0.2 = 0.7 s.
        const double d = 2.0 * (0.5 * acceleration * ramp * ramp);
        if (length < d) return 2.0 * std::sqrt(length / acceleration);
        return (length - d) / v + 2.0 * v / acceleration;
    }
    // Without a positive acceleration the whole move runs at constant speed.
    return length / v;
}

std::vector<double> compute_cumulative_time_index(const Ops& ops, double default_feed_rate,
                                                  double default_rapid_rate, double acceleration) {
    std::vector<double> index;
    index.reserve(ops.size());
    double sum = 0.0;
    walk(ops, default_feed_rate, default_rapid_rate, acceleration, [&](double d) {
        sum += d;
        index.push_back(sum);
    });
    return index;
}

}  // namespace kelvane::ops::container::time

namespace kelvane::ops::container {

// Walks the commands on each call and leaves the cache alone.
double Ops::estimate_time(double default_feed_rate, double default_rapid_rate, double acceleration) const {
    double sum = 0.0;
    time::walk(*this, default_feed_rate, default_rapid_rate, acceleration, [&](double d) { sum += d; });
    return sum;
}

std::vector<double> Ops::estimate_command_times(double default_feed_rate, double default_rapid_rate,
                                                double acceleration) const {
    std::vector<double> out;
    out.reserve(size());
    time::walk(*this, default_feed_rate, default_rapid_rate, acceleration, [&](double d) { out.push_back(d); });
    return out;
}

LockedTimeCache Ops::ensure_time_index(double default_feed_rate, double default_rapid_rate,
                                       double acceleration) const {
    // Created before the cache is looked at and handed to the caller, so the check, the rebuild
    // and the caller's reading share one hold of the mutex.
    LockedTimeCache locked(time_mutex_, time_cache_);
    const TimeParams params{default_feed_rate, default_rapid_rate, acceleration};
    TimeCache& c = time_cache_;
    const bool valid = !c.dirty.load(std::memory_order_acquire) && c.params && *c.params == params &&
                       c.index.size() == size();
    if (!valid) {
        // Computed into a local first, so an exception during the walk leaves the cache as it was,
        // still marked or judged invalid.
        const std::vector<double> index =
            time::compute_cumulative_time_index(*this, default_feed_rate, default_rapid_rate, acceleration);
        c.index = SharedArray<double>::copy_of(index);
        c.cached_time = index.empty() ? 0.0 : index.back();
        c.dirty.store(false, std::memory_order_release);
        c.params = params;
    }
    return locked;
}

// Copies the entries out, so the result does not depend on the cache afterwards.
std::vector<double> Ops::build_cumulative_time_index(double default_feed_rate, double default_rapid_rate,
                                                     double acceleration) const {
    const auto c = ensure_time_index(default_feed_rate, default_rapid_rate, acceleration);
    return {c->index.begin(), c->index.end()};
}

double Ops::get_cumulative_time_at(std::size_t idx, double default_feed_rate, double default_rapid_rate,
                                   double acceleration) const {
    const auto c = ensure_time_index(default_feed_rate, default_rapid_rate, acceleration);
    const std::size_t n = c->index.size();
    if (n == 0) return 0.0;
    // An index past the end gives the last entry, which is the total time.
    return c->index[idx < n ? idx : n - 1];
}

std::size_t Ops::find_index_at_time(double t, double default_feed_rate, double default_rapid_rate,
                                    double acceleration) const {
    const auto c = ensure_time_index(default_feed_rate, default_rapid_rate, acceleration);
    const std::span<const double> index = c->index.span();
    if (index.empty() || std::isnan(t)) return 0;
    // The entries at or below t, counted by binary search.
    const auto at_or_below = static_cast<std::size_t>(std::upper_bound(index.begin(), index.end(), t) - index.begin());
    if (at_or_below == 0) return 0;
    return std::min(at_or_below - 1, index.size() - 1);
}

// Sets only the flag; the old entries stay until ensure_time_index replaces them.
void Ops::invalidate_time_cache() const {
    std::lock_guard lock(time_mutex_);
    time_cache_.dirty.store(true, std::memory_order_release);
}

}  // namespace kelvane::ops::container
