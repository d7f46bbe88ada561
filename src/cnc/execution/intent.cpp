/*
 * Turns a plan into a chain of node requests closed by one aggregate, and works out which cached
 * results an edit throws away. Keys tie it together: a step reads the key of the step before it,
 * the aggregate reads the step keys, and eviction follows those links from source to reader. An
 * Intent guards its nodes, tokens, cancel flag and last-taken links separately, so each operation
 * copies or moves what it needs out of one lock before going on. Taking the nodes leaves the other
 * state, so a later invalidate still reaches what a run stored. RunOutcome gathers the result or
 * the first failure.
 */
#include "cnc/execution/intent.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/compute.hpp"
#include "cnc/execution/fingerprint.hpp"
#include "cnc/execution/records.hpp"

namespace kelvane::cnc::execution {
namespace {

pipeline::NodeRequest plan_node(pipeline::StageSpec stage, std::string key, std::uint64_t generation_id,
                                const CancelFlag& flag) {
    pipeline::NodeRequest r;
    r.stage = std::move(stage);
    r.key = std::move(key);
    r.callbacks = std::make_unique<FlagCallbacks>(flag);
    r.generation_id = generation_id;
    // With the same token on all plan-built nodes, update sees no changed token between two plans;
    // an edited step that keeps its key is told apart by its content fingerprint instead.
    r.version_token = 0;
    r.cacheable = true;
    return r;
}

}  // namespace

std::vector<pipeline::NodeRequest> create_intent(const plan::Plan& plan, const ops::part::Part& part,
                                                 std::uint64_t generation_id, CancelFlag flag) {
    std::vector<pipeline::NodeRequest> nodes;
    if (plan.steps.empty()) return nodes;
    nodes.reserve(plan.steps.size() + 1);
    const std::uint64_t part_hash = part_fingerprint(part);

    AggregateGroup group;
    group.link_mode = LinkMode::sequential(plan.safe_z);
    // A plan runs one tool: the smallest radius its steps name (entries name none) under-states no cut.
    double radius = 0;
    // Zero doubles as "none found yet": the first usable radius is taken as it is and later ones
    // can only lower it, so none, 1.5, 0.4 ends at 0.4. NaN, infinite and non-positive radii are
    // passed over.
    for (const plan::PlanStep& step : plan.steps)
        if (const std::optional<double> r = step.spec->tool_radius(); r && std::isfinite(*r) && *r > 0)
            radius = radius > 0 ? std::min(radius, *r) : *r;
    group.landing_tool_radius = radius;
    group.inputs.reserve(plan.steps.size());
    std::vector<ContentFingerprint> fingerprints;
    fingerprints.reserve(plan.steps.size());
    std::string previous_key;
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const plan::PlanStep& step = plan.steps[i];
        // The index keeps two steps with the same assembler apart. The generation is left out, so
        // a rebuilt plan looks up the same keys and can reuse steps whose fingerprints still
        // match.
        std::string key = "step:" + std::to_string(i) + ":" + std::string(step.spec->name());
        AssemblerComputeFields f;
        f.part = part.copy_without_image_source();
        f.face_id = step.face_id;
        f.only_own_face = true;  // a step planned for the default face must not run on the part's others
        if (i > 0) f.state_source_keys.push_back(previous_key);
        f.region_plan = step.region;
        f.assembler = step.spec;
        // Reads f.region_plan, so it must follow the assignment above and come before f is moved
        // into the node. The last fingerprint in the list belongs to the step before this one; the
        // first step has none.
        f.content_fingerprint = step_fingerprint(fingerprints.empty() ? std::nullopt
                                                                      : std::optional(fingerprints.back()),
                                                 *step.spec, step.face_id, f.region_plan, part_hash);
        fingerprints.push_back(*f.content_fingerprint);
        group.inputs.push_back({.source_key = key});
        nodes.push_back(plan_node(pipeline::StageSpec(std::in_place_index<0>,
                                                      std::make_unique<AssemblerCompute>(std::move(f))),
                                  key, generation_id, flag));
        // Moved only here, after the aggregate input and the node request have taken their copies.
        previous_key = std::move(key);
    }

    AggregateSpec spec;
    spec.groups.push_back(std::move(group));
    auto aggregate = std::make_unique<OpsAggregate>(std::move(spec), aggregate_fingerprint(fingerprints, plan.safe_z));
    // The steps are index 0 of the stage variant and the aggregate is index 1, which
    // aggregate_lineage relies on to recognise it. Unlike a step key, this one changes with the
    // generation.
    nodes.push_back(plan_node(pipeline::StageSpec(std::in_place_index<1>, std::move(aggregate)),
                              "aggregate:" + std::to_string(generation_id), generation_id, flag));
    return nodes;
}

