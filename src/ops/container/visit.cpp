// Edits by visitor: the walk belongs to the container, so the time cache is marked stale and a walk cut
// short by an exception leaves a whole sequence.
#include <variant>

#include "ops/container/ops.hpp"

namespace kelvane::ops {
namespace {

bool is_marker(const OpNode& n, MarkerKind kind) {
    const auto* m = std::get_if<Marker>(&n.category);
    return m && m->kind == kind;
}

// Marks the time cache stale when the walk leaves, whichever way.
struct StaleOnExit {
    const Ops& ops;
    ~StaleOnExit() { ops.invalidate_time_cache(); }
};

}  // namespace

void Ops::edit_moving(const std::function<void(OpNode&)>& visit) {
    const StaleOnExit stale{*this};
    for (OpNode& node : edit_commands())
        if (node.is_moving()) visit(node);
}

// Builds the result as it walks: what lies before each layer, then the layer's replacement.  Whatever
// way the walk ends, the part not yet walked follows unchanged.
void Ops::replace_layers(const std::function<Ops(std::string_view, Ops)>& replace) {
    const StaleOnExit stale{*this};
    const std::size_t n = size();
    Ops out;
    std::size_t done = 0;  // commands [0, done) are accounted for in `out`
    bool replaced = false;
    const auto finish = [&] {
        if (!replaced) return;
        out.extend_range(*this, done, n);
        replace_all(out);
    };
    try {
        for (std::size_t i = 0; i < n;) {
            if (!is_marker((*this)[i], MarkerKind::LayerStart)) {
                ++i;
                continue;
            }
            std::size_t last = i;
            while (last + 1 < n && !is_marker((*this)[last], MarkerKind::LayerEnd)) ++last;
            const std::string_view uid = std::get<Marker>((*this)[i].category).text.view();
            Ops layer = replace(uid, extract_range(i, last + 1));
            out.extend_range(*this, done, i);
            out.extend(layer);
            done = i = last + 1;
            replaced = true;
        }
    } catch (...) {
        finish();
        throw;
    }
    finish();
}

}  // namespace kelvane::ops
