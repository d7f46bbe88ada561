// The result cache and the pipeline's maintenance calls.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include "pipeline/cache.hpp"
#include "pipeline/pipeline.hpp"
#include "pipeline_stub.hpp"

namespace kelvane::pipeline::test_pipeline_cache {
namespace {
using stubs::poison;

// The payload seldom matters here: the cache counts the size passed to insert, not the size of the
// int, so a test can call any value 10 bytes.
OwnedValue value(int v = 0) { return OwnedValue::of(v); }

// Asks with contains, which leaves the stamps and the clock alone, so looking does not change what
// is evicted next. The result follows the order of the candidates, not the order of eviction.
std::vector<std::string> keys_of(Cache& c, std::initializer_list<const char*> candidates) {
    std::vector<std::string> present;
    for (const char* k : candidates)
        if (c.contains(CacheKey{k})) present.push_back(k);
    return present;
}

// The stamps run a 1, b 2, c 3, then the touch gives a 4. The cache is full at 30 bytes, so each
// further insert of 10 must push out exactly one entry: c for d, as b is pinned, then a for e.
TEST(PipelineCache, EvictsTheOldestUnpinnedEntryAfterTouchesAndPins) {
    Cache c(30);
    ASSERT_TRUE(c.insert({"a"}, value(), 10));
    ASSERT_TRUE(c.insert({"b"}, value(), 10));
    ASSERT_TRUE(c.insert({"c"}, value(), 10));
    ASSERT_NE(c.touch({"a"}), nullptr);  // order now b, c, a
    c.pin("b");
    ASSERT_TRUE(c.insert({"d"}, value(), 10));  // b is pinned: c goes
    EXPECT_EQ(keys_of(c, {"a", "b", "c", "d"}), (std::vector<std::string>{"a", "b", "d"}));
    ASSERT_TRUE(c.insert({"e"}, value(), 10));  // then a, the oldest unpinned
    EXPECT_EQ(keys_of(c, {"a", "b", "c", "d", "e"}), (std::vector<std::string>{"b", "d", "e"}));
    EXPECT_EQ(c.used_bytes(), 30u);
    EXPECT_EQ(c.access_clock(), 6u);  // five inserts and one touch
    EXPECT_EQ(c.last_used({"e"}), 6u);
}

// The linked order against the plain rule: the smallest stamp among unpinned entries, found by a scan.
// Few large entries, and many small ones (long probe runs, deletions inside them, growth).
struct ModelCase {
    unsigned keys;
    std::size_t budget, max_size;
};
class PipelineCacheModel : public ::testing::TestWithParam<ModelCase> {};

TEST_P(PipelineCacheModel, EvictionMatchesALinearScanOverRandomOperations) {
    // The same random operations go to the cache and to a small model made of plain maps, and the
    // two are compared after each step. The generator has a fixed seed, so a failing step number
    // can be reproduced.
    const ModelCase mc = GetParam();
    struct Model {
        std::map<std::string, std::pair<std::size_t, std::uint64_t>> entries;  // size, last_used
        std::map<std::string, unsigned> pins;
        std::size_t used = 0, budget = 0;
        std::uint64_t clock = 0;
        // Stamps come from a clock that is raised for each use, so no two entries share one and
        // the victim is unique. A pin blocks eviction whatever its count.
        bool evict_one() {
            const std::string* best = nullptr;
            for (const auto& [k, e] : entries)
                if (!pins.count(k) && (!best || e.second < entries[*best].second)) best = &k;
            if (!best) return false;
            used -= entries[*best].first;
            entries.erase(*best);
            return true;
        }
        // The old entry goes before room is made, so its bytes do not count against the new one. A
        // failed insert therefore loses the old entry as well as those evicted on the way, and
        // leaves the clock where it was.
        bool insert(const std::string& k, std::size_t size) {
            if (auto it = entries.find(k); it != entries.end()) {
                used -= it->second.first;
                entries.erase(it);
            }
            while (used + size > budget)
                if (!evict_one()) return false;
            entries[k] = {size, ++clock};
            used += size;
            return true;
        }
    } model;
    model.budget = mc.budget;
    Cache cache(mc.budget);
    std::mt19937 rng(7);
    // Failed inserts print a line to stderr. Capturing it keeps the many expected failures of this
    // run out of the test log.
    testing::internal::CaptureStderr();
    for (int step = 0; step < 20000; ++step) {
        const std::string k = "k" + std::to_string(rng() % mc.keys);
        switch (rng() % 6) {
            case 0:
            case 1: {
                const std::size_t size = 1 + rng() % mc.max_size;
                ASSERT_EQ(cache.insert({k}, value(), size), model.insert(k, size)) << step;
                break;
            }
            case 2: {
                const bool hit = cache.touch({k}) != nullptr;
                ASSERT_EQ(hit, model.entries.count(k) == 1);
                // Only a hit takes a new stamp. A miss must leave the clock alone, or all later
                // stamps would differ.
                if (hit) model.entries[k].second = ++model.clock;
                break;
            }
            case 3:
                // About one pin operation in four clears all pins instead. With pins only piling
                // up, the few keys of the first case would soon all be pinned and nothing could be
                // evicted any more.
                if (rng() % 4 == 0) {
                    cache.clear_pins();
                    model.pins.clear();
                } else {
                    // The key may have no entry at this time. The pin then waits and protects the
                    // entry inserted later under that key.
                    cache.pin(k);
                    ++model.pins[k];
                }
                break;
            case 4: ASSERT_EQ(cache.evict_one(), model.evict_one()) << step; break;
            case 5:
                // Removal by name ignores pins, unlike eviction, and leaves the pin in place.
                cache.remove_entry(k);
                if (auto it = model.entries.find(k); it != model.entries.end()) {
                    model.used -= it->second.first;
                    model.entries.erase(it);
                }
                break;
        }
        ASSERT_EQ(cache.used_bytes(), model.used) << step;
        ASSERT_EQ(cache.entry_count(), model.entries.size()) << step;
        // Comparing the stamp of each surviving entry shows a wrong victim or a missed touch at
        // the step where it happens, not at some later eviction.
        for (const auto& [key, e] : model.entries) ASSERT_EQ(cache.last_used({key}), e.second) << step;
    }
    testing::internal::GetCapturedStderr();
}

// The first case holds a handful of entries of up to 45 bytes in 100. The second has sizes of 1 to
// 3 in 500, so some 250 entries can be present at once.
INSTANTIATE_TEST_SUITE_P(Shapes, PipelineCacheModel,
                         ::testing::Values(ModelCase{12, 100, 45}, ModelCase{400, 500, 3}));

TEST(PipelineCache, ReinsertFreesTheOldBytesFirstAndAnExactFitSucceeds) {
    Cache c(150);
    ASSERT_TRUE(c.insert({"k"}, value(1), 100));
    // The new value takes the whole budget, so it fits only if the 100 bytes of the old one are
    // given back first.
    ASSERT_TRUE(c.insert({"k"}, value(2), 150));
    EXPECT_EQ(c.used_bytes(), 150u);
    EXPECT_EQ(*c.touch({"k"})->get<int>(), 2);

    Cache exact(30);
    ASSERT_TRUE(exact.insert({"a"}, value(), 10));
    ASSERT_TRUE(exact.insert({"b"}, value(), 20));
    EXPECT_EQ(exact.used_bytes(), 30u);
    EXPECT_EQ(exact.entry_count(), 2u);
    EXPECT_TRUE(exact.insert({"z"}, value(), 0));  // nothing to evict for an empty entry
    EXPECT_EQ(exact.entry_count(), 3u);
}

TEST(PipelineCache, OversizeInsertEvictsEverythingUnpinnedThenFailsWithTheLine) {
    Cache c(100);
    ASSERT_TRUE(c.insert({"a"}, value(), 10));
    ASSERT_TRUE(c.insert({"b"}, value(), 20));
    ASSERT_TRUE(c.insert({"p"}, value(), 30));
    ASSERT_TRUE(c.insert({"big"}, value(), 5));
    c.pin("p");
    testing::internal::CaptureStderr();
    // The steps are: the old big entry goes, leaving 60 bytes; then a and b are evicted, leaving
    // the pinned 30. As 30 + 101 is still over 100, the insert fails. The size is not checked
    // against the budget beforehand, so even a hopeless insert empties the cache of unpinned
    // entries.
    EXPECT_FALSE(c.insert({"big"}, value(), 101));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[kelvane] CACHE insert FAILED (eviction could not free enough) key=big size=101 used=30 budget=100 "
              "entries=1\n");
    // The replaced entry stays removed; only the pinned one is left.
    EXPECT_EQ(keys_of(c, {"a", "b", "p", "big"}), (std::vector<std::string>{"p"}));
    EXPECT_EQ(c.used_bytes(), 30u);
}

TEST(PipelineCache, AllPinnedInsertFailsWithoutEvicting) {
    Cache c(20);
    ASSERT_TRUE(c.insert({"a"}, value(), 10));
    ASSERT_TRUE(c.insert({"b"}, value(), 10));
    c.pin("a");
    c.pin("b");
    testing::internal::CaptureStderr();
    // One byte over the budget is enough to need an eviction, and with both entries pinned there
    // is no victim, so both stay.
    EXPECT_FALSE(c.insert({"c"}, value(), 1));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("key=c size=1 used=20 budget=20 entries=2"), std::string::npos);
    EXPECT_EQ(c.entry_count(), 2u);
    EXPECT_FALSE(c.evict_one());
}

