// The runner: dependency order, duplicate keys, failure propagation, epochs, fingerprints, batch
// progress, cancellation and internal errors.
#include <gtest/gtest.h>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <thread>

#include "pipeline/cache.hpp"
#include "pipeline_stub.hpp"

namespace kelvane::pipeline::test_pipeline_runner {
namespace {
using namespace stubs;

// Counts its calls; the duplicates' callbacks must never be reached.
struct CountingCallbacks final : Callbacks {
    // Shared with the test, because the callbacks object is moved into its request and the count
    // is read after the run has consumed it.
    std::shared_ptr<std::atomic<int>> calls;
    explicit CountingCallbacks(std::shared_ptr<std::atomic<int>> c) : calls(std::move(c)) {}
    void report_progress(double, std::string_view) override { ++*calls; }
    bool is_cancelled() override {
        ++*calls;
        return false;
    }
    void emit_chunk(OwnedValue) override { ++*calls; }
};

// Uses both progress and the cancellation check, so a duplicate's callbacks would be counted if
// the runner called them. Fraction and message are copied into the body, which runs after this
// function has returned.
StubStage::Body reporting(double fraction, std::string message) {
    return [=](Callbacks& cb, const Outputs&) -> StageResult {
        cb.report_progress(fraction, message);
        cb.is_cancelled();
        return OwnedValue::of(1);
    };
}

TEST(PipelineRunner, EmptyRunReportsOnceAndLeavesPins) {
    auto cache = new_cache();
    // A run with nodes empties the pins when it starts. This pin shows that a run without requests
    // leaves them alone, though it still sends the closing progress report of 1.0 with an empty
    // text.
    cache->lock()->pin("x");
    Recorder rec;
    Result<bool> r = run({}, rec, cache);
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
    EXPECT_TRUE(rec.records.empty());
    EXPECT_EQ(rec.batches, (std::vector<std::pair<double, std::string>>{{1.0, ""}}));
    EXPECT_EQ(cache->lock()->pin_count("x"), 1u);
}

TEST(PipelineRunner, RequestsSharingAKeyRunOnceAndEachGetsARecord) {
    auto probe = std::make_shared<Probe>();
    auto others = std::make_shared<std::atomic<int>>(0);
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("k", stub({}, reporting(0.5, "m"), probe), 1));
    // Generations 2 and 3 repeat the key of generation 1. The first request's stage and callbacks
    // are the ones used; the later two get records with their own generation ids, in request
    // order, pointing at the same output.
    for (std::uint64_t gen : {2, 3}) {
        NodeRequest r = request("k", stub({}, reporting(0.5, "m"), probe), gen);
        r.callbacks = std::make_unique<CountingCallbacks>(others);
        reqs.push_back(std::move(r));
    }
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    EXPECT_EQ(probe->runs, 1);
    EXPECT_EQ(*others, 0);
    ASSERT_EQ(rec.records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rec.records[i].generation_id, i + 1);
        ASSERT_TRUE(rec.records[i].output);
        EXPECT_EQ(rec.records[i].output->get<int>(), rec.records[0].output->get<int>());  // one shared output
    }
    // total counts the key once: the node's half is the run's half.
    EXPECT_EQ(rec.batches.front(), (std::pair<double, std::string>{0.5, "k\tm"}));
}

TEST(PipelineRunner, SelfDependencyAndCycleAreUnsatisfiableAfterTheOtherNodes) {
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("self", stub({"self"}), 1));
    reqs.push_back(request("c1", stub({"c2"}), 2));
    reqs.push_back(request("c2", stub({"c1"}), 3));
    // Not part of the cycle itself, but its source never finishes, so it gets the same error as
    // the nodes in the cycle and keeps its own generation id.
    reqs.push_back(request("below", stub({"c1"}), 4));
    reqs.push_back(request("free", stub(), 5));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    ASSERT_EQ(rec.records.size(), 5u);
    EXPECT_EQ(rec.records[0].key, "free");
    EXPECT_TRUE(rec.records[0].output);
    for (const char* k : {"self", "c1", "c2", "below"}) EXPECT_EQ(rec.outcome(k), "unsatisfiable dependency") << k;
    EXPECT_EQ(rec.only("below").generation_id, 4u);
    EXPECT_EQ(rec.batches.back(), (std::pair<double, std::string>{1.0, ""}));
    // Synthetic failures are not counted as finished: the last completion report was 1/5.
    EXPECT_EQ(rec.batches[rec.batches.size() - 2], (std::pair<double, std::string>{0.2, "\tfree"}));
}

