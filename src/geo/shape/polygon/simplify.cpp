#include "geo/shape/polygon/simplify.hpp"

#include <limits>

namespace kelvane::geo::shape::polygon {
namespace {

// Squared distance of pt from the line through a and b; 0 when a and b coincide.
// Differences are taken in double so saturated coordinates cannot overflow.
double perpendicular_distance_sq(GridPoint pt, GridPoint a, GridPoint b) {
    const double px = static_cast<double>(pt.x) - static_cast<double>(a.x);
    const double py = static_cast<double>(pt.y) - static_cast<double>(a.y);
    const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
    const double dy = static_cast<double>(b.y) - static_cast<double>(a.y);
    if (dx == 0 && dy == 0) return 0;
    const double c = px * dy - dx * py;
    return c * c / (dx * dx + dy * dy);
}

// The next / previous index not flagged for removal, wrapping around.  At least one index is unflagged.
std::size_t next_kept(std::size_t i, std::size_t high, const std::vector<char>& removed) {
    ++i;
    while (i <= high && removed[i]) ++i;
    if (i <= high) return i;
    i = 0;
    while (removed[i]) ++i;
    return i;
}

std::size_t prior_kept(std::size_t i, std::size_t high, const std::vector<char>& removed) {
    i = i == 0 ? high : i - 1;
    while (i > 0 && removed[i]) --i;
    if (!removed[i]) return i;
    i = high;
    while (removed[i]) --i;
    return i;
}

}  // namespace

GridPath simplify_path(const GridPath& path, double epsilon, bool is_closed_path) {
    const std::size_t len = path.size();
    if (len < 4) return path;
    const std::size_t high = len - 1;
    const double eps_sq = epsilon * epsilon;

    std::vector<char> removed(len, 0);
    std::vector<double> dist(len);
    if (is_closed_path) {
        dist[0] = perpendicular_distance_sq(path[0], path[high], path[1]);
        dist[high] = perpendicular_distance_sq(path[high], path[0], path[high - 1]);
    } else {
        dist[0] = std::numeric_limits<double>::max();
        dist[high] = std::numeric_limits<double>::max();
    }
    for (std::size_t i = 1; i < high; ++i) dist[i] = perpendicular_distance_sq(path[i], path[i - 1], path[i + 1]);

    // Every pass either stops or removes one vertex, so there are fewer than len passes.
    std::size_t curr = 0;
    for (;;) {
        if (dist[curr] > eps_sq) {
            const std::size_t start = curr;
            do {
                curr = next_kept(curr, high, removed);
            } while (curr != start && dist[curr] > eps_sq);
            if (curr == start) break;
        }
        std::size_t prior = prior_kept(curr, high, removed);
        std::size_t next = next_kept(curr, high, removed);
        if (next == prior) break;

        std::size_t prior2;
        if (dist[next] < dist[curr]) {
            prior2 = prior;
            prior = curr;
            curr = next;
            next = next_kept(next, high, removed);
        } else {
            prior2 = prior_kept(prior, high, removed);
        }
        removed[curr] = 1;
        curr = next;
        next = next_kept(next, high, removed);

        if (is_closed_path || (curr != high && curr != 0))
            dist[curr] = perpendicular_distance_sq(path[curr], path[prior], path[next]);
        if (is_closed_path || (prior != 0 && prior != high))
            dist[prior] = perpendicular_distance_sq(path[prior], path[prior2], path[curr]);
    }

    GridPath out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i)
        if (!removed[i]) out.push_back(path[i]);
    return out;
}

}  // namespace kelvane::geo::shape::polygon
