#pragma once
// The runner: one set of node requests executed as a dependency tree, every outcome reported through
// completion records.
//
// Requests that share a key run once (the first of them); every one gets its own record.  A node starts
// once all its kept sources (those naming nodes of this run) have finished; the nodes of one run go one
// at a time on the calling thread, in the order they became ready, and parallelism comes from inside
// the stages (on the worker pool).  A dependent runs only when every kept source delivered an output or
// was skipped; if any failed, it gets UpstreamFailed once its last source has finished, whatever the
// order.  Nodes that never become ready (cycles, self-dependencies) get Other "unsatisfiable
// dependency" after the rest.  A node one of whose kept sources ran its stage in this run (rather than
// being restored or skipped) never restores its cached result and is never skipped: the entry was made
// from what that source gave before.
//
// A run never fails for a node: it returns whether some node finished with Cancelled.  An exception
// inside a job (a stage that throws, memory exhausted) ends the run with an internal error once every
// job has finished; no exception leaves a node job.
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "pipeline/cache.hpp"
#include "pipeline/completed.hpp"
#include "pipeline/request.hpp"

namespace kelvane::pipeline {

// Called on the thread that called execute_stages, with no runtime lock held.
using OnCompleted = std::function<void(CompletedNode)>;
// (fraction of the run, at most 1, not limited below; text).  Text: key, tab and the node's message for
// a progress report; tab and key for a finished node; empty for the final report.  Empty: not called.
using OnBatchProgress = std::function<void(double fraction, std::string_view message)>;

// `cache` is the pipeline's guarded cache (null: a new one of the default budget, for this run only).
Result<bool> execute_stages(std::vector<NodeRequest> requests, const OnCompleted& on_completed,
                            const OnBatchProgress& on_batch_progress, std::shared_ptr<SharedCache> cache);

}  // namespace kelvane::pipeline