TEST(PipelineCache, ClearKeepsEpochsPinsAndClockButForgetsFingerprints) {
    Cache c(100);
    // Epochs, fingerprints and pins are kept by key and need no entry, so they can be set before
    // the insert.
    c.bump_epoch("k");
    c.bump_epoch("k");
    c.set_fingerprint("k", 9);
    c.pin("k");
    ASSERT_TRUE(c.insert({"k"}, value(), 10));
    c.clear();
    EXPECT_EQ(c.entry_count(), 0u);
    EXPECT_EQ(c.used_bytes(), 0u);
    EXPECT_EQ(c.fingerprint("k"), std::nullopt);
    EXPECT_EQ(c.pin_count("k"), 1u);
    EXPECT_EQ(c.access_clock(), 1u);
    // The count goes on from 2 to 3, which shows that clear did not restart it.
    c.bump_epoch("k");
    EXPECT_EQ(c.epoch("k"), 3u);
    EXPECT_EQ(c.epoch("never"), 0u);
    // The order is rebuilt from nothing after a clear.
    ASSERT_TRUE(c.insert({"x"}, value(), 60));
    // 60 + 60 exceeds 100, so x must be found as the oldest entry.
    ASSERT_TRUE(c.insert({"y"}, value(), 60));
    EXPECT_EQ(keys_of(c, {"x", "y"}), (std::vector<std::string>{"y"}));
}