TEST(PipelineRunner, SourceKeysOutsideTheRunAreIgnored) {
    // Starts as true so that the check below fails unless the body really ran and found no such
    // output.
    bool saw_ghost = true;
    std::vector<NodeRequest> reqs;
    // The unknown source is listed twice: neither mention may leave the node waiting for something
    // that will never finish.
    reqs.push_back(request("n", stub({"ghost", "ghost"}, [&](Callbacks&, const Outputs& out) -> StageResult {
                                saw_ghost = out.count("ghost") != 0;
                                return OwnedValue::of(2);
                            })));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    EXPECT_EQ(rec.outcome("n"), "");
    EXPECT_FALSE(saw_ghost);
}

TEST(PipelineRunner, DependentsReadTheirSourcesOutputs) {
    std::vector<NodeRequest> reqs;
    // Listed before its sources, so request order alone would run it too early. It must wait for
    // both outputs, 20 and 22, and its record comes last.
    reqs.push_back(request("sum", stub({"a", "b"}, [](Callbacks&, const Outputs& out) -> StageResult {
                                  return OwnedValue::of(*out.at("a").get<int>() + *out.at("b").get<int>());
                              })));
    reqs.push_back(request("a", stub({}, [](Callbacks&, const Outputs&) -> StageResult { return OwnedValue::of(20); })));
    reqs.push_back(request("b", stub({}, [](Callbacks&, const Outputs&) -> StageResult { return OwnedValue::of(22); })));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, nullptr));  // no pipeline: a cache of its own
    EXPECT_EQ(*rec.only("sum").output->get<int>(), 42);
    EXPECT_EQ(rec.records.back().key, "sum");
}

TEST(PipelineRunner, KeyInvalidatedDuringItsNodeIsSuperseded) {
    auto cache = new_cache();
    bool dependent_ran = false;
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("k", stub({}, [&](Callbacks&, const Outputs&) -> StageResult {
                                // Moves the key's epoch on while its node is running, so the value
                                // returned next belongs to an outdated state. The node is reported
                                // as superseded, its dependent fails without running, and token 5
                                // is not published as a fingerprint, which could otherwise let a
                                // later run skip the node.
                                cache->lock()->bump_epoch("k");
                                return OwnedValue::of(1);
                            }), 0, false, 5));
    reqs.push_back(request("d", stub({"k"}, [&](Callbacks&, const Outputs&) -> StageResult {
                                dependent_ran = true;
                                return OwnedValue::of(1);
                            })));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, cache));
    EXPECT_EQ(rec.outcome("k"), "superseded");
    EXPECT_EQ(rec.outcome("d"), "upstream failed");
    EXPECT_FALSE(dependent_ran);
    EXPECT_EQ(cache->lock()->fingerprint("k"), std::nullopt);  // nothing published
}

TEST(PipelineRunner, ACachedNodeEvictedWhileItRunsLeavesNoEntryAndRecomputesNextRun) {
    auto cache = new_cache();
    auto probe = std::make_shared<Probe>();
    // Removes the entry and moves the epoch under one hold of the lock, so no other user of the
    // cache can see one change without the other.
    auto evict = [&] {
        auto c = cache->lock();
        c->remove_entry("k");
        c->bump_epoch("k");
    };
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("k", stub({}, [&](Callbacks&, const Outputs&) -> StageResult {
                                evict();
                                return OwnedValue::of(1);
                            }, probe)));
    Recorder first;
    ASSERT_TRUE(run(std::move(reqs), first, cache));
    EXPECT_EQ(first.outcome("k"), "superseded");
    EXPECT_EQ(cache->lock()->entry_count(), 0u);
    // The vector was moved from, and clear() puts it into a known empty state before it is filled
    // again.
    reqs.clear();
    reqs.push_back(request("k", stub({}, {}, probe)));
    Recorder second;
    ASSERT_TRUE(run(std::move(reqs), second, cache));
    EXPECT_EQ(second.outcome("k"), "");
    // Both runs computed the node, since the first left nothing to restore. The second was not
    // disturbed, so its entry is there afterwards.
    EXPECT_EQ(probe->runs, 2);
    EXPECT_TRUE(cache->lock()->contains({"k"}));
}

