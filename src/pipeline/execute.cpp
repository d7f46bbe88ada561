#include "pipeline/execute.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

#include <oneapi/tbb/task_arena.h>

#include "pipeline/guarded.hpp"
#include "pipeline/heap_trim.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline/stage_cache.hpp"

namespace kelvane::pipeline {
namespace {

// Nodes are numbered in the order their keys first appear.
using NodeId = std::size_t;

struct SourceCount {
    std::size_t remaining = 0;
    // Some kept source finished without an output and without being skipped.
    bool source_failed = false;
    // Some kept source ran its stage in this run (not restored, not skipped): the node's cache entry may
    // stand for other inputs.
    bool source_recomputed = false;
};

struct ProgressTable {
    std::unordered_map<NodeId, double> fractions;  // latest report of each unfinished node
    std::size_t completed = 0;
};

// A per-run lock left by a job that ended with an internal error.
struct RunStatePoisoned : std::runtime_error {
    RunStatePoisoned() : std::runtime_error("pipeline run state poisoned by an earlier failure") {}
};

template <class L>
void check(const L& lock) {
    if (lock.poisoned()) throw RunStatePoisoned();
}

// For each node, the nodes that name it among their kept sources (once per naming), stored flat.
class Dependents {
public:
    std::span<const NodeId> operator[](NodeId id) const {
        return {flat_.data() + offsets_[id], offsets_[id + 1] - offsets_[id]};
    }
    // From each node's kept sources, flat in node order (`sources` of node i at [starts[i], starts[i+1])).
    void build(std::size_t nodes, const std::vector<NodeId>& sources, const std::vector<std::size_t>& starts) {
        offsets_.assign(nodes + 1, 0);
        for (NodeId s : sources) ++offsets_[s + 1];
        for (std::size_t i = 0; i < nodes; ++i) offsets_[i + 1] += offsets_[i];
        flat_.resize(sources.size());
        std::vector<std::size_t> next(offsets_.begin(), offsets_.end() - 1);
        for (NodeId id = 0; id < nodes; ++id)
            for (std::size_t k = starts[id]; k < starts[id + 1]; ++k) flat_[next[sources[k]]++] = id;
    }

private:
    std::vector<std::size_t> offsets_;
    std::vector<NodeId> flat_;
};

// Node key → id while the graph is built: open addressing over the run's key list.
class KeyIndex {
public:
    KeyIndex(const std::vector<std::string_view>& keys, std::size_t expected) : keys_(keys) {
        std::size_t n = 16;
        while (n < 2 * expected) n *= 2;
        slots_.assign(n, Slot{0, k_empty});
    }
    // The id of `key`, or k_empty.
    NodeId find(std::string_view key) const {
        const std::size_t h = std::hash<std::string_view>{}(key);
        for (std::size_t i = h & mask();; i = (i + 1) & mask()) {
            const Slot& s = slots_[i];
            if (s.id == k_empty) return k_empty;
            if (s.hash == h && keys_[s.id] == key) return s.id;
        }
    }
    // Records keys_[id] (not yet present).
    void add(NodeId id) {
        const std::size_t h = std::hash<std::string_view>{}(keys_[id]);
        std::size_t i = h & mask();
        while (slots_[i].id != k_empty) i = (i + 1) & mask();
        slots_[i] = Slot{h, id};
    }
    static constexpr NodeId k_empty = static_cast<NodeId>(-1);

private:
    struct Slot {
        std::size_t hash;
        NodeId id;
    };
    std::size_t mask() const { return slots_.size() - 1; }
    const std::vector<std::string_view>& keys_;
    std::vector<Slot> slots_;
};

// What a job takes of its node's request; the key stays in place for everyone's reading.
struct Taken {
    StageSpec stage;
    std::unique_ptr<Callbacks> callbacks;
    std::uint64_t generation_id;
    std::uint64_t version_token;
    bool cacheable;
};

struct SharedState {
    // Every request of the run, in list order; never resized once the run starts.
    std::vector<NodeRequest> requests;
    std::vector<std::size_t> request_of;  // node → its request (the first with its key)
    std::vector<std::string_view> keys;   // node → key, viewing requests[request_of[node]].key
    Dependents dependents;
    std::vector<std::vector<std::uint64_t>> duplicates;
    std::shared_ptr<SharedCache> cache;
    const OnCompleted& on_completed;
    Guarded<std::vector<std::uint8_t>> pending;  // node → its request not yet taken
    Guarded<std::vector<SourceCount>> remaining_sources;
    Guarded<Outputs> outputs;
    Guarded<ProgressTable> progress;
    const OnBatchProgress& on_batch_progress;
    std::size_t total = 0;
    std::atomic<bool> cancelled{false};