TEST(PipelineCache, ClearPrefixRemovesMatchingEntriesAndOnlyTheirFingerprints) {
    Cache c(1000);
    // The prefix must match from the first character: "aggregate:step:1" has it further in and
    // "stepper" lacks the colon, so both stay.
    for (const char* k : {"step:1", "step:2", "aggregate:step:1", "stepper"}) {
        ASSERT_TRUE(c.insert({k}, value(), 10));
        c.set_fingerprint(k, 1);
    }
    c.set_fingerprint("step:orphan", 1);  // no entry: stays
    c.clear_prefix("step:");
    EXPECT_EQ(keys_of(c, {"step:1", "step:2", "aggregate:step:1", "stepper"}),
              (std::vector<std::string>{"aggregate:step:1", "stepper"}));
    EXPECT_EQ(c.fingerprint("step:1"), std::nullopt);
    EXPECT_EQ(c.fingerprint("stepper"), 1u);
    EXPECT_EQ(c.fingerprint("step:orphan"), 1u);
    EXPECT_EQ(c.used_bytes(), 20u);

    // An empty prefix matches each entry. The orphan's fingerprint still survives, because
    // fingerprints go only along with an entry that is removed.
    c.clear_prefix("");
    EXPECT_EQ(c.entry_count(), 0u);
    EXPECT_EQ(c.used_bytes(), 0u);
    EXPECT_EQ(c.fingerprint("stepper"), std::nullopt);
    EXPECT_EQ(c.fingerprint("step:orphan"), 1u);
}

TEST(PipelineCache, RemoveEntryTakesTheFingerprintAndKeepsEpochAndPins) {
    Cache c(100);
    ASSERT_TRUE(c.insert({"k"}, value(), 10));
    c.set_fingerprint("k", 4);
    c.bump_epoch("k");
    c.pin("k");
    c.remove_entry("k");
    EXPECT_FALSE(c.contains({"k"}));
    EXPECT_EQ(c.used_bytes(), 0u);
    EXPECT_EQ(c.fingerprint("k"), std::nullopt);
    EXPECT_EQ(c.epoch("k"), 1u);
    EXPECT_EQ(c.pin_count("k"), 1u);
    c.set_fingerprint("f", 1);
    c.remove_entry("f");  // a fingerprint without an entry goes too
    EXPECT_EQ(c.fingerprint("f"), std::nullopt);
}

