// Finishing of the hull band: corridors collapsed onto their centre line, spikes removed.
#include <algorithm>
#include <cmath>
#include <limits>

#include "geo/algo/hull/band.hpp"
#include "geo/algo/hull/diagnostics.hpp"
#include "geo/shape/point.hpp"
#include "geo/vec.hpp"

namespace kelvane::geo::algo::hull {

using vec::length;
namespace {

// The shorter way round a closed band, for i and j below n. With n = 10, indices 1 and 9 are 8
// apart one way and 2 the other, so the result is 2.
inline std::size_t cyclic_distance(std::size_t i, std::size_t j, std::size_t n) {
    const std::size_t d = i > j ? i - j : j - i;
    return std::min(d, n - d);
}
// The remainder of a negative number is negative in C++, so n is added before the second
// remainder: with n = 10, -1 becomes 9 and 10 becomes 0. n must not be zero.
inline std::size_t wrap(std::int64_t i, std::size_t n) {
    const auto sn = static_cast<std::int64_t>(n);
    return static_cast<std::size_t>(((i % sn) + sn) % sn);
}

// A list sampled at s: the point at floor(s), or the linear blend of the points at floor(s) and ceil(s).
Point2 sample(std::span<const Point2> list, double s) {
    const double f = std::floor(s), c = std::ceil(s);
    // The list must not be empty, or this subtraction wraps.
    const std::size_t last = list.size() - 1;
    // Both indices are held to the list, so a position that rounding has pushed slightly past the
    // last index still gives the last point. For s = 2.25 the blend takes three quarters of point
    // 2 and one quarter of point 3.
    const auto fi = std::min(static_cast<std::size_t>(std::max(f, 0.0)), last);
    const auto ci = std::min(static_cast<std::size_t>(std::max(c, 0.0)), last);
    if (f == c) return list[fi];
    const double t = s - f;
    return {list[fi].x + t * (list[ci].x - list[fi].x), list[fi].y + t * (list[ci].y - list[fi].y)};
}

// The bands' points grouped by pixel (inside the image), each group in index order.
struct PixelMap {
    // The table maps a pixel key to a group number g, and the group's point indices are
    // members[offsets[g]] up to, but not including, members[offsets[g + 1]].
    CellTable table;
    std::vector<std::uint32_t> offsets, members;

    // Works as a counting sort: number the groups, count their points, turn the counts into start
    // positions, then place the indices. Groups of 2, 1 and 3 points give the offsets 0, 2, 3, 6.
    void build(std::span<const Point2> band, std::int64_t width, std::int64_t height) {
        const std::size_t n = band.size();
        table.reset(n);
        std::vector<std::uint32_t> group(n, CellTable::k_empty);
        std::uint32_t groups = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::int64_t x = round_coordinate(band[i].x), y = round_coordinate(band[i].y);
            // Points outside the image keep k_empty as their group, and the later passes skip
            // them.
            if (x < 0 || y < 0 || x >= width || y >= height) continue;
            const std::uint64_t key = pixel_key(x, y, width);
            std::uint32_t g = table.find(key);
            if (g == CellTable::k_empty) {
                g = groups++;
                table.insert(key, g);
            }
            group[i] = g;
        }
        offsets.assign(groups + 1, 0);
        // Each count goes one slot further on, so that the running sum leaves the start of group g
        // in offsets[g].
        for (std::uint32_t g : group)
            if (g != CellTable::k_empty) ++offsets[g + 1];
        for (std::uint32_t g = 0; g < groups; ++g) offsets[g + 1] += offsets[g];
        members.resize(offsets[groups]);
        // One write position per group, copied because offsets must keep the starts for lookups.
        // Walking i upward is what puts each group in index order.
        std::vector<std::uint32_t> fill(offsets.begin(), offsets.end() - 1);
        for (std::size_t i = 0; i < n; ++i)
            if (group[i] != CellTable::k_empty) members[fill[group[i]]++] = static_cast<std::uint32_t>(i);
    }

