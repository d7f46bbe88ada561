// What a run gives back when it ends: the C library heap is trimmed only after runs that left enough
// more memory resident, never for memory the host holds or frees between runs.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "pipeline/heap_trim.hpp"
#include "pipeline_stub.hpp"

namespace kelvane::pipeline::test_pipeline_heap_trim {
namespace {
using namespace stubs;

constexpr std::size_t k_mib = std::size_t{1} << 20;

// Blocks from the C library heap, written, with every other one freed when asked: a fragmented heap
// whose free blocks a trim has to walk.
class HeapBlocks {
public:
    HeapBlocks(std::size_t bytes, bool fragment) {
        constexpr std::size_t k_block = 1000;
        blocks_.reserve(bytes / k_block);
        for (std::size_t i = 0; i < bytes / k_block; ++i) {
            void* p = std::malloc(k_block);
            if (!p) throw std::bad_alloc();
            std::memset(p, 1, k_block);
            blocks_.push_back(p);
        }
        if (fragment)
            for (std::size_t i = 0; i < blocks_.size(); i += 2) {
                std::free(blocks_[i]);
                blocks_[i] = nullptr;
            }
    }
    ~HeapBlocks() {
        for (void* p : blocks_) std::free(p);
    }
    HeapBlocks(const HeapBlocks&) = delete;
    HeapBlocks& operator=(const HeapBlocks&) = delete;

private:
    std::vector<void*> blocks_;
};

std::uint64_t trims_of_one_run(const std::shared_ptr<SharedCache>& cache, StubStage::Body body = {}) {
    const std::uint64_t before = heap_trims();
    std::vector<NodeRequest> reqs;
    reqs.push_back(request("n", stub({}, std::move(body)), 1));
    Recorder rec;
    EXPECT_TRUE(run(std::move(reqs), rec, cache));
    EXPECT_EQ(rec.outcome("n"), "");
    return heap_trims() - before;
}

// Runs as (resident at start, at end) in MiB, and whether the rule trims after each, with a threshold
// of 64 MiB.
struct RuleCase {
    const char* name;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    std::vector<bool> trims;
};

TEST(PipelineHeapTrim, RuleTrimsOnceTheRunsHaveLeftTheThresholdResident) {
    const RuleCase cases[] = {
        {"steady runs never trim", {{500, 500}, {500, 501}, {501, 500}}, {false, false, false}},
        {"one run over the threshold", {{100, 164}, {164, 164}}, {true, false}},
        {"growth adds up over runs, then starts again", {{100, 130}, {130, 160}, {160, 170}, {170, 230}, {230, 234}},
         {false, false, true, false, true}},
        {"shrinking runs give no credit", {{100, 160}, {160, 40}, {40, 44}}, {false, false, true}},
        {"the host's growth between runs is not counted", {{100, 100}, {1100, 1100}, {2100, 2110}},
         {false, false, false}},
        {"unknown figures trim", {{0, 100}, {100, 0}, {100, 100}}, {true, true, false}},
        {"an unknown figure drops the growth", {{100, 160}, {0, 0}, {100, 110}}, {false, true, false}},
    };
    for (const RuleCase& c : cases) {
        HeapTrimRule rule(64 * k_mib);
        std::vector<bool> got;
        for (auto [start, end] : c.runs) got.push_back(rule.after_run(start * k_mib, end * k_mib));
        EXPECT_EQ(got, c.trims) << c.name;
    }
}

// A run that leaves more than the threshold resident (kept in `held`), so the counts of a test start
// from a trim whatever earlier runs of the process left counted.  The heap's free memory is given back
// first: blocks reusing memory that earlier tests freed would leave nothing new resident.
void trim_once(const std::shared_ptr<SharedCache>& cache, std::shared_ptr<std::unique_ptr<HeapBlocks>> held) {
    malloc_trim(0);
    auto body = [held](Callbacks&, const Outputs&) -> StageResult {
        *held = std::make_unique<HeapBlocks>(k_heap_trim_growth + 16 * k_mib, false);
        return OwnedValue::of(1);
    };
    EXPECT_EQ(trims_of_one_run(cache, body), 1u);
}

TEST(PipelineHeapTrim, StatmReadsTheResidentMemory) {
    malloc_trim(0);  // so the blocks below are fresh pages
    const std::size_t before = resident_bytes();
    ASSERT_GT(before, 0u);
    HeapBlocks held(64 * k_mib, false);
    EXPECT_GE(resident_bytes(), before + 60 * k_mib);
}

TEST(PipelineHeapTrim, WarmRunsInAHostHoldingALargeHeapNeverTrim) {
    auto cache = new_cache();
    trim_once(cache, std::make_shared<std::unique_ptr<HeapBlocks>>());  // cold: the entry is made
    HeapBlocks host(256 * k_mib, true);
    EXPECT_EQ(trims_of_one_run(cache), 0u);
    // Memory the host takes or frees between runs is not the runs' to return.
    HeapBlocks more(128 * k_mib, false);
    EXPECT_EQ(trims_of_one_run(cache), 0u);
    { HeapBlocks gone(128 * k_mib, true); }
    EXPECT_EQ(trims_of_one_run(cache), 0u);
}

TEST(PipelineHeapTrim, ARunThatLeavesFreedHeapMemoryResidentTrimsOnce) {
    auto cache = new_cache();
    trim_once(cache, std::make_shared<std::unique_ptr<HeapBlocks>>());
    auto left = std::make_shared<std::unique_ptr<HeapBlocks>>();
    auto fragmenting = [left](Callbacks&, const Outputs&) -> StageResult {
        *left = std::make_unique<HeapBlocks>(160 * k_mib, true);
        return OwnedValue::of(1);
    };
    EXPECT_EQ(trims_of_one_run(new_cache(), fragmenting), 1u);
    // Nothing new left resident: the next run does not walk the heap again.
    EXPECT_EQ(trims_of_one_run(cache), 0u);
    left->reset();
}

}  // namespace
}  // namespace kelvane::pipeline::test_pipeline_heap_trim
