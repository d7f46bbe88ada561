#include "geo/algo/ordering.hpp"

#include <limits>

#include "prof/prof.hpp"

namespace kelvane::geo::algo::ordering {

std::vector<std::size_t> order_nearest_neighbor(std::span<const std::vector<Point2>> paths) {
    KELVANE_PROFILE("kelvane::geo::algo::ordering::order_nearest_neighbor");
    const std::size_t n = paths.size();
    std::vector<std::size_t> order;
    if (n == 0) return order;
    if (n == 1) return {0};

    std::size_t start = 0;
    for (std::size_t i = 1; i < n; ++i)
        if (paths[i].size() >= paths[start].size()) start = i;
    order.reserve(n);
    order.push_back(start);
    // An empty starting path has no end to continue from.
    if (paths[start].empty()) return order;

    // Unvisited candidates (at least 2 points), compacted as they are used: each step scans only what is
    // left, in index order, so ties still go to the lowest index.
    struct Candidate {
        Point2 start;
        std::size_t index;
    };
    std::vector<Candidate> left;
    left.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (i != start && paths[i].size() >= 2) left.push_back({paths[i].front(), i});

    Point2 end = paths[start].back();
    while (!left.empty()) {
        double best = std::numeric_limits<double>::max();
        std::size_t best_at = left.size();
        for (std::size_t k = 0; k < left.size(); ++k) {
            const Point2 s = left[k].start;
            const double dx = s.x - end.x, dy = s.y - end.y;
            const double d = dx * dx + dy * dy;
            if (d < best) {  // NaN never wins
                best = d;
                best_at = k;
            }
        }
        if (best_at == left.size()) break;
        const std::size_t next = left[best_at].index;
        left.erase(left.begin() + static_cast<std::ptrdiff_t>(best_at));
        order.push_back(next);
        end = paths[next].back();
    }
    return order;
}

}  // namespace kelvane::geo::algo::ordering