    // The returned span points into members, so it is valid only until the next build. A pixel
    // without points gives an empty span.
    std::span<const std::uint32_t> at(std::uint64_t key) const {
        const std::uint32_t g = table.find(key);
        if (g == CellTable::k_empty) return {};
        return {members.data() + offsets[g], members.data() + offsets[g + 1]};
    }
};

struct Box {
    // The bounds start inverted, so the first finite point sets all four of them.
    double min_x = std::numeric_limits<double>::infinity(), min_y = std::numeric_limits<double>::infinity();
    double max_x = -std::numeric_limits<double>::infinity(), max_y = -std::numeric_limits<double>::infinity();
    bool finite = true;
};

Box run_box(std::span<const Point2> band, Run r) {
    Box b;
    for (std::size_t i = r.first; i <= r.second; ++i) {
        const Point2 p = band[i];
        // std::min and std::max keep the old bound when the new value is NaN, so the bounds alone
        // would hide such a point; the flag records it.
        if (!std::isfinite(p.x) || !std::isfinite(p.y)) b.finite = false;
        b.min_x = std::min(b.min_x, p.x);
        b.min_y = std::min(b.min_y, p.y);
        b.max_x = std::max(b.max_x, p.x);
        b.max_y = std::max(b.max_y, p.y);
    }
    return b;
}

// A lower bound of run_distance: every point of one run is at least this far from the other's box.
double box_gap(const Box& a, const Box& b) {
    // A gap of zero makes the bound useless but still true, so a run with non-finite points is
    // measured and not skipped.
    if (!a.finite || !b.finite) return 0.0;
    // On each axis at most one difference is positive, and overlap gives 0: the x ranges 0 to 2
    // and 5 to 9 give dx = 3.
    const double dx = std::max({a.min_x - b.max_x, b.min_x - a.max_x, 0.0});
    const double dy = std::max({a.min_y - b.max_y, b.min_y - a.max_y, 0.0});
    return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

// The mean, over the points of both runs together, of the distance to the nearest point of the
// other run; swapping a and b changes nothing but rounding. If the two points of a have nearest
// distances 1 and 3, and the single point of b has 1, the result is 5 / 3. The cost grows with the
// product of the two lengths.
double run_distance(std::span<const Point2> band, Run a, Run b) {
    const auto nearest_sum = [&](Run from, Run to) {
        double sum = 0;
        for (std::size_t i = from.first; i <= from.second; ++i) {
            // A NaN distance never compares as less, so a point with no usable distance adds
            // infinity and makes the whole run infinitely far.
            double best = std::numeric_limits<double>::infinity();
            for (std::size_t j = to.first; j <= to.second; ++j) {
                const double d = length(band[i] - band[j]);
                if (d < best) best = d;
            }
            sum += best;
        }
        return sum;
    };
    const double total = nearest_sum(a, b) + nearest_sum(b, a);
    return total / static_cast<double>((a.second - a.first + 1) + (b.second - b.first + 1));
}

std::vector<Run> aligned_runs(std::span<const Point2> band, std::int64_t width, std::int64_t height,
                              std::size_t* aligned_count) {
    // A point counts as aligned when the 5 x 5 pixel block around it holds another point more than
    // 4 steps away along the band, which means two separate stretches lie side by side. With fewer
    // than 10 points no two are that far apart, so nothing is aligned.
    const std::size_t n = band.size();
    PixelMap map;
    map.build(band, width, height);
    std::vector<std::uint8_t> aligned(n, 0);
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const std::int64_t x = neighbourhood_coordinate(band[i].x), y = neighbourhood_coordinate(band[i].y);
        bool found = false;
        for (std::int64_t yy = y - 2; yy <= y + 2 && !found; ++yy)
            for (std::int64_t xx = x - 2; xx <= x + 2 && !found; ++xx) {
                // The map leaves out points beyond the image, so there is nothing to look up
                // there.
                if (xx < 0 || yy < 0 || xx >= width || yy >= height) continue;
                const auto list = map.at(pixel_key(xx, yy, width));
                // At most 9 indices lie within cyclic distance 4 of i: a longer list has one beyond.
                if (list.size() > 9) {
                    found = true;
                    break;
                }
                for (std::uint32_t j : list)
                    if (cyclic_distance(i, j, n) > 4) {
                        found = true;
                        break;
                    }
            }
        if (found) {
            aligned[i] = 1;
            ++count;
        }
    }
    if (aligned_count) *aligned_count = count;
    std::vector<Run> runs;
    // Collects maximal stretches of aligned points as inclusive index pairs. Points 3 to 7 give
    // the run (3, 7), while 3 to 5 are only three points and are dropped. The walk does not go
    // round the end, so a stretch through index 0 is seen as two.
    for (std::size_t i = 0; i < n;) {
        if (!aligned[i]) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j + 1 < n && aligned[j + 1]) ++j;
        if (j - i + 1 >= 4) runs.emplace_back(i, j);
        i = j + 1;
    }
    return runs;
}

