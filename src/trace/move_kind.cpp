/*
 * Maps the numbers of trace records to fixed labels through tables and switches, with a fallback
 * label for numbers that have none.
 */
#include "trace/move_kind.hpp"


namespace kelvane::trace {

std::string_view move_kind_name(std::uint8_t move_kind) {
    // The position is the MoveKind value, so the order must follow the enumerators: 3 gives
    // "lead_in".
    static constexpr std::string_view names[] = {"cut", "travel", "plunge", "lead_in", "lead_out", "link", "resume", "route"};
    // The bound is the shared count, not the array's size; a new kind needs an entry in both
    // tables and a larger count.
    return move_kind < k_move_kind_count ? names[move_kind] : "unknown";
}

std::string_view move_kind_member_name(std::uint8_t move_kind) {
    static constexpr std::string_view names[] = {"CUT", "TRAVEL", "PLUNGE", "LEAD_IN", "LEAD_OUT", "LINK", "RESUME", "ROUTE"};
    return move_kind < k_move_kind_count ? names[move_kind] : "UNKNOWN";
}

std::string_view event_kind_name(std::uint8_t kind) {
    switch (kind) {
        case 12: return "init";
        case 13: return "move";
        case 14: return "resume";
        case 15: return "exit";
        default: return "unknown";
    }
}

std::string_view route_detail_name(std::uint8_t detail) {
    switch (detail) {
        // Codes 1, 8 and 12 share one label, so a label cannot be turned back into its code.
        case 1: case 8: case 12: return "sweep_collide";
        case 2: return "no_obstacles";
        case 3: return "no_frontier";
        case 4: return "offset_empty";
        case 5: return "diff_polygons";
        case 6: return "too_few_verts";
        case 7: return "same_vertex";
        case 9: return "no_axis";
        case 10: return "no_cleared";
        case 11: return "no_path";
        case 17: return "zhop_ok";
        default: return "unknown";
    }
}

}  // namespace kelvane::trace
