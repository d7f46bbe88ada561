// kelvane.cnc: the execution, plan and tool modules.
#include "python/bind/bind.hpp"
#include "python/cnc/plan/register.hpp"
#include "python/cnc/register.hpp"
#include "python/register.hpp"

namespace kelvane::python {
namespace {

constexpr const char* k_cnc_doc =
    "CNC domain layer: operation orchestration.\n\n"
    "Sequences machining operations (entry, clearing, finish), resolves\n"
    "tool-aware State via StateStrategy, and drives the geo/ops primitives.\n";

constexpr const char* k_plan_doc =
    "Plan-time description of machining operations.\n\n"
    "Plans are produced by planners and consumed by a downstream runtime\n"
    "to derive its own executable steps.  They are never executed directly.\n";

}  // namespace

// Each module is attached to its parent with add_module before its own enter call; a new submodule
// should follow the same order. The tool classes go straight into cnc, so they are registered
// before cnc itself is attached to root.
void register_cnc(bind::Module& root) {
    bind::Module cnc = bind::Module::create("kelvane.cnc", k_cnc_doc);
    cnc::register_execution(cnc);

    bind::Module plan = bind::Module::create("kelvane.cnc.plan", k_plan_doc);
    cnc::plan::register_clearing(plan);
    // Created without a doc string, and nothing is registered in it here; it is attached to plan
    // and entered before plan is attached to cnc.
    bind::Module entry = bind::Module::create("kelvane.cnc.plan.entry");
    plan.add_module(entry);
    entry.enter();
    cnc.add_module(plan);
    plan.enter();

    cnc::register_tool(cnc);
    root.add_module(cnc);
    cnc.enter();
}

}  // namespace kelvane::python