// Pairs two runs when each is the other's nearest, and returns positions in `runs`, not band
// indices. A run takes part in at most one pair, and one without a mutual partner is left out.
std::vector<std::pair<std::size_t, std::size_t>> pair_runs(std::span<const Point2> band, std::span<const Run> runs) {
    const std::size_t r = runs.size();
    std::vector<Box> boxes(r);
    for (std::size_t k = 0; k < r; ++k) boxes[k] = run_box(band, runs[k]);
    std::vector<std::uint8_t> paired(r, 0);
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    // The nearest run to `from` among those `allowed`, the first on ties; runs whose box lies farther
    // than the best distance so far cannot be nearer and are not measured.
    const auto nearest = [&](std::size_t from, auto allowed) -> std::optional<std::size_t> {
        std::optional<std::size_t> best;
        double best_d = std::numeric_limits<double>::infinity();
        for (std::size_t c = 0; c < r; ++c) {
            if (c == from || !allowed(c)) continue;
            // The small factor leaves room for rounding, so a candidate whose box gap equals the
            // best distance is still measured.
            if (best && box_gap(boxes[from], boxes[c]) * (1.0 - 1e-12) > best_d) continue;
            const double d = run_distance(band, runs[from], runs[c]);
            // The first candidate is taken even at an infinite distance; after that the strict
            // comparison keeps the earlier run on ties.
            if (!best || d < best_d) {
                best = c;
                best_d = d;
            }
        }
        return best;
    };
    for (std::size_t a = 0; a < r; ++a) {
        if (paired[a]) continue;
        const auto b = nearest(a, [&](std::size_t c) { return !paired[c]; });
        if (!b) continue;
        // Runs that are already paired count here as well. If b lies nearest to one of those, a
        // stays unpaired although b was its nearest free run.
        const auto back = nearest(*b, [](std::size_t) { return true; });
        if (back && *back == a) {
            paired[a] = paired[*b] = 1;
            pairs.emplace_back(a, *b);
        }
    }
    return pairs;
}

