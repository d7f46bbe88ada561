/*
 * Tests wrap a StubStage in a NodeRequest, pass the requests to run, and then read what
 * execute_stages reported through a Recorder. The stage moves into its request, so a test that
 * wants to know how often it ran or was restored keeps its own shared pointer to the Probe. The
 * Recorder's callbacks hold a plain pointer to it and append under its mutex, so it must outlive
 * them. Its lookups take no lock and belong after the run has finished.
 */
#pragma once
// Stub stages and recorders for the pipeline runtime's tests.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/execute.hpp"
#include "pipeline/request.hpp"

namespace kelvane::pipeline::stubs {

// What a stub stage saw.
struct Probe {
    // Atomic, so stages that share one probe can count from different threads without a lock.
    std::atomic<int> runs{0};
    std::atomic<int> restores{0};
};

// A compute stage whose run is `body` (by default: the int 1); cached as an int of `entry_size` bytes
// under the node key (or never, without `cached`).  A cached value that is not an int fails to restore.
class StubStage final : public Compute {
public:
    using Body = std::function<StageResult(Callbacks&, const Outputs&)>;

    explicit StubStage(std::vector<std::string> sources = {}, Body body = {}, std::shared_ptr<Probe> probe = nullptr)
        : sources_(std::move(sources)), body_(std::move(body)), probe_(std::move(probe)) {}
    // Returns the stage for chaining but gives no ownership, so set these options before the
    // owning pointer is moved into request.
    StubStage& cached(bool yes) {
        cached_ = yes;
        return *this;
    }
    StubStage& entry_size(std::size_t n) {
        entry_size_ = n;
        return *this;
    }

    StageResult run(Callbacks& callbacks, const Outputs& outputs) override {
        if (probe_) ++probe_->runs;
        // An empty std::function tests false, which is how a stub built without a body falls
        // through to the int 1.
        if (body_) return body_(callbacks, outputs);
        return OwnedValue::of(1);
    }
    std::vector<std::string> source_keys() const override { return sources_; }
    // Only the node key goes into the cache key. Two stubs with different bodies but the same node
    // key therefore produce equal keys.
    std::optional<CacheKey> cache_key(std::string_view node_key) const override {
        if (!cached_) return std::nullopt;
        return CacheKey{std::string(node_key)};
    }
    StageResult restore_from_cache(ValueView cached) override {
        if (probe_) ++probe_->restores;
        // The int is copied into a new owned value, so the result does not lean on the cached one
        // staying alive.
        if (const int* v = cached.get<int>()) return OwnedValue::of(*v);
        return std::unexpected(PipelineError::other("cache type mismatch"));
    }
    PreparedEntry prepare_cache_entry(ValueView output) override {
        const int* v = output.get<int>();
        // A body that returns something other than an int still succeeds, but it yields no entry
        // to store.
        if (!v) return std::nullopt;
        // The size is whatever entry_size set, unrelated to sizeof(int), so a test can make a tiny
        // value count as a large one.
        return std::make_pair(OwnedValue::of(*v), entry_size_);
    }
    std::string name() const override { return "stub"; }

private:
    std::vector<std::string> sources_;
    Body body_;
    std::shared_ptr<Probe> probe_;
    bool cached_ = true;
    std::size_t entry_size_ = 8;
};

// Takes over the stage. The cacheable flag belongs to the request and is separate from the stage's
// own cached setting, so a test can switch off either one alone.
inline NodeRequest request(std::string key, std::unique_ptr<StubStage> stage, std::uint64_t generation = 0,
                           bool cacheable = true, std::uint64_t version_token = 0) {
    NodeRequest r;
    r.stage = std::unique_ptr<Compute>(std::move(stage));
    r.key = std::move(key);
    r.callbacks = std::make_unique<NoCallbacks>();
    r.generation_id = generation;
    r.version_token = version_token;
    r.cacheable = cacheable;
    return r;
}

inline std::unique_ptr<StubStage> stub(std::vector<std::string> sources = {}, StubStage::Body body = {},
                                       std::shared_ptr<Probe> probe = nullptr) {
    return std::make_unique<StubStage>(std::move(sources), std::move(body), std::move(probe));
}

inline StubStage::Body failing(std::string text) {
    // The text is captured by value, so the body can outlive this call and fail with the same
    // message on every run.
    return [text](Callbacks&, const Outputs&) -> StageResult { return std::unexpected(PipelineError::other(text)); };
}

// Records and batch reports, collected from any thread.
struct Recorder {
    std::mutex mutex;
    std::vector<CompletedNode> records;
    std::vector<std::pair<double, std::string>> batches;

    OnCompleted completed() {
        return [this](CompletedNode n) {
            std::lock_guard<std::mutex> held(mutex);
            records.push_back(std::move(n));
        };
    }
    OnBatchProgress batch() {
        return [this](double f, std::string_view m) {
            std::lock_guard<std::mutex> held(mutex);
            // The message arrives as a view, so it is copied into a string that stays valid after
            // the callback returns.
            batches.emplace_back(f, std::string(m));
        };
    }
    // The scan continues past the first match so that a duplicate record throws instead of going
    // unnoticed. The returned reference points into records, and a later push_back may invalidate
    // it.
    const CompletedNode& only(const std::string& key) const {
        const CompletedNode* found = nullptr;
        for (const CompletedNode& r : records)
            if (r.key == key) {
                if (found) throw std::logic_error("two records for " + key);
                found = &r;
            }
        if (!found) throw std::logic_error("no record for " + key);
        return *found;
    }
    // The display text of the key's error, "" for an output, "skipped" for neither.
    std::string outcome(const std::string& key) const {
        const CompletedNode& r = only(key);
        if (r.error) return r.error->display();
        return r.output ? "" : "skipped";
    }
};

inline Result<bool> run(std::vector<NodeRequest> requests, Recorder& rec, std::shared_ptr<SharedCache> cache) {
    return execute_stages(std::move(requests), rec.completed(), rec.batch(), std::move(cache));
}

// The default budget is 1 << 20 = 1,048,576, while 131,072 stub entries of the default size 8 add
// up to that. A test that needs a tight cache passes a smaller budget or raises entry_size.
inline std::shared_ptr<SharedCache> new_cache(std::size_t budget = 1 << 20) {
    return std::make_shared<SharedCache>(budget);
}

// Marks a guarded value poisoned: a holder that ends by an exception.
template <class T>
void poison(Guarded<T>& g) {
    try {
        // Declared inside the try, so unwinding destroys the holder before the catch is entered.
        // Declared outside, it would survive the exception and end normally.
        auto held = g.lock();
        throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
}

}  // namespace kelvane::pipeline::stubs
