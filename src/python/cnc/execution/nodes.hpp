#pragma once
// The bridge between Python node requests and the CNC execution nodes: conversion of NodeRequest
// objects into core requests, of core completion records into Python CompletedNode objects, and the
// execute hook that runs hand-built node lists.  Everything here needs the interpreter lock.
#include <functional>
#include <vector>

#include "pipeline/cache.hpp"
#include "pipeline/completed.hpp"
#include "pipeline/request.hpp"
#include "python/bind/bind.hpp"
#include "python/pipeline/callbacks.hpp"

namespace kelvane::python::cnc::execution {

using ::kelvane::python::pipeline::CancelFlag;

// One NodeRequest into a core request against `cancel_flag`.  Raises TypeError for a stage, part,
// params, assembler or spec of the wrong class; a failed conversion leaves a Compute stage's Part as
// it was, a successful one moves its workpiece into the node.
::kelvane::pipeline::NodeRequest convert_node_request(PyObject* request, const CancelFlag& cancel_flag);

// A list in order; when one fails, the workpieces earlier Compute requests took go back into their
// Part objects (in reverse order) before the error is raised, so every Part holds what it held before.
std::vector<::kelvane::pipeline::NodeRequest> convert_node_requests(const std::vector<bind::Ref>& requests,
                                                                     const CancelFlag& cancel_flag);

// A Python CompletedNode of a core record: the output by its type (AssemblyOutput, AggregateOutput,
// EncodeOutput, MaterialState, else None), the error's display text and its ErrorKind.
bind::Ref completed_node_from_core(::kelvane::pipeline::CompletedNode record);

// Runs converted requests with the interpreter lock released, on `cache` (null: a pipeline of 256 MiB for
// this run only).  Each completion record goes to `observe` on its worker, without the interpreter lock,
// then to `on_completed` (when given) under it; `on_batch_progress` (when given) gets every progress
// report.  What the callables raise is dropped.  A Ctrl-C during the run (a KeyboardInterrupt from a
// signal handler or a callable) cancels every node and is raised once the run is over.  True when some
// node was cancelled.
bool run_requests(std::vector<::kelvane::pipeline::NodeRequest> requests, bind::Ref on_completed,
                  bind::Ref on_batch_progress, std::shared_ptr<::kelvane::pipeline::SharedCache> cache,
                  std::function<void(const ::kelvane::pipeline::CompletedNode&)> observe = {});

// The hook kelvane.pipeline.execute calls (converts with the lock held, runs with it released).
void execute_hook(std::vector<bind::Ref> nodes, bind::Ref on_completed, bind::Ref on_batch_progress,
                  std::shared_ptr<::kelvane::pipeline::SharedCache> cache);

}  // namespace kelvane::python::cnc::execution
