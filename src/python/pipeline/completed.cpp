// kelvane.pipeline.completed: ErrorKind, CompletedNode.
#include "python/pipeline/completed.hpp"

#include "python/bind/cls.hpp"
#include "python/bind/enumeration.hpp"

namespace kelvane::python::pipeline {
namespace {
using ::kelvane::pipeline::ErrorKind;

// Gives Python the record of how one pipeline node ended, together with the ErrorKind enum used in
// its error_kind field. The enum type is a static built on the first call of error_kind_type, and
// both the module registration and make_completed_node go through that accessor, so a record's
// error_kind is a member of the same type that the module exports. Records come from C++ through
// make_completed_node, which wraps a filled struct as a Python object.
const bind::EnumType& error_kind_type() {
    static const bind::EnumType type("kelvane.pipeline.completed.ErrorKind", "Why a pipeline node failed (its ``value`` is the text form).",
                                     {{"CANCELLED", 0, "cancelled"},
                                      {"UPSTREAM_FAILED", 1, "upstream_failed"},
                                      {"CACHE_BUDGET_EXCEEDED", 2, "cache_budget_exceeded"},
                                      {"CACHE_LOCK_POISONED", 3, "cache_lock_poisoned"},
                                      {"OTHER", 4, "other"}},
                                     bind::EnumValueTexts{});
    return type;
}

int visit(const PyCompletedNode& n, visitproc visit, void* arg) {
    Py_VISIT(n.output.get());
    Py_VISIT(n.error_kind.get());
    return 0;
}
// Clears the same two references that visit reports: a cycle through the output can only be
// collected when both functions name it.
void clear(PyCompletedNode& n) {
    n.output = {};
    n.error_kind = {};
}

}  // namespace

bind::Ref make_completed_node(std::string key, std::optional<std::string> error, std::uint64_t generation_id,
                              bind::Ref output, std::optional<ErrorKind> error_kind) {
    PyCompletedNode n{std::move(key), std::move(error), generation_id, std::move(output), {}};
    // Without a kind the field keeps its null reference, which Python reads as None.
    if (error_kind) n.error_kind = error_kind_member(*error_kind);
    return bind::wrap(std::move(n));
}
// The enumerator's number is the lookup value, so the numbers in the table above have to follow
// the core enum: 1 gives UPSTREAM_FAILED.
bind::Ref error_kind_member(ErrorKind kind) { return error_kind_type().member(static_cast<long long>(kind)); }

void fill_completed(bind::Module& m) {
    const bind::EnumType& kinds = error_kind_type();
    kinds.add_to(m);

    bind::Class<PyCompletedNode> c("kelvane.pipeline.completed.CompletedNode",
                                   "The completion record of one node of a pipeline run: its output, its error or neither\n"
                                   "(a skipped node).");
    c.gc(visit, clear)
        .readonly<&PyCompletedNode::key>("key")
        .readonly<&PyCompletedNode::error>("error")
        .readonly<&PyCompletedNode::generation_id>("generation_id")
        .readonly<&PyCompletedNode::output>("output")
        .readonly<&PyCompletedNode::error_kind>("error_kind");
    c.finish(m, "CompletedNode");
}

}  // namespace kelvane::python::pipeline
