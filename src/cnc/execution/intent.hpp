#pragma once
// Intents: a plan turned into node requests (one compute node per step, chained through the cleared
// area, and one aggregate that links them at the plan's safe height), and the bookkeeping that decides
// what an edit evicts from a result cache: the version token of each key, who consumes which key, the
// closure of a set of keys over those consumers, and the eviction itself; the Intent that holds a job's
// nodes and runs that bookkeeping when the job is rebuilt, invalidated or cancelled.
//
//   std::vector<pipeline::NodeRequest> nodes = create_intent(plan, part, 7, flag);
//   KeySet stale = propagate(changed, build_dependents(nodes));
//   evict_keys(*pipeline.cache(), stale);
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "cnc/plan/plan.hpp"
#include "lib/error.hpp"
#include "ops/container/ops.hpp"
#include "ops/part/part.hpp"
#include "pipeline/cache.hpp"
#include "pipeline/callbacks.hpp"
#include "pipeline/completed.hpp"
#include "pipeline/guarded.hpp"
#include "pipeline/request.hpp"

namespace kelvane::cnc::execution {

// Shared with every node built against it; only ever set.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

// The callbacks of a plan-built node: report nothing, drop every chunk, and answer the cancel flag (never
// cancelled without one).
class FlagCallbacks final : public pipeline::Callbacks {
public:
    explicit FlagCallbacks(CancelFlag flag) : flag_(std::move(flag)) {}
    void report_progress(double, std::string_view) override {}
    bool is_cancelled() override { return flag_ && flag_->load(); }
    void emit_chunk(pipeline::OwnedValue) override {}

private:
    CancelFlag flag_;
};

// The node requests of a plan: "step:{i}:{name}" per step in plan order, each on its own copy of the part
// (no image source) and seeded from the step before it, then "aggregate:{generation_id}" joining them in
// one sequential group at the plan's safe_z.  Every node carries its content fingerprint, token 0 and
// FlagCallbacks over `flag`.  Nothing for a plan without steps.
std::vector<pipeline::NodeRequest> create_intent(const plan::Plan& plan, const ops::part::Part& part,
                                                 std::uint64_t generation_id, CancelFlag flag = nullptr);

using Tokens = std::unordered_map<std::string, std::uint64_t>;
using Dependents = std::unordered_map<std::string, std::vector<std::string>>;
using KeySet = std::unordered_set<std::string>;

// Each node's key to its version token; of nodes sharing a key, the later one's.
Tokens extract_tokens(std::span<const pipeline::NodeRequest> nodes);
// Source key to the keys of the nodes that read it, in node order (a node listing a source twice appears
// twice).
Dependents build_dependents(std::span<const pipeline::NodeRequest> nodes);
// The given keys (whether or not a node has them) and everything that depends on them, transitively.
KeySet propagate(std::span<const std::string> keys, const Dependents& dependents);
// Removes each key's entry, then bumps its epoch; with a poisoned cache lock nothing is evicted.
void evict_keys(pipeline::SharedCache& cache, const KeySet& keys);

// Releases the aggregate entries that the plan-built aggregates among `nodes` replace: an aggregate keyed
// "aggregate:{generation_id}" stands for the same job as an earlier generation's over the same source
// keys, whose entry no later run reads.  Nothing changes with a poisoned cache lock.
void release_replaced_aggregates(pipeline::SharedCache& cache, std::span<const pipeline::NodeRequest> nodes);

using NodeList = std::vector<pipeline::NodeRequest>;

// An executable job: its node requests, the version token each node key had when the job was last built
// or updated, and the cancel flag its nodes answer; each behind its own lock, and no two of those locks
// held together except in `update`.  An Intent is a handle: copies share the three members, and the
// operations change what they guard, never the handle.  A holder of one of the locks that ended with an
// internal error leaves the intent unusable: every later operation fails with "intent lock poisoned".
// `a.update(b)` and `b.update(a)` take the two flag guards in opposite orders, so they must not run at
// the same time (the binding runs every update under the interpreter lock).
//
//   Intent job(create_intent(plan, part, 7, flag), flag);
//   job.update(Intent(create_intent(edited, part, 8, flag2), flag2), cache);  // evicts what the edit touched
//   NodeList nodes = *job.take_nodes();
class Intent {
public:
    // Tracks the tokens of `nodes`.
    Intent(NodeList nodes, CancelFlag flag);

    // The nodes, moved out: the intent is left with none and keeps its tokens and, for invalidate, who
    // consumed which key among the nodes taken.
    Result<NodeList> take_nodes() const;
    // The same for a run, which the intent then remembers (ran()).
    Result<NodeList> take_nodes_to_run() const;
    // Whether a run took the intent's nodes.
    bool ran() const { return ran_->load(); }
    // Adopts the nodes of `rebuilt`, which is left with none.  The keys whose token changed, then the keys
    // that disappeared, are evicted from `cache` with everything that depends on them among the new nodes;
    // keys only the new nodes have are not.  Both intents then share `rebuilt`'s flag (an intent updated
    // from itself keeps its own), and the new tokens are tracked.
    Status update(const Intent& rebuilt, pipeline::SharedCache& cache) const;
    // Evicts the given keys (whether or not a node has them) and everything that depends on them among the
    // current nodes and among the nodes last taken (a run empties the intent, and the cache holds what
    // that run stored); the nodes and tokens stay.
    Status invalidate(std::span<const std::string> keys, pipeline::SharedCache& cache) const;
    // Sets the shared flag: every node built against it is cancelled when it next polls.
    Status cancel() const;

    Result<std::size_t> node_count() const;
    // The number of tracked keys.
    Result<std::size_t> tracked_count() const;

private:
    std::shared_ptr<pipeline::Guarded<NodeList>> nodes_;
    std::shared_ptr<pipeline::Guarded<Tokens>> last_tokens_;
    std::shared_ptr<pipeline::Guarded<CancelFlag>> cancel_flag_;
    std::shared_ptr<pipeline::Guarded<Dependents>> taken_dependents_;  // of the nodes last taken
    std::shared_ptr<std::atomic<bool>> ran_ = std::make_shared<std::atomic<bool>>(false);
};

// What the completion records of one intent run leave: the ops of the last aggregate output to complete
// and the first failure, which names the cause when there is no aggregate output.  Records may come from
// several workers at once.
class RunOutcome {
public:
    void observe(const pipeline::CompletedNode& record);
    std::optional<ops::Ops> take_ops();
    // "pipeline produced no aggregate output: " and the cause: the first failed node's key and error, "the
    // intent has no nodes (already run?)" for a run of no nodes of an intent that ran before, "the intent has
    // no nodes" for one that never had any, or that no node delivered one.
    std::string missing_output_message(std::size_t node_count, bool ran_before = true) const;

private:
    mutable std::mutex mutex_;
    std::optional<ops::Ops> ops_;
    std::optional<std::pair<std::string, std::string>> first_failure_;  // key, error text
};

}  // namespace kelvane::cnc::execution
