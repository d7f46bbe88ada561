#pragma once
// The custom assembler: raw machine-code lines inserted at a place of a job.
#include <string>
#include <string_view>
#include <vector>

#include "ops/assembly/assembly.hpp"

namespace kelvane::ops::assembly {

struct CustomSpec {
    static constexpr std::string_view k_name = "custom";
    static constexpr bool k_scalable = false;
    std::vector<std::string> lines;  // one raw, unexpanded command each, kept as given
    bool operator==(const CustomSpec&) const = default;
    // Every field in declaration order: the cache key writes each.
    static constexpr auto fields() { return std::tuple{&CustomSpec::lines}; }
    std::uint64_t cache_key() const { return fields_key(k_name, *this); }
};

// One custom command per line, in order.
Ops custom_ops(const CustomSpec& spec);
AssembleResult assemble_spec(const CustomSpec& spec, AssembleCtx& ctx);

}  // namespace kelvane::ops::assembly
