// Cached dispatch of one stage.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "pipeline/stage_cache.hpp"
#include "pipeline_stub.hpp"

namespace kelvane::pipeline::test_pipeline_dispatch {
namespace {
using namespace stubs;

// Sends one stage at a time through dispatch_cached and checks whether its result was restored or
// computed, and what was stored. The fixture holds one probe, one cache with a 1000-byte budget
// and one set of outputs for a whole test, so a later call sees what an earlier one stored. Stages
// built by make share the probe, so two stages of a test add to the same counts of runs and
// restores. The cache's entry count, used bytes and access clock then show what a call left
// behind.
struct Dispatch {
    std::shared_ptr<Probe> probe = std::make_shared<Probe>();
    SharedCache cache{1000};
    NoCallbacks callbacks;
    Outputs outputs;

    StageResult operator()(StubStage& stage, bool cacheable = true, std::string_view key = "k",
                           std::uint64_t token = 0, std::optional<std::uint64_t> epoch = std::nullopt) {
        StageCacheOf adapter(stage);
        return dispatch_cached(adapter, callbacks, cache, key, outputs, cacheable, token, epoch);
    }
    StubStage make(StubStage::Body body = {}) { return StubStage({}, std::move(body), probe); }
};

StubStage::Body returns(int v) {
    return [v](Callbacks&, const Outputs&) -> StageResult { return OwnedValue::of(v); };
}

TEST(PipelineDispatch, MissRunsAndStoresThenHitsRestoreAndKeepTheEntry) {
    Dispatch d;
    StubStage stage = d.make(returns(7));
    // Round 0 finds nothing, runs the stage and stores 7; rounds 1 and 2 restore it. The used
    // bytes stay at one entry's 8 because a hit stores nothing again.
    for (int round = 0; round < 3; ++round) {
        StageResult r = d(stage);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->get<int>(), 7);
    }
    EXPECT_EQ(d.probe->runs, 1);
    EXPECT_EQ(d.probe->restores, 2);
    auto c = d.cache.lock();
    EXPECT_EQ(c->used_bytes(), 8u);
    EXPECT_EQ(c->access_clock(), 3u);  // one insert, two touches
}

TEST(PipelineDispatch, FailedRestoreRecomputesAndReplacesTheEntry) {
    Dispatch d;
    // A string under the key makes the stage's restore of an int fail. Its size of 50 shows later
    // that replacing an entry gives its bytes back: 8 are used at the end, not 58.
    ASSERT_TRUE(d.cache.lock()->insert({"k"}, OwnedValue::of(std::string("stale")), 50));
    StubStage stage = d.make(returns(3));
    StageResult r = d(stage);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->get<int>(), 3);
    EXPECT_EQ(d.probe->restores, 1);
    EXPECT_EQ(d.probe->runs, 1);
    auto c = d.cache.lock();
    EXPECT_EQ(*c->touch({"k"})->get<int>(), 3);
    EXPECT_EQ(c->used_bytes(), 8u);
}

TEST(PipelineDispatch, AnotherVersionTokenRecomputesAndReplacesTheEntry) {
    Dispatch d;
    int next = 0;
    StubStage stage = d.make([&](Callbacks&, const Outputs&) -> StageResult { return OwnedValue::of(++next); });
    // (token, value, runs so far): the entry restores only for the token it was stored under.
    const std::vector<std::tuple<std::uint64_t, int, int>> rounds = {{1, 1, 1}, {2, 2, 2}, {2, 2, 2}, {1, 3, 3}};
    for (const auto& [token, v, runs] : rounds) {
        StageResult r = d(stage, true, "k", token);
        ASSERT_TRUE(r);
        EXPECT_EQ(*r->get<int>(), v) << token;
        EXPECT_EQ(d.probe->runs, runs) << token;
    }
    // The one restore is the third round. The entry for token 1 was replaced in round two, so the
    // last round runs again, and a token that differs does not even count as a restore attempt.
    EXPECT_EQ(d.probe->restores, 1);
    auto c = d.cache.lock();
    EXPECT_EQ(c->entry_count(), 1u);
    EXPECT_EQ(*c->touch({"k"}, 1)->get<int>(), 3);
}