// A node whose source ran its stage in this run is computed from that source's fresh output, even with
// its own entry in the cache under its own token (a host that edited the source under the same key and
// token and evicted only the source used to get the old dependent back); restored and skipped sources
// keep their dependents' entries usable.
TEST(PipelineRunner, ADependentOfARecomputedSourceIsNeverRestored) {
    auto cache = new_cache();
    auto top = std::make_shared<Probe>();
    // Captured by reference in the leaf's body: changing it between runs alters what the leaf
    // computes while its key and token stay the same, so the token gives no hint of the edit.
    int value = 1;
    auto make = [&](bool leaf_cacheable, std::uint64_t leaf_token) {
        std::vector<NodeRequest> reqs;
        reqs.push_back(request("leaf", stub({}, [&value](Callbacks&, const Outputs&) -> StageResult {
                                   return OwnedValue::of(value);
                               }), 1, leaf_cacheable, leaf_token));
        reqs.push_back(request("top", stub({"leaf"}, [](Callbacks&, const Outputs& out) -> StageResult {
                                   return OwnedValue::of(10 * *out.at("leaf").get<int>());
                               }, top)));
        // Has no sources and shares its probe with "top", so the counts below cover both nodes.
        // The first run computes the two (runs 2), the second restores them (restores 2), and from
        // then on a rise of one in runs is "top" alone.
        reqs.push_back(request("side", stub({}, {}, top)));
        return reqs;
    };
    Recorder first, restored, edited, skipped, rerun;
    ASSERT_TRUE(run(make(true, 0), first, cache));
    EXPECT_EQ(top->runs, 2);
    ASSERT_TRUE(run(make(true, 0), restored, cache));  // both restored
    EXPECT_EQ(top->runs, 2);
    EXPECT_EQ(top->restores, 2);

    value = 2;
    cache->lock()->remove_entry("leaf");  // only the source evicted
    ASSERT_TRUE(run(make(true, 0), edited, cache));
    EXPECT_EQ(*edited.only("top").output->get<int>(), 20);
    EXPECT_EQ(top->runs, 3);  // "side" has no recomputed source: restored
    EXPECT_EQ(*cache->lock()->touch({"top"}, 0)->get<int>(), 20);  // the fresh result replaced the entry

    // A non-cacheable source whose fingerprint matches is skipped and its dependent restored; one that
    // runs (another token) makes its dependent run too.
    cache->lock()->set_fingerprint("leaf", 5);
    ASSERT_TRUE(run(make(false, 5), skipped, cache));
    EXPECT_EQ(skipped.outcome("leaf"), "skipped");
    EXPECT_EQ(top->runs, 3);
    value = 3;
    // Token 6 does not match the fingerprint 5 set above, so the leaf runs and yields 3. Its
    // dependent is then computed as 10 * 3 although an entry holding 20 exists under its own
    // token.
    ASSERT_TRUE(run(make(false, 6), rerun, cache));
    EXPECT_EQ(*rerun.only("top").output->get<int>(), 30);
    EXPECT_EQ(top->runs, 4);
}

TEST(PipelineRunner, FingerprintRuleNeedsEachDependentsEntryUnderItsOwnToken) {
    auto cache = new_cache();
    auto top_runs = std::make_shared<Probe>();
    // The leaf keeps token 7 in each run and is not cacheable, so it can be skipped by its
    // fingerprint but never restored. Just the dependent's token varies, and the probe counts the
    // dependent alone.
    auto make = [&](std::uint64_t top_token) {
        std::vector<NodeRequest> reqs;
        reqs.push_back(request("leaf", stub(), 1, false, 7));
        reqs.push_back(request("top", stub({"leaf"}, {}, top_runs), 1, true, top_token));
        return reqs;
    };
    Recorder first, second, third;
    ASSERT_TRUE(run(make(1), first, cache));
    ASSERT_TRUE(run(make(1), second, cache));
    EXPECT_EQ(second.outcome("leaf"), "skipped");
    EXPECT_EQ(top_runs->runs, 1);
    // The dependent changed: its entry is stale, so the leaf runs and feeds it.
    ASSERT_TRUE(run(make(2), third, cache));
    EXPECT_EQ(third.outcome("leaf"), "");
    EXPECT_EQ(third.outcome("top"), "");
    EXPECT_EQ(top_runs->runs, 2);
}

