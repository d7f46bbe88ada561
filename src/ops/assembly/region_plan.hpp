#pragma once
// The stock of a planned region.  When an assembly context carries one, the execution layer has already
// put it in place of the face's stock region; adaptive clearing then runs on the face as it is, without
// seeding or a split into regions.
#include "geo/types.hpp"

namespace kelvane::ops::assembly {

struct RegionPlan {
    geo::Polygon boundary;
    geo::PolygonGroup islands;
};

}  // namespace kelvane::ops::assembly
