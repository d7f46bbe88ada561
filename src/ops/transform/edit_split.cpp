// New sequences cut from an Ops: chosen commands, sub-paths, marker pairs, the reversed path and the
// runs of one auxiliary state.  Each result starts with last_move_to at the origin and a stale time
// cache; the source is only read.
#include <algorithm>
#include <string>
#include <variant>

#include "ops/container/auxiliary_runs.hpp"
#include "ops/container/ops.hpp"

namespace kelvane::ops::container {
std::optional<Ops> Ops::sub_ops(std::span<const std::size_t> indices) const {
    const auto cmds = commands();
    for (std::size_t i : indices)
        if (i >= cmds.size()) return std::nullopt;
    Ops out;
    if (indices.empty()) return out;
    NodeBuffer& buf = out.commands_.make_exclusive(indices.size());
    for (std::size_t i : indices) buf.push_back(cmds[i]);
    return out;
}

std::vector<Ops> Ops::split_into_subpaths() const {
    // The sub-paths of structure::subpath_indices are runs of consecutive commands: each MoveTo but the
    // first closes the run before it.
    const auto cmds = commands();
    std::vector<Ops> out;
    std::size_t first = 0;
    bool seen_move = false;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (cmds[i].tag() != OpTag::MoveTo) continue;
        if (seen_move) {
            out.push_back(extract_range(first, i));
            first = i;
        }
        seen_move = true;
    }
    if (first < cmds.size()) out.push_back(extract_range(first, cmds.size()));
    return out;
}

Result<std::vector<Ops>> Ops::split_at(CommandType start_type) const {
    const int start = static_cast<int>(start_type);
    if (start != 100 && start != 102 && start != 104 && start != 106)
        return fail(KelvaneError::invalid_command("split_at: " + std::string(name(start_type)) +
                                                  " is not a paired start marker"));
    const auto end_type = static_cast<CommandType>(start + 1);
    const auto cmds = commands();
    std::vector<Ops> out;
    auto range = [&](std::size_t first, std::size_t last) {
        out.push_back(extract_range(first, last));
    };
    std::size_t pending = 0;  // first index of the commands outside any pair, not yet emitted
    std::size_t i = 0;
    while (i < cmds.size()) {
        if (cmds[i].command_type() != start_type) {
            ++i;
            continue;
        }
        if (pending < i) range(pending, i);
        // The pair closes after the first end marker that follows the start, or with the sequence.
        std::size_t j = i + 1;
        while (j < cmds.size())
            if (cmds[j++].command_type() == end_type) break;
        range(i, j);
        i = pending = j;
    }
    if (pending < cmds.size()) range(pending, cmds.size());
    return out;
}

Ops Ops::flip_ops() const {
    const auto cmds = commands();
    std::vector<std::size_t> moving;
    for (std::size_t i = 0; i < cmds.size(); ++i)
        if (cmds[i].is_moving()) moving.push_back(i);
    if (moving.empty()) return copy();

    Ops out;
    NodeBuffer& buf = out.commands_.make_exclusive(moving.size());
    OpNode first = OpNode::move_to(cmds[moving.back()].end);
    first.state = cmds[moving.front()].state;
    buf.push_back(std::move(first));
    for (std::size_t k = moving.size() - 1; k >= 1; --k)
        buf.push_back(reversed_command(cmds[moving[k]], cmds[moving[k - 1]].end));
    return out;
}

OpNode Ops::reversed_command(const OpNode& cur, Point3 target) {
    OpNode back;
    switch (cur.tag()) {
        case OpTag::MoveTo:
            back = OpNode::move_to(target);
            break;
        case OpTag::LineTo:
            back = OpNode::line_to(target);
            break;
        case OpTag::ArcTo: {
            const ArcData& d = *std::get<ArcTo>(cur.category).data;
            // The same centre, measured from the new start (cur's end).
            back = OpNode::arc_to(target, target.x + d.i - cur.end.x, target.y + d.j - cur.end.y, !d.clockwise);
            break;
        }
        case OpTag::BezierTo: {
            const BezierData& d = *std::get<BezierTo>(cur.category).data;
            back = OpNode::bezier_to(d.control2, d.control1, target);
            break;
        }
        case OpTag::QuadraticBezierTo:
            back = OpNode::quadratic_bezier_to(std::get<QuadraticBezierTo>(cur.category).control, target);
            break;
        default: {
            const PowerValues& p = std::get<ScanTo>(cur.category).power_values;
            PowerValues reversed = PowerValues::copy_of(p.span());
            auto w = reversed.make_unique();
            std::reverse(w.begin(), w.end());
            back = OpNode::scan_to(target, std::move(reversed));
            break;
        }
    }
    back.extra_axes = cur.extra_axes;
    back.state = cur.state;
    return back;
}

std::vector<Ops> Ops::group_by_auxiliary_state() const {
    std::vector<Ops> out;
    for_each_auxiliary_run(commands(), [&](std::size_t from, std::size_t to) { out.push_back(extract_range(from, to)); });
    return out;
}

}  // namespace kelvane::ops::container