TEST(PipelineRunner, FingerprintRuleSkipsUnchangedNodesWhoseDependentsAreCached) {
    auto cache = new_cache();
    auto probe = std::make_shared<Probe>();
    auto make = [&](std::uint64_t token) {
        std::vector<NodeRequest> reqs;
        reqs.push_back(request("leaf", stub({}, {}, probe), 1, false, token));
        // The value tells how the result came about: 10 means the leaf's output was there, 20 that
        // the stage ran without it. The 10 in the second run, where the leaf is skipped, must
        // therefore come from the cache.
        reqs.push_back(request("top", stub({"leaf"}, [](Callbacks&, const Outputs& out) -> StageResult {
                                   return OwnedValue::of(out.count("leaf") ? 10 : 20);
                               }), 2));
        return reqs;
    };
    Recorder first;
    ASSERT_TRUE(run(make(7), first, cache));
    EXPECT_EQ(probe->runs, 1);
    EXPECT_EQ(cache->lock()->fingerprint("leaf"), 7u);
    EXPECT_EQ(*first.only("top").output->get<int>(), 10);

    Recorder second;  // same token: leaf skipped, top restored from the cache and pinned
    ASSERT_TRUE(run(make(7), second, cache));
    EXPECT_EQ(probe->runs, 1);
    EXPECT_EQ(second.outcome("leaf"), "skipped");
    EXPECT_EQ(*second.only("top").output->get<int>(), 10);
    EXPECT_EQ(cache->lock()->pin_count("top"), 1u);

    Recorder third;  // a new token runs again
    ASSERT_TRUE(run(make(8), third, cache));
    EXPECT_EQ(probe->runs, 2);
    EXPECT_EQ(cache->lock()->fingerprint("leaf"), 8u);
    EXPECT_EQ(cache->lock()->pin_count("top"), 0u);  // pins emptied at the start of the run

    // Without dependents the matching fingerprint alone skips; a dependent without an entry does not.
    std::vector<NodeRequest> alone;
    // Token 8 is the fingerprint the third run published. With no dependent in the run, nothing
    // needs the leaf's output, so the match is enough and the probe stays at 2.
    alone.push_back(request("leaf", stub({}, {}, probe), 3, false, 8));
    Recorder fourth;
    ASSERT_TRUE(run(std::move(alone), fourth, cache));
    EXPECT_EQ(fourth.outcome("leaf"), "skipped");
    EXPECT_EQ(probe->runs, 2);
    // With this entry gone the dependent has to be computed and needs the leaf's output, so the
    // leaf runs despite its matching fingerprint. Setting the fingerprint explicitly leaves the
    // missing entry as the one reason to run.
    cache->lock()->remove_entry("top");
    cache->lock()->set_fingerprint("leaf", 8);
    Recorder fifth;
    ASSERT_TRUE(run(make(8), fifth, cache));
    EXPECT_EQ(probe->runs, 3);
}

TEST(PipelineRunner, TwoNodeBatchProgressValuesAndTexts) {
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("first", stub({}, [](Callbacks& cb, const Outputs&) -> StageResult {
                                cb.report_progress(0.5, "half");
                                cb.report_progress(0.8, "");
                                return OwnedValue::of(1);
                            })));
    // Depends on the first node to fix the order of the reports that are compared below.
    reqs.push_back(request("second", stub({"first"})));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    // Each node is worth half of the run: 0.5 / 2 = 0.25 and 0.8 / 2 = 0.4 while the first one
    // works, then 1/2 and 2/2 as the nodes finish. A progress text is the key, then a tab and the
    // message if there is one; a completion text is a tab and the key. The last pair closes the
    // run.
    const std::vector<std::pair<double, std::string>> expected = {
        {0.25, "first\thalf"}, {0.4, "first"}, {0.5, "\tfirst"}, {1.0, "\tsecond"}, {1.0, ""}};
    EXPECT_EQ(rec.batches, expected);
}

TEST(PipelineRunner, CancelledNodeLeavesIndependentNodesRunning) {
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("stop", stub({}, [](Callbacks&, const Outputs&) -> StageResult {
                               return std::unexpected(PipelineError::cancelled());
                           })));
    reqs.push_back(request("after", stub({"stop"})));
    reqs.push_back(request("free", stub()));
    Recorder rec;
    Result<bool> r = run(std::move(reqs), rec, new_cache());
    ASSERT_TRUE(r);
    // The returned flag tells that a node was cancelled. Cancellation is a result of the run, not
    // an error of it: the dependent fails, while the unrelated node still completes.
    EXPECT_TRUE(*r);
    EXPECT_EQ(rec.outcome("stop"), "cancelled");
    EXPECT_EQ(rec.outcome("after"), "upstream failed");
    EXPECT_EQ(rec.outcome("free"), "");
}