// The pinned 60 bytes outlive the lowering of the budget to 10. Even an entry of size 0 then
// fails, since 60 + 0 is over 10 and nothing can be evicted.
TEST(PipelineCache, ZeroSizeInsertFailsOnlyWhenPinsKeepTheUsageAboveTheBudget) {
    Pipeline p(100);
    {
        // The guard is held only within this block, because the pipeline calls below take the same
        // lock.
        auto c = p.cache()->lock();
        ASSERT_TRUE(c->insert({"a"}, value(), 60));
        c->pin("a");
    }
    p.set_cache_budget_bytes(10);
    EXPECT_EQ(p.cache_used_bytes(), 60u);
    EXPECT_EQ(p.cache_budget_bytes(), 10u);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(p.cache()->lock()->insert({"z"}, value(), 0));
    testing::internal::GetCapturedStderr();
}

// Insert stores a token with the entry and touch returns the value only for the same token; an
// insert without one is stored under 0. A wrong token counts as a miss and leaves the entry where
// it is, so the stamps run 1 and 2 for the inserts and 3 for the first accepted touch.
TEST(PipelineCache, AnEntryAnswersOnlyTheTokenItWasStoredUnder) {
    Cache c(100);
    ASSERT_TRUE(c.insert({"a"}, value(1), 10, 7));
    ASSERT_TRUE(c.insert({"b"}, value(2), 10));
    EXPECT_EQ(c.touch({"a"}, 8), nullptr);
    EXPECT_EQ(c.last_used({"a"}), 1u);  // a refused lookup does not touch
    ASSERT_NE(c.touch({"a"}, 7), nullptr);
    EXPECT_EQ(c.last_used({"a"}), 3u);
    EXPECT_NE(c.touch({"b"}, 0), nullptr);
    ASSERT_TRUE(c.insert({"a"}, value(3), 10, 8));  // replaced under the new token
    EXPECT_EQ(c.touch({"a"}, 7), nullptr);
    EXPECT_EQ(*c.touch({"a"}, 8)->get<int>(), 3);
}

// The cache remembers the last key given for each lineage. When another key follows, the entry and
// fingerprint of the remembered one are removed, but its epoch is not raised.
TEST(PipelineCache, ANewMemberOfALineageReleasesTheEntryOfTheOneBeforeIt) {
    Cache c(100);
    for (const char* k : {"agg:1", "agg:2", "other:1"}) ASSERT_TRUE(c.insert({k}, value(), 10));
    c.set_fingerprint("agg:1", 4);
    c.supersede("job", "agg:1");  // the first member releases nothing
    EXPECT_EQ(c.used_bytes(), 30u);
    // Naming the current member again must not release it, or a repeated run would drop its own
    // result.
    c.supersede("job", "agg:1");
    EXPECT_EQ(c.used_bytes(), 30u);
    c.supersede("job", "agg:2");
    EXPECT_EQ(keys_of(c, {"agg:1", "agg:2", "other:1"}), (std::vector<std::string>{"agg:2", "other:1"}));
    EXPECT_EQ(c.fingerprint("agg:1"), std::nullopt);
    EXPECT_EQ(c.epoch("agg:1"), 0u);
    c.supersede("another job", "other:2");  // lineages are independent
    EXPECT_TRUE(c.contains({"agg:2"}));
    EXPECT_TRUE(c.contains({"other:1"}));
    c.clear();  // forgets the lineages with the entries
    ASSERT_TRUE(c.insert({"agg:2"}, value(), 10));
    // With the lineage forgotten, agg:3 counts as a first member, so the freshly inserted agg:2 is
    // not released.
    c.supersede("job", "agg:3");
    EXPECT_TRUE(c.contains({"agg:2"}));
}

TEST(PipelinePipeline, LoweringTheBudgetEvictsOldestFirstUntilItFits) {
    Pipeline p(100);
    {
        auto c = p.cache()->lock();
        for (const char* k : {"a", "b", "c"}) ASSERT_TRUE(c->insert({k}, value(), 30));
    }
    // 90 bytes must come down to 60, so the oldest entry, a, is enough. A budget of 0 then takes
    // the rest.
    p.set_cache_budget_bytes(60);
    EXPECT_EQ(keys_of(*p.cache()->lock(), {"a", "b", "c"}), (std::vector<std::string>{"b", "c"}));
    p.set_cache_budget_bytes(0);
    EXPECT_EQ(p.cache_used_bytes(), 0u);
    EXPECT_EQ(p.cache()->lock()->entry_count(), 0u);
}

