#pragma once
// The names shown for the numbers that trace records carry: event kinds, move kinds and the detail
// codes of routing strategies.
#include <cstdint>
#include <string>
#include <string_view>

namespace kelvane::trace {

enum class MoveKind : std::uint8_t { Cut = 0, Travel, Plunge, LeadIn, LeadOut, Link, Resume, Route };
inline constexpr int k_move_kind_count = 8;

// "cut", "travel", ... "route"; "unknown" for 8 and above.
std::string_view move_kind_name(std::uint8_t move_kind);
// "CUT", "TRAVEL", ... "ROUTE"; "UNKNOWN" for 8 and above.
std::string_view move_kind_member_name(std::uint8_t move_kind);
// 12 "init", 13 "move", 14 "resume", 15 "exit"; "unknown" otherwise.
std::string_view event_kind_name(std::uint8_t kind);
// The label of a routing-strategy detail code; "unknown" for codes without one.
std::string_view route_detail_name(std::uint8_t detail);

}  // namespace kelvane::trace