TEST(PipelineRunner, FailureReachesTheWholeChainBelowIt) {
    // Long enough that passing the failure on with one nested call per node would put a heavy load
    // on the stack.
    constexpr int n = 50000;
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("n0", stub({}, failing("broken"))));
    for (int i = 1; i < n; ++i) reqs.push_back(request("n" + std::to_string(i), stub({"n" + std::to_string(i - 1)})));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    ASSERT_EQ(rec.records.size(), static_cast<std::size_t>(n));
    EXPECT_EQ(rec.records[0].error->display(), "broken");
    for (int i = 1; i < n; ++i) ASSERT_EQ(rec.records[i].error, PipelineError::upstream_failed()) << i;
    // Nodes failed through their source count as finished, so progress reaches 50000/50000 before
    // the closing report. Nodes with an unsatisfiable dependency are not counted in this way.
    EXPECT_EQ(rec.batches[rec.batches.size() - 2].first, 1.0);
}

// A dependent with a failed source never runs, whichever source finishes last.  One worker makes the
// order of the two sources follow their list order; both orders are checked to have happened.
TEST(PipelineRunner, DependentOfAFailedSourceFailsWhateverTheFinishingOrder) {
    std::vector<std::vector<std::string>> orders;
    for (bool failing_first : {true, false}) {
        std::vector<std::string> order;
        bool dependent_ran = false;
        auto source = [&](const char* name, bool fails) {
            return stub({}, [&order, name, fails](Callbacks&, const Outputs&) -> StageResult {
                // The list has no lock of its own; the arena with a single slot used below keeps
                // the two sources from appending at the same time.
                order.push_back(name);
                if (fails) return std::unexpected(PipelineError::other("source failed"));
                return OwnedValue::of(1);
            });
        };
        std::vector<NodeRequest> reqs;
        reqs.push_back(request("dep", stub({"bad", "good"}, [&](Callbacks&, const Outputs&) -> StageResult {
                                   dependent_ran = true;
                                   return OwnedValue::of(1);
                               })));
        if (failing_first) {
            reqs.push_back(request("bad", source("bad", true)));
            reqs.push_back(request("good", source("good", false)));
        } else {
            reqs.push_back(request("good", source("good", false)));
            reqs.push_back(request("bad", source("bad", true)));
        }
        Recorder rec;
        tbb::task_arena one(1);
        // An ASSERT that fails in here returns from the lambda, not from the test, so the checks
        // after it are still carried out.
        one.execute([&] { ASSERT_TRUE(run(std::move(reqs), rec, new_cache())); });
        EXPECT_EQ(rec.outcome("dep"), "upstream failed");
        EXPECT_FALSE(dependent_ran);
        EXPECT_EQ(rec.outcome("good"), "");
        orders.push_back(order);
    }
    ASSERT_EQ(orders[0].size(), 2u);
    // With "bad" listed first the order is bad, good; with "good" first it is good, bad. Comparing
    // crosswise proves that the failure came once before and once after the other source's
    // success.
    EXPECT_EQ(orders[0][0], orders[1][1]);  // the two runs finished their sources in opposite orders
    EXPECT_EQ(orders[0][1], orders[1][0]);
}

TEST(PipelineRunner, DependentOfSucceededAndSkippedSourcesRuns) {
    auto cache = new_cache();
    // Matches the token 1 of the request below, so this node is skipped and hands no output to its
    // dependent.
    cache->lock()->set_fingerprint("skipped", 1);
    ASSERT_TRUE(cache->lock()->insert({"dep"}, OwnedValue::of(5), 8));
    ASSERT_TRUE(cache->lock()->insert({"ok"}, OwnedValue::of(1), 8));  // restored: dep's entry stays usable
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("skipped", stub(), 0, false, 1));
    reqs.push_back(request("ok", stub()));
    reqs.push_back(request("dep", stub({"skipped", "ok"})));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, cache));
    EXPECT_EQ(rec.outcome("skipped"), "skipped");
    // The 5 is the value inserted above: a skipped source and a restored one both count as
    // satisfied, and neither forces the dependent to be computed again.
    EXPECT_EQ(*rec.only("dep").output->get<int>(), 5);
}

