/*
 * Answers length, bounds and nearest-point questions about a path held as a sequence of commands.
 * A command stores its end but not its start, so each function carries the previous end through
 * its loop, and must advance it even past commands it otherwise skips. `extract_overcut_rows`
 * takes its first start from the first command's end; the other functions begin at the origin.
 */
#include "geo/query.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/shape/arc.hpp"
#include "geo/shape/bezier.hpp"

namespace kelvane::geo::query {

std::optional<std::vector<Command>> extract_overcut_rows(std::span<const Command> commands, double overcut) {
    // The negated test also rejects a NaN overcut.
    if (commands.size() < 2 || !(overcut > 0)) return std::nullopt;
    std::vector<Command> out;
    Point3 start = commands[0].end;
    double acc = 0;
    for (std::size_t i = 1; i < commands.size(); ++i) {
        const Command& c = commands[i];
        const double len = c.length(start);
        if (len < k_length_tolerance) {
            start = c.end;
            continue;
        }
        if (acc + len <= overcut + k_length_tolerance) {
            out.push_back(c);
            acc += len;
            start = c.end;
            continue;
        }
        if (overcut - acc > k_length_tolerance) {
            // The command that overshoots is cut at the remaining fraction. With overcut 5 and
            // lengths 3 and 4, the first is copied whole and the second is split at (5 − 3) / 4 =
            // 0.5. A path shorter than the overcut is copied without a cut.
            if (auto piece = c.split_at_t(start, (overcut - acc) / len)) out.push_back(*piece);
        }
        break;
    }
    if (out.empty()) return std::nullopt;
    return out;
}

Rect get_bounding_rect_from_array(std::span<const Command> commands) {
    if (commands.empty()) return {};
    constexpr double inf = std::numeric_limits<double>::infinity();
    double x0 = inf, y0 = inf, x1 = -inf, y1 = -inf;
    // Bézier rows are gathered and handed to the column-wise kernel a batch at a time: entry 2k of each
    // column is the x of a curve, entry 2k + 1 its y.
    constexpr std::size_t k_batch = 256;
    double b0[k_batch], b1[k_batch], b2[k_batch], b3[k_batch], lo[k_batch], hi[k_batch];
    std::size_t m = 0;
    auto flush = [&] {
        shape::bezier::compute_cubic_bezier_bounds_1d({b0, m}, {b1, m}, {b2, m}, {b3, m}, {lo, m}, {hi, m});
        for (std::size_t i = 0; i < m; i += 2) {
            x0 = std::fmin(x0, lo[i]);
            x1 = std::fmax(x1, hi[i]);
            y0 = std::fmin(y0, lo[i + 1]);
            y1 = std::fmax(y1, hi[i + 1]);
        }
        m = 0;
    };
    Point2 start{0, 0};
    for (const Command& c : commands) {
        // Comparisons with NaN are false, so a NaN end is ignored.
        if (c.end.x < x0) x0 = c.end.x;
        if (c.end.x > x1) x1 = c.end.x;
        if (c.end.y < y0) y0 = c.end.y;
        if (c.end.y > y1) y1 = c.end.y;
        if (c.is_arc()) {
            const Rect r = shape::arc::get_arc_bounds(c.clockwise(), start, c.end.xy(), c.center_offset().xy());
            x0 = std::fmin(x0, r.x_min);
            y0 = std::fmin(y0, r.y_min);
            x1 = std::fmax(x1, r.x_max);
            y1 = std::fmax(y1, r.y_max);
        } else if (c.is_bezier()) {
            b0[m] = start.x, b1[m] = c.p1.x, b2[m] = c.p2.x, b3[m] = c.end.x;
            b0[m + 1] = start.y, b1[m + 1] = c.p1.y, b2[m + 1] = c.p2.y, b3[m + 1] = c.end.y;
            m += 2;
            // Each curve adds two entries and the batch size is even, so m reaches it exactly and
            // the writes above stay in range.
            if (m == k_batch) flush();
        }
        start = c.end.xy();
    }
    // Handles the last, partly filled batch; without it those curves would count only by their end
    // points.
    flush();
    return {x0, y0, x1, y1};
}

std::optional<PathPoint> find_closest_point_on_path_from_array(std::span<const Command> commands, double x,
                                                               double y) {
    Point3 start{};
    double best = std::numeric_limits<double>::infinity();
    std::optional<PathPoint> out;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        const Command& c = commands[i];
        if (!c.is_move()) {
            // The strict comparison gives ties to the earliest command and never accepts a NaN
            // distance.
            if (auto r = c.closest_point_to(start, {x, y}); r && r->distance_sq < best) {
                best = r->distance_sq;
                out = PathPoint{i, r->t, r->point};
            }
        }
        start = c.end;
    }
    return out;
}

std::vector<PathPoint> get_positions_at_distances_from_array(std::span<const Command> commands,
                                                            std::span<const double> distances) {
    std::vector<PathPoint> out;
    if (commands.empty() || distances.empty()) return out;
    out.reserve(distances.size());
    // The total drawable length is needed before the sweep, because distances are clamped to it.
    double total = 0;
    {
        Point3 s{};
        for (const Command& c : commands) {
            if (!c.is_move()) total += c.length(s);
            s = c.end;
        }
    }
    std::size_t k = 0;  // next distance to answer
    // A NaN total (NaN coordinates) has no meaningful clamp: every distance gets the final record.
    if (!std::isnan(total)) {
        double acc = 0;
        Point3 start{};
        std::size_t i = 0;
        // One forward pass serves all distances, so they must be in ascending order: commands
        // already passed are not revisited.
        while (k < distances.size()) {
            // Next drawable command.
            double len = 0;
            while (i < commands.size()) {
                if (!commands[i].is_move()) {
                    len = commands[i].length(start);
                    if (len >= k_length_tolerance) break;
                }
                start = commands[i].end;
                ++i;
            }
            if (i >= commands.size()) break;
            const Command& c = commands[i];
            while (k < distances.size()) {
                double d = distances[k];
                if (!std::isnan(d)) d = std::clamp(d, 0.0, total);
                // A distance on a joint belongs to the earlier command. With drawable lengths 3
                // and 4, distance 3 gives t = 1 on the first, while 5 moves on and gives t = (5 −
                // 3) / 4 = 0.5 on the second.
                if (d > acc + len + k_length_tolerance) break;
                // `std::max` returns its first argument when that is NaN, so a NaN distance
                // reaches the next line and becomes t = 0 on the current command.
                double t = std::max(d - acc, 0.0) / len;
                t = std::isnan(t) ? 0.0 : std::min(t, 1.0);
                const Point3 p = c.point_at(start, t).value_or(c.end);
                out.push_back({i, t, {p.x, p.y}});
                ++k;
            }
            acc += len;
            start = c.end;
            ++i;
        }
    }
    const Command& last = commands.back();
    // Distances left over when the drawable commands run out get the path's end, which keeps one
    // record per distance.
    for (; k < distances.size(); ++k) out.push_back({commands.size() - 1, 1.0, last.end.xy()});
    return out;
}

}  // namespace kelvane::geo::query
