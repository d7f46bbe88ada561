#pragma once
// kelvane.pipeline.request.NodeRequest: what the host passed for one node, held unconverted.  The CNC
// layer's converter reads the fields and builds the core request.
#include <cstdint>
#include <string>

#include "python/bind/bind.hpp"

namespace kelvane::python::pipeline {

struct PyNodeRequest {
    std::string key;
    bind::Ref stage;  // a StageSpec or a CNC stage record
    std::uint64_t generation_id = 0;
    std::uint64_t version_token = 0;
    bind::Ref on_progress, on_cancelled, on_chunk;  // null when absent
    bool cacheable = true;
};

bool is_node_request(PyObject* o);
// The fields of a NodeRequest instance (immutable: read without a borrow).
const PyNodeRequest& node_request_fields(PyObject* request);

// An argument that must be a NodeRequest instance; gives the instance held.
struct NodeRequestArg {};

// Argument i as a callable (held), or null for None or absent when `none_allowed`; anything else raises
// TypeError "argument 'NAME': 'T' object is not callable".
bind::Ref callable_arg(const bind::Call& a, std::size_t i, bool none_allowed);

// A non-negative integer below 2**64: "argument 'NAME': …" for OverflowError too, as for TypeError.
std::uint64_t get_u64(const bind::Call& a, std::size_t i);

}  // namespace kelvane::python::pipeline

template <>
struct kelvane::python::bind::Converter<kelvane::python::pipeline::NodeRequestArg> {
    using value_type = Ref;
    static Ref convert(PyObject* o) {
        if (!kelvane::python::pipeline::is_node_request(o)) raise_not_instance(o, "NodeRequest");
        return Ref::borrow(o);
    }
};
