#pragma once
// The parameter records of the transformers ("specs") and the Transformer that each one is.
//
// A record is a plain value: built, copied and compared field by field (IEEE for floats), never changed
// while a transformer holds it.  Each names its transformer (`k_name`), its phase and, for the crop alone,
// position sensitivity; `cache_key` hashes the fields in the order the key fixes, which
// is not always the order of declaration.
//
//   std::vector<TransformerPtr> batch;
//   batch.push_back(make_transformer(OverscanSpec{1.0}));
//   apply_transformers(ops, batch, callbacks);
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geo/types.hpp"
#include "ops/transform/merge_scanlines.hpp"
#include "ops/transform/mesh_correction.hpp"
#include "ops/transform/transformer.hpp"

namespace kelvane::ops::transform {

struct SmoothSpec {
    static constexpr std::string_view k_name = "smooth";
    static constexpr Phase k_phase = Phase::GeometryRefinement;
    std::uint32_t amount = 0;             // 0 to 100; 0 changes nothing
    double corner_angle_threshold = 0;    // degrees; sharper corners are kept
    bool operator==(const SmoothSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct OptimizeSpec {
    static constexpr std::string_view k_name = "optimize";
    static constexpr Phase k_phase = Phase::GeometryRefinement;
    bool allow_flip = false;
    bool preserve_first = false;
    std::vector<std::string> preserve_order;  // workpiece UIDs
    std::optional<MergeScanlinesSpec> merge_scanlines;  // run before the travel optimisation when set
    bool best_start_point = false;
    bool prefer_corners = false;
    bool operator==(const OptimizeSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct MergeLinesSpec {
    static constexpr std::string_view k_name = "merge_lines";
    static constexpr Phase k_phase = Phase::GeometryRefinement;
    double tolerance = 0;  // mm
    bool operator==(const MergeLinesSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct LeadInOutSpec {
    static constexpr std::string_view k_name = "lead_in_out";
    static constexpr Phase k_phase = Phase::PathInterruption;
    double lead_in_mm = 0;
    double lead_out_mm = 0;
    bool operator==(const LeadInOutSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct CropSpec {
    static constexpr std::string_view k_name = "crop";
    static constexpr Phase k_phase = Phase::PathInterruption;
    static constexpr bool k_position_sensitive = true;
    double tolerance = 0;  // refitting tolerance of kept curves
    double offset = 0;     // mm; stored, compared and hashed, never passed to the clipping
    std::vector<std::vector<geo::Point2>> regions;  // polygons in the Ops's coordinates
    bool operator==(const CropSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

// One tab as given by the host: its position in XY (the Ops's coordinates) and its length along the
// path (mm).
struct TabClip {
    double x = 0, y = 0, width = 0;
    bool operator==(const TabClip&) const = default;
};

struct TabsSpec {
    static constexpr std::string_view k_name = "tabs";
    static constexpr Phase k_phase = Phase::PathInterruption;
    double tab_power = 0;       // > 0: power mode at tab_power × original_power; else gaps
    double original_power = 0;  // restored after each tab
    std::vector<TabClip> clips;
    bool operator==(const TabsSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct DragKnifeSpec {
    static constexpr std::string_view k_name = "drag_knife";
    static constexpr Phase k_phase = Phase::PostProcessing;
    double offset_mm = 0;
    double swivel_angle_deg = 0;
    bool operator==(const DragKnifeSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct TangentialKnifeSpec {
    static constexpr std::string_view k_name = "tangential_knife";
    static constexpr Phase k_phase = Phase::PostProcessing;
    double angle_tolerance_deg = 0;
    double radius_tolerance_mm = 0;
    double safe_z = 0;
    bool operator==(const TangentialKnifeSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct OverscanSpec {
    static constexpr std::string_view k_name = "overscan";
    static constexpr Phase k_phase = Phase::PostProcessing;
    double distance_mm = 0;
    bool operator==(const OverscanSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct MultiPassSpec {
    static constexpr std::string_view k_name = "multipass";
    static constexpr Phase k_phase = Phase::PostProcessing;
    std::uint32_t passes = 0;  // total passes; 0 is stored as given
    double z_step_down = 0;
    bool operator==(const MultiPassSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

struct BidirScanOffsetSpec {
    static constexpr std::string_view k_name = "bidir_scan_offset";
    static constexpr Phase k_phase = Phase::PostProcessing;
    double offset_mm = 0;  // X shift of right-to-left raster passes
    bool operator==(const BidirScanOffsetSpec&) const = default;
    std::uint64_t cache_key() const;
    void apply(TransformContext& context) const;
};

// Whether a spec's transformer answers true to position_sensitive().
template <class Spec>
constexpr bool is_position_sensitive() {
    if constexpr (requires { Spec::k_position_sensitive; }) return Spec::k_position_sensitive;
    else return false;
}

// A spec as a Transformer: holds its own copy of the record.
template <class Spec>
class SpecTransformer final : public Transformer {
public:
    explicit SpecTransformer(Spec spec) : spec_(std::move(spec)) {}
    const Spec& spec() const { return spec_; }
    Phase phase() const override { return Spec::k_phase; }
    void apply(TransformContext& context) const override { spec_.apply(context); }
    std::string_view name() const override { return Spec::k_name; }
    bool position_sensitive() const override { return is_position_sensitive<Spec>(); }
    std::uint64_t cache_key() const override { return spec_.cache_key(); }

private:
    Spec spec_;
};

template <class Spec>
TransformerPtr make_transformer(Spec spec) {
    return std::make_unique<SpecTransformer<Spec>>(std::move(spec));
}

}  // namespace kelvane::ops::transform
