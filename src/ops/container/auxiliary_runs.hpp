#pragma once
// The cut of a command sequence into runs of one auxiliary state, as Ops::group_by_auxiliary_state makes
// it: a new run wherever two neighbours' states do not allow a rapid change between them (or either has
// none), and each marker a run of its own.
#include <cstddef>

#include "ops/container/ops.hpp"

namespace kelvane::ops::container {

inline bool same_auxiliary_state(const OpNode& a, const OpNode& b) {
    return a.state && b.state && a.state->allow_rapid_change(*b.state);
}

// Calls add(from, to) for each run of `cmds` (anything indexable by position giving an OpNode, with
// size()), in order.
template <class Seq, class Add>
void for_each_auxiliary_run(const Seq& cmds, Add&& add) {
    std::size_t s = 0;
    for (std::size_t i = 0; i < cmds.size(); ++i) {
        if (cmds[i].tag() == OpTag::Marker) {
            if (s < i) add(s, i);
            add(i, i + 1);
            s = i + 1;
        } else if (i > s && !same_auxiliary_state(cmds[i - 1], cmds[i])) {
            add(s, i);
            s = i;
        }
    }
    if (s < cmds.size()) add(s, cmds.size());
}

}  // namespace kelvane::ops::container