    std::mutex failure_mutex;
    // The first internal error of a job; a job that only met a lock poisoned by another one's failure
    // gives way to that failure's own text.
    std::optional<std::string> failure;
    bool failure_is_cause = false;

    SharedState(std::shared_ptr<SharedCache> c, const OnCompleted& done, const OnBatchProgress& batch)
        : cache(std::move(c)), on_completed(done), on_batch_progress(batch) {}

    void fail(std::string text, bool cause) {
        std::lock_guard<std::mutex> held(failure_mutex);
        if (failure && (failure_is_cause || !cause)) return;
        failure = std::move(text);
        failure_is_cause = cause;
    }
};

void emit_batch_progress(SharedState& sh, std::string_view key, std::string_view message) {
    if (!sh.on_batch_progress) return;
    double s = 0.0;
    std::size_t c = 0;
    {
        auto p = sh.progress.lock();
        check(p);
        for (const auto& [id, f] : p->fractions) s += f;
        c = p->completed;
    }
    const double fraction =
        sh.total != 0 ? std::min((s + static_cast<double>(c)) / static_cast<double>(sh.total), 1.0) : 0.0;
    std::string text;
    if (!key.empty() && !message.empty()) {
        text.reserve(key.size() + 1 + message.size());
        text.append(key).append(1, '\t').append(message);
    } else if (!key.empty()) {
        text = key;
    } else if (!message.empty()) {
        text.append(1, '\t').append(message);
    }
    sh.on_batch_progress(fraction, text);
}

// The callbacks a stage sees: the request's own, with every progress report also fed into the run's.
class ProgressWrapper final : public Callbacks {
public:
    ProgressWrapper(NodeId id, std::unique_ptr<Callbacks> inner, SharedState& shared)
        : id_(id), inner_(std::move(inner)), shared_(shared) {}

