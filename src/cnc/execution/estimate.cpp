/*
 * Gives callers a byte estimate for cache accounting and one way to reach the commands inside
 * either of two output types.
 */
#include "cnc/execution/estimate.hpp"

namespace kelvane::cnc::execution {

std::size_t ops_size_estimate(const ops::Ops& ops) {
    // Three commands, one a scan line with 100 power values, give 3 * 72 + 100 = 316.
    std::size_t bytes = 72 * ops.size();
    for (const ops::OpNode& c : ops.commands())
        if (const auto* scan = std::get_if<ops::ScanTo>(&c.category)) bytes += scan->power_values.size();
    return bytes;
}

const ops::Ops* ops_of(pipeline::ValueView value) {
    if (const auto* a = value.get<ops::assembly::AssemblyOutput>()) return &a->ops;
    if (const auto* g = value.get<AggregateOutput>()) return &g->ops;
    return nullptr;
}

}  // namespace kelvane::cnc::execution