Tokens extract_tokens(std::span<const pipeline::NodeRequest> nodes) {
    Tokens out;
    out.reserve(nodes.size());
    for (const pipeline::NodeRequest& n : nodes) out.insert_or_assign(n.key, n.version_token);
    return out;
}

Dependents build_dependents(std::span<const pipeline::NodeRequest> nodes) {
    Dependents out;
    for (const pipeline::NodeRequest& n : nodes)
        for (std::string& source : pipeline::stage_ops(n.stage).source_keys()) out[std::move(source)].push_back(n.key);
    return out;
}

// Breadth-first walk in which a key is queued only when it is new to the result, so duplicates and
// cycles end. In a plan of three steps, starting from step 1 gives steps 1 and 2 and the
// aggregate, but not step 0. The queued views point into `keys` and `dependents`, which must stay
// unchanged during the walk.
KeySet propagate(std::span<const std::string> keys, const Dependents& dependents) {
    KeySet out;
    std::deque<std::string_view> queue;
    for (const std::string& k : keys)
        if (out.insert(k).second) queue.push_back(k);
    while (!queue.empty()) {
        auto it = dependents.find(std::string(queue.front()));
        queue.pop_front();
        if (it == dependents.end()) continue;
        for (const std::string& d : it->second)
            if (out.insert(d).second) queue.push_back(d);
    }
    return out;
}

void evict_keys(pipeline::SharedCache& cache, const KeySet& keys) {
    // Held over the whole set, so another holder of this lock finds either none or all of the keys
    // evicted.
    auto held = cache.lock();
    if (held.poisoned()) return;
    for (const std::string& k : keys) {
        held->remove_entry(k);
        held->bump_epoch(k);
    }
}

namespace {

// The lineage of a plan-built aggregate: its source keys, each led by its length.
std::optional<std::string> aggregate_lineage(const pipeline::NodeRequest& n) {
    if (n.stage.index() != 1 || n.key != "aggregate:" + std::to_string(n.generation_id)) return std::nullopt;
    // The generation stays out of the text, so two generations over the same sources compare
    // equal. Sources "step:0:a" and "step:1:b" give "aggregate", then "8:step:0:a" and
    // "8:step:1:b", each after a newline.
    std::string lineage = "aggregate";
    for (const std::string& source : pipeline::stage_ops(n.stage).source_keys())
        lineage.append(1, '\n').append(std::to_string(source.size())).append(1, ':').append(source);
    return lineage;
}

}  // namespace

void release_replaced_aggregates(pipeline::SharedCache& cache, std::span<const pipeline::NodeRequest> nodes) {
    // Collected before the cache is locked, to keep that lock short. The views point at keys
    // inside `nodes`.
    std::vector<std::pair<std::string, std::string_view>> found;
    for (const pipeline::NodeRequest& n : nodes)
        if (std::optional<std::string> lineage = aggregate_lineage(n)) found.emplace_back(std::move(*lineage), n.key);
    if (found.empty()) return;
    auto held = cache.lock();
    if (held.poisoned()) return;
    for (const auto& [lineage, key] : found) held->supersede(lineage, key);
}

namespace {

KelvaneError poisoned() { return KelvaneError::internal_error("intent lock poisoned"); }

}  // namespace

Intent::Intent(NodeList nodes, CancelFlag flag)
    : last_tokens_(std::make_shared<pipeline::Guarded<Tokens>>(extract_tokens(nodes))),
      cancel_flag_(std::make_shared<pipeline::Guarded<CancelFlag>>(std::move(flag))),
      taken_dependents_(std::make_shared<pipeline::Guarded<Dependents>>()) {
    // Assigned in the body because nodes_ is declared first: in the initializer list it would move
    // `nodes` away before extract_tokens reads them.
    nodes_ = std::make_shared<pipeline::Guarded<NodeList>>(std::move(nodes));
}

Result<NodeList> Intent::take_nodes() const {
    NodeList taken;
    Dependents dependents;
    {
        auto held = nodes_->lock();
        if (held.poisoned()) return std::unexpected(poisoned());
        taken = std::exchange(*held, NodeList());
        dependents = build_dependents(taken);
    }
    // An empty take keeps the links of the earlier one, which invalidate still needs to find what
    // that run stored.
    if (!taken.empty()) {
        auto held = taken_dependents_->lock();
        if (held.poisoned()) return std::unexpected(poisoned());
        *held = std::move(dependents);
    }
    return taken;
}

Result<NodeList> Intent::take_nodes_to_run() const {
    Result<NodeList> taken = take_nodes();
    // An intent counts as run once a run has taken some nodes from it.
    if (taken && !taken->empty()) ran_->store(true);
    return taken;
}