TEST(PipelineDispatch, AnOutputWhoseKeyWasInvalidatedWhileItRanIsNotStored) {
    Dispatch d;
    StubStage evicting = d.make([&](Callbacks&, const Outputs&) -> StageResult {
        auto c = d.cache.lock();
        c->remove_entry("k");
        c->bump_epoch("k");
        return OwnedValue::of(5);
    });
    // The call carries epoch 0, but the body moves the key's epoch on before it returns. The value
    // still reaches the caller; storing it would bring back an entry that was just removed.
    StageResult r = d(evicting, true, "k", 0, 0);
    ASSERT_TRUE(r);  // the runner, not dispatch, reports it superseded
    EXPECT_EQ(*r->get<int>(), 5);
    EXPECT_EQ(d.cache.lock()->entry_count(), 0u);
    StubStage plain = d.make(returns(6));
    ASSERT_TRUE(d(plain, true, "k", 0, 1));  // the epoch as it stands now: stored
    EXPECT_EQ(*d.cache.lock()->touch({"k"}, 0)->get<int>(), 6);
}

TEST(PipelineDispatch, EntryLargerThanTheBudgetFailsTheNodeThoughItRan) {
    Dispatch d;
    StubStage stage = d.make();
    stage.entry_size(1001);
    testing::internal::CaptureStderr();
    StageResult r = d(stage, true, "node:1");
    // Ends the capture before the first ASSERT, since an early return from the test would leave
    // stderr redirected.
    const std::string line = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::CacheBudgetExceeded);
    EXPECT_EQ(r.error().display(),
              "Cache budget exceeded: node 'node:1' requires 1001 bytes but the cache budget is 1000 bytes. Reduce "
              "scene complexity or increase the cache budget.");
    EXPECT_EQ(line, "[kelvane] CACHE insert FAILED (eviction could not free enough) key=node:1 size=1001 used=0 "
                    "budget=1000 entries=0\n");
    EXPECT_EQ(d.probe->runs, 1);
}

TEST(PipelineDispatch, PoisonedLockFailsCachedNodesUnrunWhileOthersRun) {
    Dispatch d;
    poison(d.cache);
    StubStage stage = d.make();
    StageResult cached = d(stage);
    ASSERT_FALSE(cached);
    EXPECT_EQ(cached.error(), PipelineError::cache_lock_poisoned());
    // The poisoned lock is noticed before the stage starts, so no work is done for a result that
    // could not be cached.
    EXPECT_EQ(d.probe->runs, 0);
    EXPECT_TRUE(d(stage, false));
    StubStage keyless = d.make();
    keyless.cached(false);
    EXPECT_TRUE(d(keyless, true));
    EXPECT_EQ(d.probe->runs, 2);
}

TEST(PipelineDispatch, LockPoisonedDuringTheRunLeavesTheOutputUncached) {
    Dispatch d;
    // The lookup before the run still succeeds; the lock is poisoned by the time the result would
    // be stored. That costs the entry, not the output.
    StubStage stage = d.make([&](Callbacks&, const Outputs&) -> StageResult {
        poison(d.cache);
        return OwnedValue::of(5);
    });
    StageResult r = d(stage);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->get<int>(), 5);
    EXPECT_EQ(d.cache.lock()->entry_count(), 0u);
}

TEST(PipelineDispatch, StageWithoutACacheKeyOrNotCacheableNeverTouchesTheCache) {
    Dispatch d;
    StubStage keyless = d.make();
    keyless.cached(false);
    StubStage plain = d.make();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(d(keyless, true));
        EXPECT_TRUE(d(plain, false));
    }
    EXPECT_EQ(d.probe->runs, 4);
    auto c = d.cache.lock();
    EXPECT_EQ(c->entry_count(), 0u);
    // An insert or a hit would have moved the clock, so zero rules out both.
    EXPECT_EQ(c->access_clock(), 0u);
}

TEST(PipelineDispatch, FailedRunOrNothingPreparedCachesNothing) {
    Dispatch d;
    StubStage failing_stage = d.make(failing("bad"));
    StageResult r = d(failing_stage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "bad");
    StubStage text = d.make([](Callbacks&, const Outputs&) -> StageResult { return OwnedValue::of(std::string("t")); });
    EXPECT_TRUE(d(text));  // prepare_cache_entry declines a non-int
    EXPECT_EQ(d.cache.lock()->entry_count(), 0u);
}

}  // namespace
}  // namespace kelvane::pipeline::test_pipeline_dispatch
