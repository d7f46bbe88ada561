#pragma once
// How closed contours nest, decided by overlap area: a contour lies in another when at least 99.9 % of its
// area is covered by the other, which must be strictly larger (by a relative 1e-6).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "geo/geometry.hpp"

namespace kelvane::geo::algo::regions {

// The hierarchy's view of one usable closed contour: its vertices linearised at 0.1 (the last repeating
// the first), the exact box of its commands, and the absolute shoelace area of the vertices.  A circle
// drawn as arcs is measured by its outline, not by the chords between the arcs' ends.
struct ContourInfo {
    Polygon polygon;
    Rect bbox;
    double area = 0;
    bool operator==(const ContourInfo&) const = default;
};

// The spatial-index item of one info: its box and the contour's position in the input.
struct ContourEnvelope {
    Rect bbox;
    std::size_t index = 0;
};

// One entry per input contour: info (none when not usable), the number of contours containing it (-1 without
// info) and the smallest-area container (the first in input order among equal areas).
struct ContourHierarchy {
    std::vector<std::optional<ContourInfo>> infos;
    std::vector<std::int32_t> depths;
    std::vector<std::optional<std::size_t>> parents;
};

// The info of a contour: none unless it is closed (a move first, the last end within 1e-6 of the first) and
// its vertices are at least 3, close in x and y within `closure` and enclose an area of 1e-9 or more.  A
// caller that counts contours closed within a wider distance passes it as `closure` (the ends are then
// held to it too), so that the hierarchy places every contour its caller calls closed.
std::optional<ContourInfo> contour_info(const Geometry& contour, double closure = k_length_tolerance);

// The containment tests of one build, for a later build over some of the same rings: each contour's info
// (the build's infos, which its caller moves in) and, per contour j, the (container i, result) of every
// overlap test it made, in ascending i.
struct ContainmentMemo {
    std::vector<std::optional<ContourInfo>> infos;
    std::vector<std::vector<std::pair<std::size_t, bool>>> tests;
};

// Candidates come from a bulk-loaded R-tree of boxes (touching boxes count); the area margin is tested before
// the polygon intersection.
ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours);
ContourHierarchy build_hierarchy(std::span<const Geometry> contours);

// build_hierarchy, keeping its tests in `keep` when given, and taking the result of an overlap test from
// `prior` when both contours have an entry there (prior_index[k], npos for none) whose info is the same
// bit for bit: the test is a function of the two infos alone, so the hierarchy is the same as without.
inline constexpr std::size_t k_no_prior = static_cast<std::size_t>(-1);
ContourHierarchy build_hierarchy(std::span<const Geometry* const> contours, ContainmentMemo* keep,
                                 const ContainmentMemo* prior, std::span<const std::size_t> prior_index,
                                 double closure = k_length_tolerance);

// The absolute area of the parts of two polygons that overlap (NonZero).
double overlap_area(std::span<const Point2> a, std::span<const Point2> b);

}  // namespace kelvane::geo::algo::regions
