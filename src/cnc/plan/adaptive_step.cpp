#include "cnc/plan/adaptive_step.hpp"

#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace kelvane::cnc::plan {
namespace {

using ops::assembly::adaptive::AdaptiveClearingSpec;

// Holds the spec for planning and inspection.  This build links no adaptive-clearing engine, so an
// assembly fails with a text that says so instead of writing nothing.
class AdaptiveClearingStep final : public ops::assembly::Assembler {
public:
    explicit AdaptiveClearingStep(AdaptiveClearingSpec spec) : spec_(std::move(spec)) {}
    ops::assembly::AssembleResult assemble(ops::assembly::AssembleCtx&) const override {
        return std::unexpected(std::string("adaptive_clearing: no clearing engine in this build"));
    }
    std::string_view name() const override { return "adaptive_clearing"; }
    std::unique_ptr<Assembler> boxed_clone() const override { return std::make_unique<AdaptiveClearingStep>(spec_); }
    ops::assembly::SpecRef as_any() const override { return {&typeid(AdaptiveClearingSpec), &spec_}; }

private:
    AdaptiveClearingSpec spec_;
};

}  // namespace

SpecPtr make_adaptive_clearing_spec(AdaptiveClearingSpec spec) {
    return std::make_shared<AdaptiveClearingStep>(std::move(spec));
}

}  // namespace kelvane::cnc::plan