Band rebuild_corridor(std::span<const Point2> band, std::span<const Run> runs,
                      std::span<const std::pair<std::size_t, std::size_t>> pairs) {
    // Positions are read from `band` and written to `copy`, so one pair's result cannot affect the
    // next. Each run gets back as many points as it had, which keeps all indices in `runs` valid
    // for the caller.
    Band copy(band.begin(), band.end());
    std::vector<Point2> B, centre;
    for (const auto& [ra, rb] : pairs) {
        const Run a = runs[ra], b = runs[rb];
        const std::span<const Point2> A = band.subspan(a.first, a.second - a.first + 1);
        B.assign(band.begin() + static_cast<std::ptrdiff_t>(b.first),
                 band.begin() + static_cast<std::ptrdiff_t>(b.second + 1));
        bool reversed = false;
        // The two sides of a corridor often run in opposite directions along the band. B is turned
        // round when its last point is nearer to A's start than its first, so that equal fractions
        // of A and B lie across from each other.
        if (B.size() > 1 && length(B.front() - A.front()) > length(B.back() - A.front())) {
            std::reverse(B.begin(), B.end());
            reversed = true;
        }
        const std::size_t na = A.size(), nb = B.size(), m = std::max(na, nb);
        centre.resize(m);
        for (std::size_t k = 0; k < m; ++k) {
            // t runs from 0 to 1, and a single point avoids dividing by zero. With na = 5 and nb =
            // 3, m is 5, and k = 1 gives t = 0.25: position 1 in A is averaged with position 0.5
            // in B.
            const double t = m == 1 ? static_cast<double>(k) : static_cast<double>(k) / static_cast<double>(m - 1);
            const Point2 pa = sample(A, t * static_cast<double>(na - 1));
            const Point2 pb = sample(B, t * static_cast<double>(nb - 1));
            centre[k] = {(pa.x + pb.x) / 2.0, (pa.y + pb.y) / 2.0};
        }
        // The positions taken below run from 0 to m - 1, so the averaging is relied on to keep the
        // number of points.
        centre = shape::point::get_points_moving_average(centre, 2);
        centre = shape::point::get_points_moving_average(centre, 2);
        const auto frac = [](std::size_t k, std::size_t len) {
            return len == 1 ? static_cast<double>(k) : static_cast<double>(k) / static_cast<double>(len - 1);
        };
        const double span = static_cast<double>(m - 1);
        for (std::size_t k = 0; k < na; ++k) copy[a.first + k] = sample(centre, frac(k, na) * span);
        // B was reversed only as a local copy, so its indices are mirrored on the way back: with
        // nb = 3, k = 0 reads fraction 1, the far end of the centre line.
        for (std::size_t k = 0; k < nb; ++k)
            copy[b.first + k] = sample(centre, (reversed ? frac(nb - 1 - k, nb) : frac(k, nb)) * span);
    }
    return copy;
}

// Moves up to 8 points of an arm along their own polyline, starting at m, so that point i ends at
// arc length i * sigma. The direction is +1 or -1, and indices wrap round the band.
void respace_arm(Band& copy, Arm arm, Point2 m, double sigma) {
    const std::size_t n = copy.size();
    Point2 P[9];
    double L[9];
    P[0] = m;
    L[0] = 0;
    for (int k = 1; k <= 8; ++k) {
        // All nine positions and their arc lengths are taken before the first write, because the
        // loop below overwrites the very points it measures along.
        P[k] = copy[wrap(arm.start + (k - 1) * arm.direction, n)];
        L[k] = L[k - 1] + length(P[k] - P[k - 1]);
    }
    // Stops at the end of the measured polyline. With 8 steps of length 1 and sigma = 2, points 1
    // to 3 move to lengths 2, 4 and 6, and the rest stay.
    for (int i = 1; i <= 8 && i * sigma < L[8]; ++i) {
        const double target = i * sigma;
        // Ends on the segment that contains the target, and never goes past 7 because L[k + 1] is
        // read.
        int k = 0;
        while (k < 7 && !(L[k + 1] >= target)) ++k;
        const double seg = L[k + 1] - L[k];
        // A segment of almost no length has no usable direction, so its start is taken instead of
        // dividing by it.
        const double tau = seg < k_length_tolerance ? 0.0 : (target - L[k]) / seg;
        copy[wrap(arm.start + (i - 1) * arm.direction, n)] = P[k] + (P[k + 1] - P[k]) * tau;
    }
}

void resample_one_fork(Band& copy, std::size_t j1, std::size_t j2, double spacing, Arm inner1, Arm inner2,
                       Arm outer1, Arm outer2) {
    const std::size_t n = copy.size();
    // The two sides meet in one shared point, from which the four arms start. The inner arms lead
    // into the corridor and take the given spacing; the outer ones lead away from it.
    const Point2 m{(copy[j1].x + copy[j2].x) / 2.0, (copy[j1].y + copy[j2].y) / 2.0};
    copy[j1] = m;
    copy[j2] = m;
    respace_arm(copy, inner1, m, spacing);
    respace_arm(copy, inner2, m, spacing);
    for (const Arm& arm : {outer1, outer2}) {
        const auto q = [&](int k) { return copy[wrap(arm.start + k * arm.direction, n)]; };
        // The outer spacing is the mean of three steps further out on the same arm, where moving
        // the junction to m has not stretched them. It is taken before the arm is respaced.
        const double own = (length(q(4) - q(3)) + length(q(5) - q(4)) + length(q(6) - q(5))) / 3.0;
        respace_arm(copy, arm, m, own);
    }
}

