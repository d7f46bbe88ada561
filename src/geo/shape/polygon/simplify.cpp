#include "geo/shape/polygon/simplify.hpp"

#include <bit>
#include <cstdint>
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

// A set of indices 0 … n-1 as a tree of 64-bit words: each bit of an upper level says whether the word
// below it has a bit set, so the first member at or after an index costs a few word scans.
class IndexSet {
public:
    explicit IndexSet(std::size_t n) {
        std::size_t words = n;
        do {
            words = (words + 63) / 64;
            levels_.emplace_back(words, 0);
        } while (words > 1);
    }

    void insert(std::size_t i) {
        for (auto& level : levels_) {
            std::uint64_t& w = level[i >> 6];
            const bool was_empty = w == 0;
            w |= std::uint64_t{1} << (i & 63);
            if (!was_empty) return;
            i >>= 6;
        }
    }

    void erase(std::size_t i) {
        for (auto& level : levels_) {
            std::uint64_t& w = level[i >> 6];
            w &= ~(std::uint64_t{1} << (i & 63));
            if (w != 0) return;
            i >>= 6;
        }
    }

    // The smallest member ≥ i, or npos.
    std::size_t first_from(std::size_t i) const {
        std::size_t depth = 0;
        // Climb while the word holding i has no member at or after i.
        for (;;) {
            if (depth == levels_.size()) return npos;
            const auto& level = levels_[depth];
            if ((i >> 6) >= level.size()) return npos;
            const std::uint64_t w = level[i >> 6] & (~std::uint64_t{0} << (i & 63));
            if (w != 0) {
                i = (i & ~std::size_t{63}) | static_cast<std::size_t>(std::countr_zero(w));
                break;
            }
            i = (i >> 6) + 1;
            ++depth;
        }
        // Descend to the first member below the found bit.
        while (depth > 0) {
            --depth;
            i = (i << 6) | static_cast<std::size_t>(std::countr_zero(levels_[depth][i]));
        }
        return i;
    }

    static constexpr std::size_t npos = std::numeric_limits<std::size_t>::max();

private:
    std::vector<std::vector<std::uint64_t>> levels_;
};

}  // namespace

// Each pass looks, from the current vertex on and wrapping around, for the first kept vertex whose
// distance is within epsilon, removes it or its next neighbour, and updates the two vertices beside the
// removed one.  The kept vertices form a doubly linked ring and the vertices within epsilon an index
// set, so a pass costs O(log n) however long the runs of removed or distant vertices are.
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

    std::vector<std::size_t> next_of(len), prior_of(len);
    for (std::size_t i = 0; i < len; ++i) {
        next_of[i] = i == high ? 0 : i + 1;
        prior_of[i] = i == 0 ? high : i - 1;
    }
    // Written as "not above" so that a NaN epsilon admits every vertex, as the comparison in a scan would.
    auto within = [&](std::size_t i) { return !(dist[i] > eps_sq); };
    IndexSet candidates(len);
    for (std::size_t i = 0; i < len; ++i)
        if (within(i)) candidates.insert(i);
    auto refresh = [&](std::size_t i) {
        if (within(i))
            candidates.insert(i);
        else
            candidates.erase(i);
    };

    std::size_t curr = 0;
    for (;;) {
        if (!within(curr)) {
            std::size_t found = candidates.first_from(curr);
            if (found == IndexSet::npos) found = candidates.first_from(0);
            if (found == IndexSet::npos) break;
            curr = found;
        }
        std::size_t prior = prior_of[curr];
        std::size_t next = next_of[curr];
        if (next == prior) break;

        std::size_t prior2;
        if (dist[next] < dist[curr]) {
            prior2 = prior;
            prior = curr;
            curr = next;
            next = next_of[next];
        } else {
            prior2 = prior_of[prior];
        }
        removed[curr] = 1;
        candidates.erase(curr);
        next_of[prior_of[curr]] = next_of[curr];
        prior_of[next_of[curr]] = prior_of[curr];
        curr = next;
        next = next_of[next];

        if (is_closed_path || (curr != high && curr != 0)) {
            dist[curr] = perpendicular_distance_sq(path[curr], path[prior], path[next]);
            refresh(curr);
        }
        if (is_closed_path || (prior != 0 && prior != high)) {
            dist[prior] = perpendicular_distance_sq(path[prior], path[prior2], path[curr]);
            refresh(prior);
        }
    }

    GridPath out;
    out.reserve(len);
    for (std::size_t i = 0; i < len; ++i)
        if (!removed[i]) out.push_back(path[i]);
    return out;
}

}  // namespace kelvane::geo::shape::polygon
