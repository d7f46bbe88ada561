// The holding-tab methods of kelvane.ops.Ops: gaps cut at each tab, or the power lowered there.  Each
// converts its arguments, then rewrites the receiver in place under the write borrow, with the
// interpreter lock held (the rewrite is bounded by the tabbed sub-paths).
#include "ops/transform/tabs.hpp"
#include "python/ops/ops.hpp"
#include "python/ops/transform/rewrite.hpp"

namespace kelvane::python::ops {
namespace {

namespace tf = ::kelvane::ops::transform;

using transform::k_tabs_fields;

// Gap mode: the tab record with no tab power.
constexpr auto apply_tab_gaps = transform::rewrite_in_place<k_tabs_fields, tf::apply_tabs>;

// Power mode with the tab power given as the power itself, not as a fraction of original_power.
bind::Out apply_tab_power(const bind::Call& a) {
    const tf::TabsSpec spec = bind::read_record(a, k_tabs_fields);
    tf::apply_tab_power(*OpsWrite(a.self), spec.clips, spec.tab_power, spec.original_power);
    return bind::none();
}

}  // namespace

// Both take the clips (row 2) first; apply_tab_power words them otherwise.
void add_tabs(OpsClass& c) {
    c.method<apply_tab_gaps>(
         bind::Door("apply_tab_gaps")
             .param({"$self"})
             .fields(k_tabs_fields, 2)
             .summary("Apply holding tabs as gaps in the toolpath.\n\n"
                      "Each clip point goes to the closest subpath, where a gap of the clip's\n"
                      "width is cut at the nearest point. Only ``VECTOR_OUTLINE`` sections are\n"
                      "modified; the sequence is changed in place.")
             .text())
        .method<apply_tab_power>(
            bind::Door("apply_tab_power")
                .param({"$self"})
                .wording(1)
                .fields(k_tabs_fields, 2)
                .fields(k_tabs_fields, 0, 2)
                .summary("Apply holding tabs by reducing power in tab regions.\n\n"
                         "Each clip point goes to the closest subpath as in :meth:`apply_tab_gaps`;\n"
                         "inside each tab the path is cut at ``tab_power`` instead of being\n"
                         "removed, with power commands where a tab begins and ends. Only\n"
                         "``VECTOR_OUTLINE`` sections are modified; the sequence is changed in\n"
                         "place. Each tabbed subpath is taken to cut at ``original_power``.")
                .text());
}

}  // namespace kelvane::python::ops
