// The whole-sequence linearisers: one walk that replaces the selected moving commands by straight moves,
// appended straight into the new list through linearize_node_into (no temporary Ops per command).  A
// sequence the walk would rebuild command for command equal is left as it is: no new list, copies of
// the Ops keep sharing it, the time cache keeps its index.
#include <algorithm>

#include "ops/container/ops.hpp"
#include "ops/transform/linearize.hpp"

namespace kelvane::ops::container {
namespace {

bool is_curve(const OpNode& n) { return n.tag() == OpTag::BezierTo || n.tag() == OpTag::QuadraticBezierTo; }

}  // namespace

template <class Select>
void Ops::linearize_walk(Select decompose, Point3 start) {
    const auto cmds = commands();
    // linearize_node_into gives a MoveTo or LineTo back as the same command (end, extra-axis handle)
    // minus its snapshot; every other selected command becomes something else.
    const auto changes = [&](const OpNode& n) {
        if (!n.is_moving() || !decompose(n)) return false;
        const OpTag t = n.tag();
        return (t != OpTag::MoveTo && t != OpTag::LineTo) || static_cast<bool>(n.state);
    };
    if (std::none_of(cmds.begin(), cmds.end(), changes)) return;
    Ops out;
    // Stays the same buffer while the builders grow it: the list is exclusive to `out`.
    NodeBuffer& buf = out.commands_.make_exclusive(cmds.size());
    Point3 cur = start;
    for (const OpNode& n : cmds) {
        if (!n.is_moving() || !decompose(n)) {
            buf.push_back(n);
            if (n.is_moving()) cur = n.end;
            continue;
        }
        const std::size_t before = out.size();
        transform::linearize_node_into(out, n, cur);
        // The last produced moving command is where the next one starts (a scan line without powers
        // produces nothing and leaves the position).
        for (std::size_t k = out.size(); k > before; --k)
            if (out[k - 1].is_moving()) {
                cur = out[k - 1].end;
                break;
            }
    }
    commands_ = std::move(out.commands_);
    mark_stale();
}

void Ops::linearize_all() {
    Point3 start{};
    for (const OpNode& n : commands())
        if (n.tag() == OpTag::MoveTo) {
            start = n.end;
            break;
        }
    linearize_walk([](const OpNode&) { return true; }, start);
}

void Ops::linearize_arcs() {
    linearize_walk([](const OpNode& n) { return n.tag() == OpTag::ArcTo; }, Point3{});
}

void Ops::linearize_curves() {
    linearize_walk(is_curve, Point3{});
}

std::optional<Ops> Ops::linearize(std::size_t idx, Point3 start) const {
    if (idx >= size()) return std::nullopt;
    return transform::linearize_node((*this)[idx], start);
}

}  // namespace kelvane::ops::container
