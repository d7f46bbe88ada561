#pragma once
// The Assembler behaviour of an AdaptiveClearingSpec: how a face is scoped and seeded before the
// clearing walk, region by region when the whole face cannot be cleared in one walk, what was cleared
// as a material effect, and a cache entry with commands of its own.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "geo/types.hpp"
#include "ops/assembly/adaptive/clearing.hpp"
#include "ops/assembly/adaptive/spec.hpp"
#include "ops/assembly/assembly.hpp"
#include "ops/feature/region.hpp"

namespace kelvane::ops::assembly::adaptive {

// The wide regions of a face (find_regions' signature), replaceable for tests.
using RegionFinder = std::function<std::vector<feature::Region>(std::span<const geo::Point2> boundary,
                                                                std::span<const geo::Polygon> islands,
                                                                double tool_radius, double tolerance)>;

// "adaptive_clearing", once per face.  With a plan region: one walk on the face as it is.  Otherwise
// the face seeded at its largest circle and one walk on the whole face; when that walk fails, one walk
// per region of the face on a scoped copy that starts from the face's cleared set inside the region
// (seeded at the region's entry point when that is empty), a failed region becoming a REGION_FAILED
// warning; what each region's walk cut is united into the face before the next region is scoped.  Then
// a Vector effect of every fragment of the face down to target_z.
// Each walk polls the node's cancellation every few hundred steps and ends as "cancelled" when it
// answers true; a walk that a run limit ends with actionable stock left becomes a STOCK_LEFT warning
// naming the area.  The limits are the public walk's unless a test passes others.
class AdaptiveClearingAssembler final : public Assembler {
public:
    explicit AdaptiveClearingAssembler(AdaptiveClearingSpec spec, RegionFinder find = feature::find_regions,
                                       ClearingLimits limits = k_scaled_clearing_limits)
        : spec_(std::move(spec)), find_regions_(std::move(find)), limits_(limits) {}
    AssembleResult assemble(AssembleCtx& ctx) const override;
    std::string_view name() const override { return "adaptive_clearing"; }
    // A copy whose commands are a list of its own (the time estimate cache copied with them).
    AssemblyOutput store_cache(const AssemblyOutput& fresh) const override;
    std::unique_ptr<Assembler> boxed_clone() const override {
        return std::make_unique<AdaptiveClearingAssembler>(spec_, find_regions_, limits_);
    }
    SpecRef as_any() const override { return {&typeid(AdaptiveClearingSpec), &spec_}; }
    std::optional<std::uint64_t> content_key() const override { return spec_content_key(spec_); }
    std::optional<double> tool_radius() const override { return spec_tool_radius(spec_); }
    const AdaptiveClearingSpec& spec() const { return spec_; }

private:
    // The region walks after a failed whole-face walk: their poses, none when no region was walked.
    std::expected<std::optional<Poses>, std::string> assemble_regions(AssembleCtx& ctx,
                                                                      const std::string& whole_face_error) const;

    AdaptiveClearingSpec spec_;
    RegionFinder find_regions_;
    ClearingLimits limits_;
};

std::unique_ptr<Assembler> make_assembler(AdaptiveClearingSpec spec);

}  // namespace kelvane::ops::assembly::adaptive
