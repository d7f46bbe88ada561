#include "ops/axis.hpp"

namespace kelvane::ops {
namespace {

constexpr char k_letters[Axis::k_count + 1] = "XYZABCU";

}  // namespace

std::string Axis::label() const {
    if (is_single() && bits < 0x80) return std::string(1, k_letters[std::countr_zero(bits)]);
    if (bits == 0) return "Axis(0x0)";
    std::string out = "Axis(";
    bool first = true;
    for (int i = 0; i < k_count; ++i) {
        if (!(bits & (1u << i))) continue;
        if (!first) out += " | ";
        out += k_letters[i];
        first = false;
    }
    // The eighth bit is never set by these operations; a raw value holding it still shows it.
    if (bits & 0x80) out += first ? "0x80" : " | 0x80";
    out += ')';
    return out;
}

std::optional<Axis> Axis::from_name(std::string_view text) {
    if (text.size() != 1) return std::nullopt;
    for (int i = 0; i < k_count; ++i)
        if (text[0] == k_letters[i]) return of_bit(i);
    return std::nullopt;
}

Status Axis::assert_single_axis() const {
    if (is_single()) return {};
    return fail(KelvaneError::multi_axis(AxisRepr{bits}));
}

}  // namespace kelvane::ops