TEST(PipelineRunner, PoisonedCacheFailsCachedNodesAndRunsTheRest) {
    auto cache = new_cache();
    poison(*cache);
    auto probe = std::make_shared<Probe>();
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("cached", stub({}, {}, probe)));
    reqs.push_back(request("plain", stub({}, {}, probe), 0, false));
    Recorder rec;
    // The poisoned lock is an error of the cached node, not of the run, which still succeeds. The
    // probe is shared by both nodes, so its single run is that of the node that does not use the
    // cache.
    ASSERT_TRUE(run(std::move(reqs), rec, cache));
    EXPECT_EQ(rec.outcome("cached"), "cache lock poisoned");
    EXPECT_EQ(rec.outcome("plain"), "");
    EXPECT_EQ(probe->runs, 1);
}

TEST(PipelineRunner, StageThatThrowsEndsTheRunWithAnInternalError) {
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("boom", stub({}, [](Callbacks&, const Outputs&) -> StageResult {
                               // An error that a stage returns fails its node and what depends on
                               // it; an exception ends the whole run, whose own result then
                               // carries the exception's text.
                               throw std::runtime_error("stage blew up");
                           })));
    // Independent nodes give the runner other work at hand when the exception arrives, and the run
    // must still come to an end.
    for (int i = 0; i < 20; ++i) reqs.push_back(request("n" + std::to_string(i), stub()));
    Recorder rec;
    Result<bool> r = run(std::move(reqs), rec, new_cache());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ::kelvane::ErrorKind::InternalError);
    EXPECT_NE(r.error().message().find("stage blew up"), std::string::npos);
}

TEST(PipelineRunner, NestedParallelWorkWhileOtherNodesAreReadyFinishes) {
    std::vector<NodeRequest> reqs;
    // A thread that waits inside a nested parallel_for may take up other tasks of its arena.
    // Having many nodes ready at once checks that such waiting neither blocks the run nor loses a
    // node.
    for (int i = 0; i < 32; ++i)
        reqs.push_back(request("p" + std::to_string(i), stub({}, [](Callbacks&, const Outputs&) -> StageResult {
                                   std::atomic<long> sum{0};
                                   // The sum is atomic because iterations may run on several
                                   // threads. It comes to 59997, which fits an int: 2857 full
                                   // cycles of 0 to 6 at 21 each, plus 0 for the last k, 19999.
                                   tbb::parallel_for(0, 20000, [&](int k) { sum += k % 7; });
                                   return OwnedValue::of(static_cast<int>(sum.load()));
                               })));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    ASSERT_EQ(rec.records.size(), 32u);
    for (const CompletedNode& r : rec.records) ASSERT_TRUE(r.output) << r.key;
}


// Trivial nodes cost less than a hand-over between threads, and a host's callbacks (a Python host's, under
// its interpreter lock) are cheapest on the thread that called: the nodes run there, each as soon as its
// sources have finished, in the order they became ready.
TEST(PipelineRunner, NodesRunOnTheCallingThreadInTheOrderTheyBecomeReady) {
    const std::thread::id caller = std::this_thread::get_id();
    std::vector<std::string> order;
    bool elsewhere = false;
    auto noting = [&](std::string key) {
        // The key is copied because the parameter is gone by the time the body runs; the other
        // variables live in the test and outlast the run.
        return [&, key](Callbacks&, const Outputs&) -> StageResult {
            order.push_back(key);
            // Once true it stays true, so a single node on another thread is enough to fail the
            // check.
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            return OwnedValue::of(1);
        };
    };
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("d", stub({"a", "c"}, noting("d")), 1));
    reqs.push_back(request("a", stub({}, noting("a")), 2));
    reqs.push_back(request("e", stub({"b"}, noting("e")), 3));
    reqs.push_back(request("b", stub({}, noting("b")), 4));
    reqs.push_back(request("c", stub({}, noting("c")), 5));
    Recorder rec;
    ASSERT_TRUE(run(std::move(reqs), rec, new_cache()));
    EXPECT_FALSE(elsewhere);
    // At the start a, b and c are ready, in list order. Finishing a frees nothing, as d still
    // waits for c; finishing b puts e behind c; finishing c puts d behind e. Starting a dependent
    // straight after its source would give a, b, e, c, d instead.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c", "e", "d"}));
    std::vector<std::string> records;
    for (const CompletedNode& r : rec.records) records.push_back(r.key);
    EXPECT_EQ(records, order);
}

}  // namespace
}  // namespace kelvane::pipeline::test_pipeline_runner
