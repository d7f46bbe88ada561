#pragma once
// kelvane.pipeline.completed: the completion record handed to on_completed and its ErrorKind.  The
// CNC layer's converter builds the records from the core ones.
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/completed.hpp"
#include "python/bind/bind.hpp"

namespace kelvane::python::pipeline {

struct PyCompletedNode {
    std::string key;
    std::optional<std::string> error;  // the display text of the core error
    std::uint64_t generation_id = 0;
    bind::Ref output;      // null: None
    bind::Ref error_kind;  // an ErrorKind member, or null: None
};

// A new CompletedNode from its five fields (the class has no Python constructor).
bind::Ref make_completed_node(std::string key, std::optional<std::string> error, std::uint64_t generation_id,
                              bind::Ref output, std::optional<::kelvane::pipeline::ErrorKind> error_kind);
// The ErrorKind member (one object per kind, the class attribute itself).
bind::Ref error_kind_member(::kelvane::pipeline::ErrorKind kind);
inline bind::Ref error_kind_member(const ::kelvane::pipeline::PipelineError& e) { return error_kind_member(e.kind()); }

}  // namespace kelvane::python::pipeline
