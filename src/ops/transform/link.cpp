/*
 * Joins passes into one sequence with travel moves between them. The exit of what is built so far
 * is carried along and linked to the entry of the next pass. No travel precedes the first pass
 * that moves.
 */
#include "ops/transform/link.hpp"

#include <cmath>

namespace kelvane::ops::transform {
namespace {

bool differs(double a, double b) { return std::fabs(a - b) > 1e-12; }

}  // namespace

std::optional<Point3> find_pass_exit(const Ops& ops) {
    const auto commands = ops.commands();
    for (std::size_t i = commands.size(); i-- > 0;)
        if (commands[i].is_moving()) return commands[i].end;
    return std::nullopt;
}

// The first MoveTo wins even if a cutting command precedes it; without one, the end of the first
// moving command stands in.
std::optional<Point3> find_pass_entry(const Ops& ops) {
    const OpNode* first_moving = nullptr;
    for (const OpNode& c : ops.commands()) {
        if (c.tag() == OpTag::MoveTo) return c.end;
        if (!first_moving && c.is_moving()) first_moving = &c;
    }
    if (first_moving) return first_moving->end;
    return std::nullopt;
}

Ops link_passes(std::span<const Ops> passes, bool stay_down, double safe_z) {
    Ops out;
    std::optional<Point3> exit;  // of the sequence built so far
    for (const Ops& pass : passes) {
        if (exit) {
            if (const auto entry = find_pass_entry(pass)) {
                if (stay_down) {
                    out.move_to(entry->x, entry->y, entry->z);
                } else {
                    // Exit (0, 0, −1), entry (5, 0, −2) and safe_z 10 give moves to (0, 0, 10),
                    // (5, 0, 10) and (5, 0, −2).
                    out.move_to(exit->x, exit->y, safe_z);
                    if (differs(entry->x, exit->x) || differs(entry->y, exit->y)) out.move_to(entry->x, entry->y, safe_z);
                    if (differs(entry->z, safe_z)) out.move_to(entry->x, entry->y, entry->z);
                }
            }
        }
        out.extend(pass);
        // A pass without moving commands keeps the earlier exit.
        if (const auto e = find_pass_exit(pass)) exit = e;
    }
    return out;
}

}  // namespace kelvane::ops::transform
