#pragma once
// The planners' result: an ordered list of steps, each one assembler run on one face (optionally
// restricted to a region of it), with the pocket it was planned for and the safe height that links the
// steps.  A plan is descriptive; the execution layer turns it into nodes.
//
//   Plan plan{.pocket_boundary = boundary, .islands = islands, .safe_z = 2.0};
//   plan.steps.push_back({.face_id = "", .region = std::nullopt, .spec = make_shared_assembler(spec)});
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "geo/types.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/part/stock_region.hpp"

namespace kelvane::cnc::plan {

// Specs are immutable once built, so copies of a step share one.
using SpecPtr = std::shared_ptr<const ops::assembly::Assembler>;

struct PlanStep {
    std::string face_id;               // "" is the default face
    // While the step runs, the face's stock is this boundary with these islands; absent: the whole face.
    std::optional<ops::part::StockRegion> region;
    SpecPtr spec;
};

struct Plan {
    std::vector<PlanStep> steps;  // in execution order
    geo::Polygon pocket_boundary;
    geo::PolygonGroup islands;
    double safe_z = 2.0;  // mm, the height of the retracts between steps
};

// A spec record placed in a new shared assembler.
template <class Spec>
SpecPtr make_spec(Spec spec) {
    return SpecPtr(ops::assembly::make_assembler(std::move(spec)));
}

}  // namespace kelvane::cnc::plan
