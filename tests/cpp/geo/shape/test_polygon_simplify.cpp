// Path simplification against the straightforward formulation it must reproduce exactly: a scan over
// removal flags that walks back and forth over removed vertices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "geo/shape/polygon/simplify.hpp"

namespace test_polygon_simplify {

using namespace kelvane::geo::shape::polygon;

namespace {

// Squared distance from pt to the line through a and b: cross product squared over squared length.
// For pt (1,1), a (0,0), b (2,0), c is -2 and the result 4/4 = 1. Converting before subtracting
// matters, since the gap between extreme coordinates would overflow 64 bits.
double reference_distance_sq(GridPoint pt, GridPoint a, GridPoint b) {
    const double px = static_cast<double>(pt.x) - static_cast<double>(a.x);
    const double py = static_cast<double>(pt.y) - static_cast<double>(a.y);
    const double dx = static_cast<double>(b.x) - static_cast<double>(a.x);
    const double dy = static_cast<double>(b.y) - static_cast<double>(a.y);
    // Coincident neighbours define no line; 0 avoids dividing by zero and makes the tip of an
    // out-and-back spike removable.
    if (dx == 0 && dy == 0) return 0;
    const double c = px * dy - dx * py;
    return c * c / (dx * dx + dy * dy);
}

// Needs at least one vertex still present, or the wrapped scan runs off the end. With high 4 and
// vertices 4 and 0 removed, the successor of 3 is 1.
std::size_t reference_next(std::size_t i, std::size_t high, const std::vector<char>& removed) {
    ++i;
    while (i <= high && removed[i]) ++i;
    if (i <= high) return i;
    i = 0;
    while (removed[i]) ++i;
    return i;
}

// Index 0 is split off because i is unsigned. The first scan stops at 0 without testing its flag,
// hence the check before wrapping to high.
std::size_t reference_prior(std::size_t i, std::size_t high, const std::vector<char>& removed) {
    i = i == 0 ? high : i - 1;
    while (i > 0 && removed[i]) --i;
    if (!removed[i]) return i;
    i = high;
    while (removed[i]) --i;
    return i;
}

GridPath reference_simplify(const GridPath& path, double epsilon, bool is_closed_path) {
    const std::size_t len = path.size();
    // Also keeps high from wrapping around on an empty path.
    if (len < 4) return path;
    const std::size_t high = len - 1;
    const double eps_sq = epsilon * epsilon;
    std::vector<char> removed(len, 0);
    std::vector<double> dist(len);
    if (is_closed_path) {
        dist[0] = reference_distance_sq(path[0], path[high], path[1]);
        dist[high] = reference_distance_sq(path[high], path[0], path[high - 1]);
    } else {
        // The largest double keeps open ends above any smaller eps_sq; the guards after each
        // removal stop it being overwritten.
        dist[0] = std::numeric_limits<double>::max();
        dist[high] = std::numeric_limits<double>::max();
    }
    for (std::size_t i = 1; i < high; ++i) dist[i] = reference_distance_sq(path[i], path[i - 1], path[i + 1]);
    std::size_t curr = 0;
    for (;;) {
        // The comparison is strict, so a vertex exactly epsilon away is removable and epsilon 0
        // still drops collinear points.
        if (dist[curr] > eps_sq) {
            const std::size_t start = curr;
            do {
                curr = reference_next(curr, high, removed);
            } while (curr != start && dist[curr] > eps_sq);
            // A full lap found nothing removable.
            if (curr == start) break;
        }
        std::size_t prior = reference_prior(curr, high, removed);
        std::size_t next = reference_next(curr, high, removed);
        // Only two vertices remain.
        if (next == prior) break;
        std::size_t prior2;
        // Of two adjacent vertices the one with the smaller distance goes first; a tie removes
        // curr. The window shifts forward so that curr names the victim, and prior2 must take
        // prior before it is overwritten.
        if (dist[next] < dist[curr]) {
            prior2 = prior;
            prior = curr;
            curr = next;
            next = reference_next(next, high, removed);
        } else {
            prior2 = reference_prior(prior, high, removed);
        }
        removed[curr] = 1;
        curr = next;
        next = reference_next(next, high, removed);
        // Only the two neighbours of the removed vertex have changed distances. The walk resumes
        // at curr, so a prior that has become removable is found on a later pass round the ring.
        if (is_closed_path || (curr != high && curr != 0))
            dist[curr] = reference_distance_sq(path[curr], path[prior], path[next]);
        if (is_closed_path || (prior != 0 && prior != high))
            dist[prior] = reference_distance_sq(path[prior], path[prior2], path[curr]);
    }
    GridPath out;
    for (std::size_t i = 0; i < len; ++i)
        if (!removed[i]) out.push_back(path[i]);
    return out;
}

// Small random paths rich in what the simplification reacts to: collinear runs along a few directions,
// repeated points, spikes that go out and come back, near-collinear jitter and returns to the start.
GridPath random_path(std::mt19937_64& rng) {
    std::uniform_int_distribution<int> count(0, 40), pick(0, 9), step(-3, 3), jitter(-1, 1);
    GridPath p;
    GridPoint at{0, 0};
    p.push_back(at);
    // Zero steps leaves a single point, which exercises the early return for short paths.
    const int n = count(rng);
    for (int i = 0; i < n; ++i) {
        switch (pick(rng)) {
            case 0: p.push_back(at); break;  // repeat
            case 1: {                       // spike out and back
                const GridPoint tip{at.x + step(rng) * 5, at.y + step(rng) * 5};
                p.push_back(tip);
                p.push_back(at);
                break;
            }
            case 2: {  // collinear run
                // Adds 2 to 11 points; a step of (0,0) turns the run into repeats.
                const int dx = step(rng), dy = step(rng), k = 2 + pick(rng);
                for (int j = 0; j < k; ++j) {
                    at = {at.x + dx, at.y + dy};
                    p.push_back(at);
                }
                break;
            }
            case 3: at = {at.x + step(rng) + jitter(rng), at.y + jitter(rng)}; p.push_back(at); break;
            // The position at is unchanged, so the next step continues from where the path was
            // before the jump.
            case 4: p.push_back(p.front()); break;  // back to the start
            default: at = {at.x + step(rng) * 4, at.y + step(rng) * 4}; p.push_back(at); break;
        }
    }
    return p;
}

}  // namespace

TEST(PolygonSimplify, MatchesReferenceOnRandomPaths) {
    std::mt19937_64 rng(20240613);
    // Since epsilon is squared, -1.0 acts like 1.0. For infinity and NaN no distance compares
    // greater, so removal continues until two vertices are left.
    const double epsilons[] = {0.0, 0.5, 1.0, 1.5, 3.0, 10.0, 1e9, std::numeric_limits<double>::infinity(),
                               std::nan(""), -1.0};
    for (int trial = 0; trial < 20000; ++trial) {
        const GridPath p = random_path(rng);
        for (double eps : epsilons)
            for (bool closed : {false, true})
                ASSERT_EQ(simplify_path(p, eps, closed), reference_simplify(p, eps, closed))
                    << "trial " << trial << " eps " << eps << " closed " << closed;
    }
}

TEST(PolygonSimplify, MatchesReferenceOnLongRunsAndHugeCoordinates) {
    // Long collinear runs make removals cascade backwards and wrap around; saturated coordinates test the
    // distance in double.  Sizes cross the index set's word boundaries.
    constexpr std::int64_t big = std::numeric_limits<std::int64_t>::max();
    for (std::size_t n : {63u, 64u, 65u, 4095u, 4096u, 4097u, 5000u}) {
        GridPath square;
        // Three sides of n points each; when closed, the last edge slants from (1,n) back to
        // (0,0).
        for (std::size_t i = 0; i < n; ++i) square.push_back({static_cast<std::int64_t>(i), 0});
        for (std::size_t i = 0; i < n; ++i) square.push_back({static_cast<std::int64_t>(n), static_cast<std::int64_t>(i)});
        for (std::size_t i = 0; i < n; ++i)
            square.push_back({static_cast<std::int64_t>(n - i), static_cast<std::int64_t>(n)});
        GridPath zigzag;
        // An inner peak lies 1 from the line through its neighbours, so initially it exceeds 0.81
        // for epsilon 0.9 but is removable at 1.0.
        for (std::size_t i = 0; i < n; ++i) zigzag.push_back({static_cast<std::int64_t>(i) * 10, (i % 3 == 0) ? 1 : 0});
        GridPath wild;
        std::mt19937_64 rng(n);
        // x spans -big to big without overflowing, yet the difference of two such values would not
        // fit in 64 bits.
        for (std::size_t i = 0; i < n; ++i)
            wild.push_back({static_cast<std::int64_t>(rng() % 5 == 0 ? big : (rng() % 7)) - (rng() % 2 ? big : 0),
                            static_cast<std::int64_t>(rng() % 3)});
        for (const GridPath* p : {&square, &zigzag, &wild})
            for (double eps : {0.0, 0.9, 1.0, 2.0})
                for (bool closed : {false, true})
                    ASSERT_EQ(simplify_path(*p, eps, closed), reference_simplify(*p, eps, closed))
                        << "n " << n << " eps " << eps << " closed " << closed;
    }
}

}  // namespace test_polygon_simplify