    void report_progress(double fraction, std::string_view message) override {
        if (inner_) inner_->report_progress(fraction, message);
        {
            auto p = shared_.progress.lock();
            check(p);
            p->fractions.insert_or_assign(id_, fraction);
        }
        emit_batch_progress(shared_, shared_.keys[id_], message);
    }
    bool is_cancelled() override { return inner_ && inner_->is_cancelled(); }
    void emit_chunk(OwnedValue payload) override {
        if (inner_) inner_->emit_chunk(std::move(payload));
    }

private:
    NodeId id_;
    std::unique_ptr<Callbacks> inner_;
    SharedState& shared_;
};

// One record for the request's own generation, then one for each later request of the same key.
template <class Make>
void deliver(SharedState& sh, NodeId id, std::uint64_t generation, const Make& make) {
    auto send = [&](std::uint64_t gen) {
        CompletedNode record = make();
        record.key = std::string(sh.keys[id]);
        record.generation_id = gen;
        sh.on_completed(std::move(record));
    };
    send(generation);
    for (std::uint64_t gen : sh.duplicates[id]) send(gen);
}

void deliver_error(SharedState& sh, NodeId id, std::uint64_t generation, const PipelineError& error) {
    deliver(sh, id, generation, [&] { return CompletedNode{.error = error}; });
}

void count_finished(SharedState& sh, NodeId id) {
    {
        auto p = sh.progress.lock();
        check(p);
        p->fractions.erase(id);
        ++p->completed;
    }
    emit_batch_progress(sh, {}, sh.keys[id]);
}

struct Ready {
    NodeId id;
    bool source_failed;
};

// Lowers the counts of id's dependents; `failed` marks them as having a failed source, `recomputed` as
// having a source that ran its stage.
std::vector<Ready> lower_counts(SharedState& sh, NodeId id, bool failed, bool recomputed = false) {
    std::vector<Ready> ready;
    auto counts = sh.remaining_sources.lock();
    check(counts);
    for (NodeId d : sh.dependents[id]) {
        SourceCount& c = (*counts)[d];
        if (failed) c.source_failed = true;
        if (recomputed) c.source_recomputed = true;
        bool now_ready = c.remaining == 0;
        if (!now_ready) now_ready = --c.remaining == 0;
        if (now_ready) ready.push_back({d, c.source_failed});
    }
    return ready;
}

std::optional<Taken> take_pending(SharedState& sh, NodeId id) {
    {
        auto p = sh.pending.lock();
        check(p);
        if (!(*p)[id]) return std::nullopt;
        (*p)[id] = 0;
    }
    NodeRequest& r = sh.requests[sh.request_of[id]];
    return Taken{std::move(r.stage), std::move(r.callbacks), r.generation_id, r.version_token, r.cacheable};
}

// Fails `ids` and, depth first, every dependent that becomes ready through them.  Iterative, so a long
// chain below a failure cannot exhaust a worker's stack.
void propagate_failure(SharedState& sh, std::vector<NodeId> ids, const PipelineError& error) {
    std::vector<std::pair<std::vector<NodeId>, std::size_t>> stack;
    stack.emplace_back(std::move(ids), 0);
    while (!stack.empty()) {
        auto& [list, next] = stack.back();
        if (next == list.size()) {
            stack.pop_back();
            continue;
        }
        const NodeId k = list[next++];
        std::optional<Taken> request = take_pending(sh, k);
        if (!request) continue;
        deliver_error(sh, k, request->generation_id, error);
        count_finished(sh, k);
        std::vector<Ready> ready = lower_counts(sh, k, true);
        request.reset();
        std::vector<NodeId> below;
        below.reserve(ready.size());
        for (const Ready& r : ready) below.push_back(r.id);
        if (!below.empty()) stack.emplace_back(std::move(below), 0);
    }
}

void deliver_synthetic_completion(SharedState& sh, NodeId id, const PipelineError& error) {
    std::uint64_t generation = 0;
    {
        auto p = sh.pending.lock();
        check(p);
        if ((*p)[id]) generation = sh.requests[sh.request_of[id]].generation_id;
    }
    deliver_error(sh, id, generation, error);
}

std::uint64_t read_epoch(SharedCache& cache, std::string_view key) {
    auto held = cache.lock();
    return held.poisoned() ? 0 : held->epoch(key);
}

// A non-cacheable node whose fingerprint matches its version token is skipped when every dependent
// still has its cache entry under its own version token (touched on the way); those entries are then
// pinned for the rest of the run.
bool fingerprint_skip(SharedState& sh, NodeId id, std::uint64_t version_token) {
    auto held = sh.cache->lock();
    if (held.poisoned()) return false;
    const std::optional<std::uint64_t> fp = held->fingerprint(sh.keys[id]);
    if (!fp || *fp != version_token) return false;
    for (NodeId d : sh.dependents[id])
        if (!held->touch(CacheKey{std::string(sh.keys[d])}, sh.requests[sh.request_of[d]].version_token)) return false;
    for (NodeId d : sh.dependents[id]) held->pin(sh.keys[d]);
    return true;
}

// The nodes whose sources have all finished, in the order they became ready.
using ReadyQueue = std::deque<NodeId>;

void run_node(SharedState& sh, ReadyQueue& queue, NodeId id) {
    std::optional<Taken> request = take_pending(sh, id);
    if (!request) return;  // another path took it
    const std::string_view key = sh.keys[id];
    const std::uint64_t epoch_start = read_epoch(*sh.cache, key);
    // A node one of whose sources ran in this run neither restores its entry nor is skipped: what it
    // stored was made from what that source gave before.
    bool source_recomputed = false;
    {
        auto counts = sh.remaining_sources.lock();
        check(counts);
        source_recomputed = (*counts)[id].source_recomputed;
    }
    const bool skipped =
        !request->cacheable && !source_recomputed && fingerprint_skip(sh, id, request->version_token);
    ProgressWrapper wrapper(id, std::move(request->callbacks), sh);
    const std::uint64_t generation = request->generation_id;
    bool succeeded = skipped, ran = false;
    if (skipped) {
        deliver(sh, id, generation, [] { return CompletedNode{}; });
    } else {
        // The output is published under the same hold of the outputs lock as its dispatch (the epoch at
        // end and the fingerprint are read and written inside it, cache lock after outputs lock).
        StageResult result;
        SharedValue output;
        bool superseded = false, published = false;
        {
            auto outputs = sh.outputs.lock();
            check(outputs);
            StageCacheOf stage(stage_ops(request->stage));
            // A thread waiting inside the stage's own parallel work picks up only that work, never
            // another run's (which could wait on locks of its own, or on this run).
            result = tbb::this_task_arena::isolate([&] {
                return dispatch_cached(stage, wrapper, *sh.cache, key, *outputs, request->cacheable,
                                       request->version_token, epoch_start, !source_recomputed, &ran);
            });
            {
                auto held = sh.cache->lock();
                superseded = (held.poisoned() ? 0 : held->epoch(key)) != epoch_start;
                if (!superseded && result && !request->cacheable && !held.poisoned())
                    held->set_fingerprint(key, request->version_token);
            }
            if (!superseded && result) {
                output = SharedValue(std::move(*result));
                outputs->insert_or_assign(std::string(key), output);
                published = true;
            }
        }
        if (superseded) {
            result = StageResult();
            deliver_error(sh, id, generation, PipelineError::other("superseded"));
        } else if (published) {
            deliver(sh, id, generation, [&] { return CompletedNode{.output = output}; });
            succeeded = true;
        } else {
            if (result.error().kind() == ErrorKind::Cancelled) sh.cancelled.store(true, std::memory_order_relaxed);
            deliver_error(sh, id, generation, result.error());
        }
    }
    count_finished(sh, id);
    std::vector<Ready> ready = lower_counts(sh, id, !succeeded, succeeded && ran);
    if (succeeded) {
        for (const Ready& r : ready) {
            if (r.source_failed) propagate_failure(sh, {r.id}, PipelineError::upstream_failed());
            else queue.push_back(r.id);
        }
    } else if (!ready.empty()) {
        std::vector<NodeId> ids;
        ids.reserve(ready.size());
        for (const Ready& r : ready) ids.push_back(r.id);
        propagate_failure(sh, std::move(ids), PipelineError::upstream_failed());
    }
}

void node_job(SharedState& sh, ReadyQueue& queue, NodeId id) noexcept {
    try {
        run_node(sh, queue, id);
    } catch (const RunStatePoisoned& e) {
        sh.fail(e.what(), false);
    } catch (const std::exception& e) {
        sh.fail(e.what(), true);
    } catch (...) {
        sh.fail("unknown exception in a pipeline job", true);
    }
}

Result<bool> run(std::vector<NodeRequest>& requests, const OnCompleted& on_completed,
                 const OnBatchProgress& on_batch_progress, std::shared_ptr<SharedCache> cache) {
    const std::size_t resident_at_start = resident_bytes();
    {
        auto held = cache->lock();
        if (!held.poisoned()) held->clear_pins();
    }
    auto shared = std::make_shared<SharedState>(std::move(cache), on_completed, on_batch_progress);
    SharedState& sh = *shared;

    // Group by key: the first request of a key is its node, later ones only add their generation and
    // are released at once.
    sh.requests = std::move(requests);
    sh.keys.reserve(sh.requests.size());
    KeyIndex ids(sh.keys, sh.requests.size());
    for (std::size_t i = 0; i < sh.requests.size(); ++i) {
        NodeRequest& r = sh.requests[i];
        if (std::visit([](const auto& p) { return p == nullptr; }, r.stage))
            return fail(KelvaneError::internal_error("node request without a stage: " + r.key));
        if (const NodeId seen = ids.find(r.key); seen != KeyIndex::k_empty) {
            sh.duplicates[seen].push_back(r.generation_id);
            r.stage = StageSpec{};
            r.callbacks.reset();
            continue;
        }
        const NodeId id = sh.keys.size();
        sh.keys.push_back(r.key);
        sh.request_of.push_back(i);
        ids.add(id);
        sh.duplicates.emplace_back();
    }
    sh.total = sh.keys.size();

    // Kept sources are those naming nodes of this run, each counted as often as it is listed.
    std::vector<SourceCount> counts(sh.total);
    std::vector<NodeId> sources;
    std::vector<std::size_t> starts(sh.total + 1, 0);
    for (NodeId id = 0; id < sh.total; ++id) {
        for (const std::string& source : stage_ops(sh.requests[sh.request_of[id]].stage).source_keys()) {
            const NodeId s = ids.find(source);
            if (s == KeyIndex::k_empty) continue;
            sources.push_back(s);
            ++counts[id].remaining;
        }
        starts[id + 1] = sources.size();
    }
    sh.dependents.build(sh.total, sources, starts);
    ReadyQueue ready;
    for (NodeId id = 0; id < sh.total; ++id)
        if (counts[id].remaining == 0) ready.push_back(id);
    sh.outputs.lock()->reserve(sh.total);
    sh.pending.lock()->assign(sh.total, 1);
    *sh.remaining_sources.lock() = std::move(counts);

    // The node jobs run one after another on the calling thread.  Their dispatches hold the outputs
    // lock, so no two ever overlapped; jobs spread over the pool only contended for the run's locks and
    // for the host's (a Python host's interpreter lock, taken from a new thread state on every worker
    // for every record), costing more than whole trivial nodes.  The stages' own parallel work still
    // runs on the pool.
    while (!ready.empty()) {
        const NodeId id = ready.front();
        ready.pop_front();
        node_job(sh, ready, id);
    }

    // Hand the memory freed during the run back to the system.
    release_run_memory(resident_at_start);

    {
        std::lock_guard<std::mutex> held(sh.failure_mutex);
        if (sh.failure) return fail(KelvaneError::internal_error(*sh.failure));
    }
    std::vector<NodeId> left;
    {
        auto p = sh.pending.lock();
        if (p.poisoned()) return fail(KelvaneError::internal_error(RunStatePoisoned().what()));
        for (NodeId id = 0; id < sh.total; ++id)
            if ((*p)[id]) left.push_back(id);
    }
    const PipelineError unsatisfiable = PipelineError::other("unsatisfiable dependency");
    for (NodeId id : left) deliver_synthetic_completion(sh, id, unsatisfiable);
    if (on_batch_progress) on_batch_progress(1.0, "");
    return sh.cancelled.load();
}

}  // namespace

Result<bool> execute_stages(std::vector<NodeRequest> requests, const OnCompleted& on_completed,
                            const OnBatchProgress& on_batch_progress, std::shared_ptr<SharedCache> cache) {
    if (requests.empty()) {
        if (on_batch_progress) on_batch_progress(1.0, "");
        return false;
    }
    try {
        if (!cache) cache = Pipeline::with_default_budget().cache();  // no pipeline given: one for this run
        return run(requests, on_completed, on_batch_progress, std::move(cache));
    } catch (const std::exception& e) {
        return fail(KelvaneError::internal_error(e.what()));
    } catch (...) {
        return fail(KelvaneError::internal_error("unknown exception in a pipeline run"));
    }
}

}  // namespace kelvane::pipeline