TEST(PipelinePipeline, ClearCachePrefixAndClearCache) {
    Pipeline p(1000);
    // The maintenance calls are const and act on the shared cache, so clearing through the copy is
    // seen through the original.
    const Pipeline copy = p;  // shares the cache
    {
        auto c = p.cache()->lock();
        for (const char* k : {"step:a", "step:b", "aggregate:x"}) ASSERT_TRUE(c->insert({k}, value(), 10));
    }
    copy.clear_cache_prefix("step:");
    EXPECT_EQ(keys_of(*p.cache()->lock(), {"step:a", "step:b", "aggregate:x"}), (std::vector<std::string>{"aggregate:x"}));
    copy.clear_cache();
    EXPECT_EQ(p.cache_used_bytes(), 0u);
}

// After the lock is poisoned the pipeline's calls leave the cache as it was and the size getters
// answer 0. Those zeros are not the real figures: the guard taken directly still shows one entry
// and a budget of 100.
TEST(PipelinePipeline, PoisonedLockMakesMaintenanceDoNothingAndSizesReadZero) {
    Pipeline p(100);
    ASSERT_TRUE(p.cache()->lock()->insert({"a"}, value(), 10));
    poison(*p.cache());
    p.clear_cache();
    p.clear_cache_prefix("");
    p.set_cache_budget_bytes(0);
    EXPECT_EQ(p.cache_used_bytes(), 0u);
    EXPECT_EQ(p.cache_budget_bytes(), 0u);
    auto c = p.cache()->lock();
    EXPECT_TRUE(c.poisoned());
    EXPECT_EQ(c->entry_count(), 1u);
    EXPECT_EQ(c->budget_bytes(), 100u);
}

TEST(PipelinePipeline, DefaultBudgetsAndTheProcessWidePipeline) {
    // 268435456 bytes are 256 MiB.
    EXPECT_EQ(Pipeline::with_default_budget().cache_budget_bytes(), 268435456u);
    const Pipeline& d = Pipeline::process_default();
    EXPECT_EQ(d.cache_budget_bytes(), 268435456u);
    // Each call must return the same object, so that all users in the process share one cache.
    EXPECT_EQ(&Pipeline::process_default(), &d);
    EXPECT_EQ(Pipeline::process_default().cache(), d.cache());
}

// The node key is put into the text as it stands: its own quotes are neither escaped nor doubled.
// The last check fixes the numeric value of that error kind, so reordering the enum would fail
// here.
TEST(PipelineError, DisplayTexts) {
    EXPECT_EQ(PipelineError::cancelled().display(), "cancelled");
    EXPECT_EQ(PipelineError::upstream_failed().display(), "upstream failed");
    EXPECT_EQ(PipelineError::cache_lock_poisoned().display(), "cache lock poisoned");
    EXPECT_EQ(PipelineError::other("").display(), "");
    EXPECT_EQ(PipelineError::cache_budget_exceeded("a'b\"c", 1234567, 1000).display(),
              "Cache budget exceeded: node 'a'b\"c' requires 1234567 bytes but the cache budget is 1000 bytes. "
              "Reduce scene complexity or increase the cache budget.");
    EXPECT_EQ(PipelineError::other("x").kind(), ErrorKind::Other);
    EXPECT_EQ(static_cast<int>(PipelineError::cache_budget_exceeded("", 0, 0).kind()), 2);
}

// Asking for another type gives a null pointer, not an exception. The address taken before the
// move is still valid in the shared copy, so the string was handed over and never copied, and the
// moved-from holder tests as empty.
TEST(PipelineValue, HoldersTestTheTypeAndShareWithoutCopying) {
    OwnedValue owned = OwnedValue::of(std::string("abc"));
    EXPECT_TRUE(owned.is<std::string>());
    EXPECT_FALSE(owned.is<int>());
    EXPECT_EQ(owned.get<int>(), nullptr);
    const std::string* before = owned.get<std::string>();
    SharedValue shared(std::move(owned));
    EXPECT_FALSE(owned);
    SharedValue copy = shared;
    EXPECT_EQ(copy.get<std::string>(), before);
    EXPECT_EQ(shared.use_count(), 2);
    EXPECT_EQ(copy.view().type(), typeid(std::string));
    EXPECT_FALSE(ValueView().is<int>());

    NoCallbacks none;
    auto payload = std::make_shared<int>(1);
    // The holder gets its own reference to the payload. A count of 1 afterwards means the
    // callbacks kept none.
    none.emit_chunk(OwnedValue::of(payload));
    EXPECT_EQ(payload.use_count(), 1);  // released at once
    EXPECT_FALSE(none.is_cancelled());
}

}  // namespace
}  // namespace kelvane::pipeline::test_pipeline_cache