Band smooth_aligned_sections(std::span<const Point2> band, std::int64_t width, std::int64_t height) {
    std::size_t aligned = 0;
    const std::vector<Run> runs = aligned_runs(band, width, height, &aligned);
    // A pair needs two runs, so the band is returned unchanged.
    if (runs.size() <= 1) {
        if (diagnostics::tracing())
            diagnostics::write_line("[hull] smooth_aligned_sections: " + std::to_string(aligned) + " aligned points, " +
                                    std::to_string(runs.size()) + " runs\n");
        return Band(band.begin(), band.end());
    }
    const auto pairs = pair_runs(band, runs);
    Band copy = rebuild_corridor(band, runs, pairs);
    for (const auto& [ra, rb] : pairs) {
        const Run a = runs[ra], b = runs[rb];
        // Measures the spacing around the middle of the run on the original band, since the
        // rebuilt one has already been moved. For the run (10, 20), mid is 15 and the mean is
        // taken over the 8 steps from 11 to 19.
        const std::size_t mid = (a.first + a.second) / 2;
        const std::size_t lo = mid >= 4 ? mid - 4 : 0, hi = std::min(a.second, mid + 4);
        double spacing = 0;
        if (lo < hi) {
            double sum = 0;
            for (std::size_t k = lo + 1; k <= hi; ++k) sum += length(band[k] - band[k - 1]);
            spacing = sum / static_cast<double>(std::max<std::size_t>(hi - lo, 1));
        }
        const auto as = static_cast<std::int64_t>(a.first), ae = static_cast<std::int64_t>(a.second);
        const auto bs = static_cast<std::int64_t>(b.first), be = static_cast<std::int64_t>(b.second);
        // The start of a is joined to the end of b, and the other way round below. For a = (10,
        // 20) and b = (40, 50), this fork joins 10 and 50, with inner arms from 11 upward and 49
        // downward and outer arms from 9 downward and 51 upward. An outer start may be -1 or n,
        // which the arm functions wrap.
        resample_one_fork(copy, a.first, b.second, spacing, {as + 1, 1}, {be - 1, -1}, {as - 1, -1}, {be + 1, 1});
        resample_one_fork(copy, a.second, b.first, spacing, {ae - 1, -1}, {bs + 1, 1}, {ae + 1, 1}, {bs - 1, -1});
    }
    if (diagnostics::tracing())
        diagnostics::write_line("[hull] smooth_aligned_sections: " + std::to_string(runs.size()) + " runs, " +
                                std::to_string(pairs.size()) + " corridor pairs\n");
    return copy;
}

Band remove_spikes(Band band) {
    Band next;
    // Dropping a point gives its neighbours new neighbours, so passes repeat until one drops
    // nothing. Each pass judges against the band as it was before the pass. The result may have
    // fewer than 3 points.
    while (band.size() >= 3) {
        const std::size_t n = band.size();
        next.clear();
        for (std::size_t i = 0; i < n; ++i) {
            const Point2 prev = band[i == 0 ? n - 1 : i - 1], p = band[i], nxt = band[i + 1 == n ? 0 : i + 1];
            const double pn = length(prev - nxt), pp = length(p - prev);
            // Drops a point closer than 0.5 to its predecessor, and one that sticks out while its
            // neighbours are close together. With neighbours 1 apart and p at 3 from both, the
            // detour 6 exceeds 2.5 and p goes; at 1 from both, 2 is within 2.5 and p stays.
            if (pp >= 0.5 && (pn >= 1.5 || pp + length(p - nxt) <= pn + 1.5)) next.push_back(p);
        }
        if (next.size() == n) break;
        band.swap(next);
    }
    return band;
}

}  // namespace kelvane::geo::algo::hull
