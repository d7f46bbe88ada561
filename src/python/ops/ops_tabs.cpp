// The holding-tab methods of kelvane.ops.Ops: gaps cut at each tab, or the power lowered there.  Each
// converts its arguments, then rewrites the receiver in place under the write borrow, with the
// interpreter lock held (the rewrite is bounded by the tabbed sub-paths).
#include <vector>

#include "ops/transform/tabs.hpp"
#include "python/ops/ops.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

// A clip list: a sequence of (x, y, width) tuples.
std::vector<tf::ClipPoint> clips_arg(const bind::Call& a, int i) {
    std::vector<tf::ClipPoint> clips;
    for (const auto& t : a.get<bind::Seq<bind::Tuple<3>>>(i)) clips.push_back({t[0], t[1], t[2]});
    return clips;
}

bind::Out apply_tab_gaps(const bind::Call& a) {
    const std::vector<tf::ClipPoint> clips = clips_arg(a, 0);
    tf::apply_tab_gaps(*OpsWrite(a.self), clips);
    return bind::none();
}

bind::Out apply_tab_power(const bind::Call& a) {
    const std::vector<tf::ClipPoint> clips = clips_arg(a, 0);
    const double tab_power = a.get<double>(1), original_power = a.get<double>(2);
    tf::apply_tab_power(*OpsWrite(a.self), clips, tab_power, original_power);
    return bind::none();
}

}  // namespace

void add_tabs(OpsClass& c) {
    c.method<apply_tab_gaps>(
         "apply_tab_gaps($self, clips)\n--\n\n"
         "Apply holding tabs as gaps in the toolpath.\n\n"
         "Each clip point goes to the closest subpath, where a gap of the clip's\n"
         "width is cut at the nearest point. Only ``VECTOR_OUTLINE`` sections are\n"
         "modified; the sequence is changed in place.\n\n"
         ":param clips: A list of (x, y, width) tuples in the sequence's\n"
         "    coordinates (mm). A point farther than twice its width from every\n"
         "    outline, or whose width is negative or not finite, is ignored.")
        .method<apply_tab_power>(
            "apply_tab_power($self, clips, tab_power, original_power)\n--\n\n"
            "Apply holding tabs by reducing power in tab regions.\n\n"
            "Each clip point goes to the closest subpath as in :meth:`apply_tab_gaps`;\n"
            "inside each tab the path is cut at ``tab_power`` instead of being\n"
            "removed, with power commands where a tab begins and ends. Only\n"
            "``VECTOR_OUTLINE`` sections are modified; the sequence is changed in\n"
            "place. Each tabbed subpath is taken to cut at ``original_power``.\n\n"
            ":param clips: A list of (x, y, width) tuples, as for :meth:`apply_tab_gaps`.\n"
            ":param tab_power: Power level inside tab regions (0.0\u20131.0).\n"
            ":param original_power: Normal cutting power to restore after the tab.");
}

}  // namespace kelvane::python::ops
