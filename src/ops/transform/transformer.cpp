/*
 * Runs a list of rewrites over one Ops in phase order, one after another on the same commands,
 * until the list ends or a cancellation stops it.
 */
#include "ops/transform/transformer.hpp"

#include <algorithm>

namespace kelvane::ops::transform {

bool apply_transformers(Ops& ops, std::vector<TransformerPtr>& transformers, const callbacks::Callbacks& callbacks) {
    if (transformers.size() >= 2)
        std::stable_sort(transformers.begin(), transformers.end(),
                         [](const TransformerPtr& a, const TransformerPtr& b) { return a->phase() < b->phase(); });
    const std::size_t n = transformers.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (callbacks.is_cancelled()) return true;
        const Transformer& t = *transformers[i];
        // With four transformers the reports are 0, 0.25, 0.5 and 0.75.
        callbacks.report_progress(static_cast<double>(i) / static_cast<double>(n), t.name());
        TransformContext context{ops, callbacks};
        t.apply(context);
        if (context.cancelled) return true;
    }
    return false;
}

}  // namespace kelvane::ops::transform