Status Intent::update(const Intent& rebuilt, pipeline::SharedCache& cache) const {
    // The plain take, so that handing nodes over does not mark `rebuilt` as run. The list is out
    // of its lock before this intent's own is taken, which also lets an intent be updated from
    // itself.
    Result<NodeList> moved = rebuilt.take_nodes();
    if (!moved) return std::unexpected(std::move(moved.error()));
    Tokens tokens = extract_tokens(*moved);
    const Dependents dependents = build_dependents(*moved);
    std::vector<std::string> changed, removed;
    {
        auto last = last_tokens_->lock();
        if (last.poisoned()) return std::unexpected(poisoned());
        // Old tokens a=1, b=1 against new a=2, c=1 put a in `changed` and b in `removed`, while c
        // is in neither. A plan rebuilt under a new generation id lists its former aggregate key
        // as removed.
        for (const auto& [key, token] : *last) {
            auto it = tokens.find(key);
            if (it == tokens.end()) removed.push_back(key);
            else if (it->second != token) changed.push_back(key);
        }
    }
    evict_keys(cache, propagate(changed, dependents));
    evict_keys(cache, propagate(removed, dependents));

    // The rebuilt intent's guard, then this one's; from itself the guard would be taken twice.
    if (rebuilt.cancel_flag_ != cancel_flag_) {
        auto theirs = rebuilt.cancel_flag_->lock();
        if (theirs.poisoned()) return std::unexpected(poisoned());
        CancelFlag flag = *theirs;
        auto mine = cancel_flag_->lock();
        if (mine.poisoned()) return std::unexpected(poisoned());
        *mine = std::move(flag);
    }
    {
        auto last = last_tokens_->lock();
        if (last.poisoned()) return std::unexpected(poisoned());
        *last = std::move(tokens);
    }
    // Declared outside the locked block so that the replaced nodes are destroyed after the lock is
    // released.
    NodeList old;
    {
        auto held = nodes_->lock();
        if (held.poisoned()) return std::unexpected(poisoned());
        old = std::exchange(*held, std::move(*moved));
    }
    return {};
}

Status Intent::invalidate(std::span<const std::string> keys, pipeline::SharedCache& cache) const {
    Dependents dependents;
    {
        auto held = nodes_->lock();
        if (held.poisoned()) return std::unexpected(poisoned());
        dependents = build_dependents(*held);
    }
    {
        auto held = taken_dependents_->lock();
        if (held.poisoned()) return std::unexpected(poisoned());
        for (const auto& [source, readers] : *held) {
            // Creates the entry when only the taken nodes read this source. A reader listed twice
            // does no harm, since propagate collects keys in a set.
            std::vector<std::string>& all = dependents[source];
            all.insert(all.end(), readers.begin(), readers.end());
        }
    }
    evict_keys(cache, propagate(keys, dependents));
    return {};
}

Status Intent::cancel() const {
    auto held = cancel_flag_->lock();
    if (held.poisoned()) return std::unexpected(poisoned());
    // Without a flag this succeeds and does nothing. Nodes hold their own pointer to the flag they
    // were built with, so after an update this reaches the nodes built against the adopted flag.
    if (*held) (*held)->store(true);
    return {};
}

Result<std::size_t> Intent::node_count() const {
    auto held = nodes_->lock();
    if (held.poisoned()) return std::unexpected(poisoned());
    return held->size();
}

// Unlike node_count, this does not fall to zero when the nodes are taken, because only update
// replaces the tokens.
Result<std::size_t> Intent::tracked_count() const {
    auto held = last_tokens_->lock();
    if (held.poisoned()) return std::unexpected(poisoned());
    return held->size();
}

void RunOutcome::observe(const pipeline::CompletedNode& record) {
    if (record.error) {
        std::lock_guard lock(mutex_);
        // Later failures are ignored, so the message names the first one recorded.
        if (!first_failure_) first_failure_.emplace(record.key, record.error->display());
    }
    if (!record.output) return;
    const auto* out = record.output->get<AggregateOutput>();
    if (!out) return;
    // Built before the mutex is taken, so other workers wait only for the move.
    ops::Ops ops = ops::Ops::sharing(out->ops);
    std::lock_guard lock(mutex_);
    ops_ = std::move(ops);
}

std::optional<ops::Ops> RunOutcome::take_ops() {
    std::lock_guard lock(mutex_);
    // The exchange leaves an empty optional, so a second call returns nothing; a plain move would
    // leave a moved-from value that still counts as present.
    return std::exchange(ops_, std::nullopt);
}

std::string RunOutcome::missing_output_message(std::size_t node_count, bool ran_before) const {
    std::string text = "pipeline produced no aggregate output: ";
    std::lock_guard lock(mutex_);
    // An empty run is reported before any failure, and the failure before the general text.
    if (node_count == 0) return text + (ran_before ? "the intent has no nodes (already run?)" : "the intent has no nodes");
    if (!first_failure_) return text + "no node delivered one and none failed";
    return text + "node '" + first_failure_->first + "' failed: " + first_failure_->second;
}

}  // namespace kelvane::cnc::execution
