/*
 * Turns a node failure into its display text by visiting the error variant with one overload per
 * failure kind.
 */
#include "pipeline/completed.hpp"

namespace kelvane::pipeline {

std::string PipelineError::display() const {
    struct Text {
        std::string operator()(const Cancelled&) const { return "cancelled"; }
        std::string operator()(const UpstreamFailed&) const { return "upstream failed"; }
        std::string operator()(const CacheBudgetExceeded& e) const {
            return "Cache budget exceeded: node '" + e.key + "' requires " + std::to_string(e.required) +
                   " bytes but the cache budget is " + std::to_string(e.budget) +
                   " bytes. Reduce scene complexity or increase the cache budget.";
        }
        std::string operator()(const CacheLockPoisoned&) const { return "cache lock poisoned"; }
        std::string operator()(const Other& e) const { return e.text; }
    };
    // std::visit needs an overload for every alternative of the variant, so a kind added there
    // without one in Text stops the build.
    return std::visit(Text{}, value);
}

}  // namespace kelvane::pipeline
