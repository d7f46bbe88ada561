// Intents built from plans (keys, chaining, copies, fingerprints) and the eviction bookkeeping, run
// through the runner on one cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>

#include "cnc/execution/aggregate.hpp"
#include "cnc/execution/compute.hpp"
#include "cnc/execution/fingerprint.hpp"
#include "cnc/execution/intent.hpp"
#include "ops/assembly/helix.hpp"
#include "ops/assembly/slot.hpp"
#include "ops/assembly/spiral.hpp"
#include "pipeline_stub.hpp"

namespace test_intent {

namespace {

namespace ex = kelvane::cnc::execution;
namespace plan = kelvane::cnc::plan;
namespace rt = kelvane::pipeline;
namespace kops = kelvane::ops;
using kelvane::geo::Point2;
using kelvane::geo::Polygon;
using kops::assembly::HelixSpec;

// The one outline used here, both as the part's boundary and as a step's stock region. It has no
// islands, so an island found later was put there by an edit.
const Polygon k_square{{0, 0}, {20, 0}, {20, 20}, {0, 20}};

// Returns a fresh part each time, so a test can edit one copy and compare it with another. Its
// stock sits on the face with the empty id, which is also the default face of step().
kops::part::Part square_part() { return kops::part::Part::from_polygons(k_square, {}, {20, 20}); }

// Both radii are equal, so calls differ only in z_end. The run tests rely on this: the lowest z in
// the output tells which helix was the deepest one cut.
HelixSpec helix(double z_end = -1.0) {
    HelixSpec s;
    s.params.center = {10, 10};
    s.params.start_radius = s.params.end_radius = 2;
    s.params.z_start = 0;
    s.params.z_end = z_end;
    s.params.pitch = 0.5;
    return s;
}

// An assembler under any name whose spec the fingerprint cannot read.
struct Named final : kops::assembly::Assembler {
    // Becomes part of the node key, as in step:1:adaptive_clearing, so the class can stand under
    // the name of a real assembler.
    std::string label;
    explicit Named(std::string n) : label(std::move(n)) {}
    // Succeeds with no poses, so a run passes through this step without an error and without
    // adding moves of its own.
    kops::assembly::AssembleResult assemble(kops::assembly::AssembleCtx&) const override {
        return kops::assembly::Poses{};
    }
    // The view points into label and is valid only as long as this object lives.
    std::string_view name() const override { return label; }
    std::unique_ptr<Assembler> boxed_clone() const override { return std::make_unique<Named>(label); }
    // An empty reference matches no spec type. This is what leaves the fingerprint nothing to read
    // and makes it not comparable.
    kops::assembly::SpecRef as_any() const override { return {}; }
};

// The region starts out unset; tests that need a scoped step assign it afterwards.
plan::PlanStep step(plan::SpecPtr spec, std::string face = "") { return {std::move(face), std::nullopt, std::move(spec)}; }

// Keeps the order of the nodes and any repeated key, so comparing the result also checks the order
// in which the intent lists them.
std::vector<std::string> keys(const std::vector<rt::NodeRequest>& nodes) {
    std::vector<std::string> out;
    for (const auto& n : nodes) out.push_back(n.key);
    return out;
}

// Throws if the node holds an aggregate or another compute type, which fails the test at once. The
// reference points into the node, so the node list must outlive it.
const ex::AssemblerCompute& compute_of(const rt::NodeRequest& n) {
    return dynamic_cast<const ex::AssemblerCompute&>(*std::get<0>(n.stage));
}

// The plan has two helices with equal specs, so their keys differ by the step index alone. The
// middle step has its own face and region, to cover more than the defaults.
TEST(CreateIntent, StepsAreChainedAndJoinedByOneSequentialAggregate) {
    plan::Plan p;
    p.safe_z = 3.5;
    p.steps = {step(plan::make_spec(helix())), step(std::make_shared<Named>("adaptive_clearing"), "1"),
               step(plan::make_spec(helix()))};
    p.steps[1].region = kops::part::StockRegion{k_square, {{{5, 5}, {6, 5}, {6, 6}}}};
    kops::part::Part part = square_part();
    // Sets a density explicitly, so that the comparison of densities below has a real value to
    // check on each node's copy.
    part.set_pixels_per_mm(Point2{4, 4});
    // The 7 is the generation: it comes back as the generation_id of the nodes and as the suffix
    // of the aggregate's key.
    const auto nodes = ex::create_intent(p, part, 7);

    EXPECT_EQ(keys(nodes), (std::vector<std::string>{"step:0:helix", "step:1:adaptive_clearing", "step:2:helix",
                                                      "aggregate:7"}));
    // A step reads only the step just before it, while the aggregate reads them all in plan order.
    // That order matters because the aggregate links its inputs one after another.
    const std::vector<std::vector<std::string>> sources{
        {}, {"step:0:helix"}, {"step:1:adaptive_clearing"}, {"step:0:helix", "step:1:adaptive_clearing", "step:2:helix"}};
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(rt::stage_ops(nodes[i].stage).source_keys(), sources[i]) << i;
        // Tokens stay 0 whatever the plan holds, so they cannot tell two plans apart. The runs
        // further down show that changed content is noticed through the fingerprints.
        EXPECT_EQ(nodes[i].version_token, 0u);
        EXPECT_EQ(nodes[i].generation_id, 7u);
        EXPECT_TRUE(nodes[i].cacheable);
        // No flag was passed to create_intent, and the callbacks must still be there and answer
        // that nothing is cancelled.
        EXPECT_FALSE(nodes[i].callbacks->is_cancelled());
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const ex::AssemblerCompute& c = compute_of(nodes[i]);
        // Compares addresses: each node must own a copy, so that running it leaves the caller's
        // part alone. The lines after it check that the copy has the same content.
        EXPECT_NE(&c.part(), &part);
        EXPECT_EQ(c.part().size_mm(), part.size_mm());
        EXPECT_EQ(c.part().pixels_per_mm(), part.pixels_per_mm());
        EXPECT_EQ(c.part().face("")->stock_region, part.face("")->stock_region);
        EXPECT_EQ(c.part().image_source(), nullptr);
    }
    const auto& agg = dynamic_cast<const ex::OpsAggregate&>(*std::get<1>(nodes[3].stage)).spec();
    ASSERT_EQ(agg.groups.size(), 1u);
    // The plan's safe_z of 3.5 reaches the output only through this link mode, which is why it
    // belongs in the aggregate's fingerprint and not in those of the steps.
    EXPECT_EQ(agg.groups[0].link_mode, ex::LinkMode::sequential(3.5));
    EXPECT_TRUE(agg.wrap_start.empty() && agg.wrap_end.empty() && agg.transformers.empty());
    EXPECT_FALSE(agg.machine.estimates_time());
    // The inputs are joined as they are: identity placement, no uid and no target size.
    for (const ex::AggregateInput& in : agg.groups[0].inputs) {
        EXPECT_EQ(in.placement_matrix, ex::k_identity_rows);
        EXPECT_TRUE(in.uid.empty());
        EXPECT_EQ(in.target_dimensions, (std::pair{0.0, 0.0}));
    }
    // A plan without steps gives no nodes at all, not an aggregate with nothing to read.
    EXPECT_TRUE(ex::create_intent(plan::Plan{}, part, 7).empty());
}

TEST(CreateIntent, NodesAnswerTheCancelFlag) {
    plan::Plan p;
    p.steps = {step(plan::make_spec(helix()))};
    auto flag = std::make_shared<std::atomic<bool>>(false);
    auto nodes = ex::create_intent(p, square_part(), 1, flag);
    // One step and its aggregate; both are indexed below, hence the assertion.
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_FALSE(nodes[0].callbacks->is_cancelled());
    // The flag is set after the nodes were built, so they must hold the shared flag itself and not
    // the value it had at creation.
    flag->store(true);
    EXPECT_TRUE(nodes[0].callbacks->is_cancelled() && nodes[1].callbacks->is_cancelled());
    rt::stubs::Recorder rec;
    auto cancelled = rt::stubs::run(std::move(nodes), rec, rt::stubs::new_cache());
    ASSERT_TRUE(cancelled);
    // Cancelling is a normal outcome and not an error: the run returns a value, and that value is
    // true.
    EXPECT_TRUE(*cancelled);
}

// ---- fingerprints -----------------------------------------------------------------------------------

struct Case {
    // Serves as the test's name and also decides what is expected: a text that begins with "step
    // 1" says the edit must leave step 0's fingerprint as it was.
    const char* what;
    // Receives a fresh plan and part and changes one thing in either of them.
    std::function<void(plan::Plan&, kops::part::Part&)> edit;
};

// The fingerprints a plan and part give, computed as create_intent does.
std::vector<ex::ContentFingerprint> fingerprints(const plan::Plan& p, const kops::part::Part& part) {
    // Taken once over the whole part and mixed into each step, so an edit of the part reaches
    // every fingerprint.
    const std::uint64_t h = ex::part_fingerprint(part);
    std::vector<ex::ContentFingerprint> out;
    for (const plan::PlanStep& s : p.steps) {
        // The first step has no predecessor and gets nullopt. Later steps take in the fingerprint
        // before them, so a change at one step carries on through all that follow.
        out.push_back(ex::step_fingerprint(out.empty() ? std::nullopt : std::optional(out.back()), *s.spec, s.face_id,
                                           s.region, h));
    }
    // The aggregate's fingerprint comes last, so the result has one entry more than the plan has
    // steps: three for two helices.
    out.push_back(ex::aggregate_fingerprint(out, p.safe_z));
    return out;
}

// The depths differ, -1 and -2, so the second step decides the lowest z of the joined output.
plan::Plan two_helices() {
    plan::Plan p;
    p.steps = {step(plan::make_spec(helix())), step(plan::make_spec(helix(-2.0)))};
    return p;
}

class FingerprintEdit : public ::testing::TestWithParam<Case> {};

TEST_P(FingerprintEdit, ChangesTheStepItTouchesAndEverythingAfter) {
    plan::Plan p = two_helices();
    kops::part::Part part = square_part();
    const auto before = fingerprints(p, part);
    plan::Plan q = two_helices();
    kops::part::Part edited = square_part();
    GetParam().edit(q, edited);
    const auto after = fingerprints(q, edited);
    // The edits replace content and never add steps, so both lists hold three entries. The loop
    // below indexes both and needs this to hold.
    ASSERT_EQ(before.size(), after.size());
    // Edits of the part or of step 0 reach every node; edits of step 1 leave step 0 alone.
    const bool first_kept = std::string(GetParam().what).starts_with("step 1");
    EXPECT_EQ(before[0] == after[0], first_kept);
    // Starts at 1 because step 0 was judged above. The last index is the aggregate, which must
    // change with any step it joins.
    for (std::size_t i = 1; i < before.size(); ++i) EXPECT_NE(before[i], after[i]) << i;
    // An edit must give a different fingerprint that can still be read. Without this check, an
    // edit that merely made the content unreadable could pass as a change.
    for (const auto& f : after) EXPECT_TRUE(f.comparable);
}

// The part cases expect all three fingerprints to change, even for "another face", which adds a
// face that no step names: the part is fingerprinted whole, not by the face a step works on.
INSTANTIATE_TEST_SUITE_P(
    Intent, FingerprintEdit,
    ::testing::Values(
        Case{"part size", [](plan::Plan&, kops::part::Part& part) { part.set_size_mm({20, 21}); }},
        Case{"part density", [](plan::Plan&, kops::part::Part& part) { part.set_pixels_per_mm(Point2{1, 1}); }},
        Case{"face stock", [](plan::Plan&, kops::part::Part& part) {
                 part.face_mut("").stock_region.islands.push_back({{1, 1}, {2, 1}, {2, 2}});
             }},
        Case{"cleared fragments", [](plan::Plan&, kops::part::Part& part) {
                 part.face_mut("").cleared.set_fragments({{{1, 1}, {2, 1}, {2, 2}}});
             }},
        Case{"geometry", [](plan::Plan&, kops::part::Part& part) { part.face_mut("").geometry->line_to(1, 2, 3); }},
        Case{"another face", [](plan::Plan&, kops::part::Part& part) { (void)part.add_face("1", std::nullopt); }},
        Case{"step 0 spec field", [](plan::Plan& p, kops::part::Part&) { p.steps[0].spec = plan::make_spec(helix(-1.5)); }},
        Case{"step 0 spec type", [](plan::Plan& p, kops::part::Part&) {
                 // The centre is the same as the helix's, so the case rests on the kind of spec
                 // and not on a moved position.
                 kops::assembly::SpiralSpec s;
                 s.params.center = {10, 10};
                 p.steps[0].spec = plan::make_spec(s);
             }},
        Case{"step 0 face", [](plan::Plan& p, kops::part::Part&) { p.steps[0].face_id = "1"; }},
        Case{"step 0 region", [](plan::Plan& p, kops::part::Part&) { p.steps[0].region = kops::part::StockRegion{k_square, {}}; }},
        Case{"step 1 region islands", [](plan::Plan& p, kops::part::Part&) {
                 // Step 1 had no region before, so this case adds a region and its island
                 // together; "step 0 region" covers a region without islands.
                 p.steps[1].region = kops::part::StockRegion{k_square, {{{1, 1}, {2, 1}, {2, 2}}}};
             }},
        Case{"step 1 direction", [](plan::Plan& p, kops::part::Part&) {
                 HelixSpec s = helix(-2.0);
                 // Only the direction differs from the original step 1; the depth is kept at -2.
                 s.params.direction = kops::assembly::HelixDirection::CCW;
                 p.steps[1].spec = plan::make_spec(s);
             }}),
    [](const auto& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. "step 0 face" becomes step_0_face, so a new case should use no punctuation in
        // its text.
        std::string n = info.param.what;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(Fingerprint, EqualContentMatchesAndUnreadableSpecsMatchNothingDownstream) {
    kops::part::Part part = square_part();
    // The two plans hold separately allocated specs, so equality here means that content is
    // compared and not pointers.
    EXPECT_EQ(fingerprints(two_helices(), part), fingerprints(two_helices(), square_part()));
    plan::Plan p = two_helices();
    // safe_z only affects how the steps are linked, so both steps keep their fingerprints and
    // index 2, the aggregate, changes.
    p.safe_z = 4;
    const auto moved = fingerprints(p, part);
    const auto base = fingerprints(two_helices(), part);
    EXPECT_EQ(moved[0], base[0]);
    EXPECT_EQ(moved[1], base[1]);
    EXPECT_NE(moved[2], base[2]);

    // The name matches a readable assembler, so the name alone must not make the step comparable.
    // Put first, it spoils the two helices after it and the aggregate as well, since each takes in
    // what came before.
    p.steps.insert(p.steps.begin(), step(std::make_shared<Named>("helix")));
    const auto unread = fingerprints(p, part);
    for (const auto& f : unread) EXPECT_FALSE(f.comparable);
    // Not even an entry made under the same value restores.
    EXPECT_FALSE(ex::cached_value<int>(rt::OwnedValue::of(ex::Fingerprinted<int>{1, unread[0].value}).view(),
                                       unread[0], "mismatch"));
}

// ---- runs on one cache ------------------------------------------------------------------------------

// The keys whose node computed ("compute: done" or the aggregate's final report) in one run.
struct RunResult {
    // Sorted as text, so tests can compare it without depending on the order in which the nodes
    // reported.
    std::vector<std::string> computed;
    // The aggregate's joined output. It stays empty if no aggregate output was recorded, so tests
    // assert it before reading it.
    std::optional<kops::Ops> ops;
};

// Takes the nodes by value because a run consumes them; a second run needs a new intent. Whatever
// carries over between runs is in the cache.
RunResult run_on(std::vector<rt::NodeRequest> nodes, const std::shared_ptr<rt::SharedCache>& cache) {
    rt::stubs::Recorder rec;
    auto cancelled = rt::stubs::run(std::move(nodes), rec, cache);
    EXPECT_TRUE(cancelled && !*cancelled);
    RunResult out;
    for (const auto& [f, m] : rec.batches) {
        const auto tab = m.find('\t');
        // A message has the form key, tab, text: "step:0:helix", a tab and "compute: done" yields
        // step:0:helix. Messages with no tab or with an empty key are skipped.
        if (tab != std::string::npos && tab > 0 && m.substr(tab + 1) == "compute: done") out.computed.push_back(m.substr(0, tab));
    }
    for (const rt::CompletedNode& r : rec.records) {
        EXPECT_FALSE(r.error) << r.key << ": " << r.error->display();
        // Step nodes also have outputs, but of other types, for which get returns null; only the
        // aggregate's output sets ops.
        if (r.output)
            if (const auto* a = r.output->get<ex::AggregateOutput>()) out.ops = kops::Ops::sharing(a->ops);
    }
    std::sort(out.computed.begin(), out.computed.end());
    return out;
}

// Starts from 0, so output that never goes below zero gives 0. Only commands whose tag sorts
// before State have their end point read, which relies on the order of the tags.
double lowest_z(const kops::Ops& ops) {
    double z = 0;
    for (const auto& c : ops.commands())
        if (c.tag() < kops::OpTag::State) z = std::min(z, c.end.z);
    return z;
}

TEST(IntentRuns, ContentEditsRecomputeExactlyWhatTheyReach) {
    // All four runs share this cache and generation 3, so the keys of the steps and of aggregate:3
    // repeat and only the content can decide what is restored.
    auto cache = rt::stubs::new_cache(64 << 20);
    const kops::part::Part part = square_part();
    const RunResult cold = run_on(ex::create_intent(two_helices(), part, 3), cache);
    // The aggregate ran too but is not listed among the computed keys. Whether it was rebuilt is
    // therefore judged from the ops in what follows.
    EXPECT_EQ(cold.computed, (std::vector<std::string>{"step:0:helix", "step:1:helix"}));
    ASSERT_TRUE(cold.ops);
    EXPECT_DOUBLE_EQ(lowest_z(*cold.ops), -2.0);

    // The same content again: every node restores.
    const RunResult warm = run_on(ex::create_intent(two_helices(), part, 3), cache);
    // The warm run uses a newly built plan with equal content, so restoring does not depend on
    // reusing the same objects.
    EXPECT_TRUE(warm.computed.empty());
    ASSERT_TRUE(warm.ops);
    EXPECT_EQ(warm.ops->size(), cold.ops->size());

    // Step 1 deeper, same keys: it and the aggregate recompute; step 0 restores.
    plan::Plan deeper = two_helices();
    deeper.steps[1].spec = plan::make_spec(helix(-3.0));
    const RunResult edited = run_on(ex::create_intent(deeper, part, 3), cache);
    EXPECT_EQ(edited.computed, (std::vector<std::string>{"step:1:helix"}));
    ASSERT_TRUE(edited.ops);
    // An aggregate restored under its unchanged key would still show -2. Reaching -3 proves that
    // it was rebuilt from the new step 1.
    EXPECT_DOUBLE_EQ(lowest_z(*edited.ops), -3.0);

    // A step appended: only it computes, and the aggregate (whose key did not change) is rebuilt.
    deeper.steps.push_back(step(plan::make_spec(helix(-4.0))));
    const RunResult extended = run_on(ex::create_intent(deeper, part, 3), cache);
    EXPECT_EQ(extended.computed, (std::vector<std::string>{"step:2:helix"}));
    ASSERT_TRUE(extended.ops);
    EXPECT_DOUBLE_EQ(lowest_z(*extended.ops), -4.0);
    EXPECT_GT(extended.ops->size(), edited.ops->size());
}

// Step 0 comes before the opaque step and restores. Step 2 is readable and unchanged, but its
// fingerprint builds on step 1's, so it must compute again as well.
TEST(IntentRuns, StepsWithUnreadableSpecsAlwaysRecompute) {
    auto cache = rt::stubs::new_cache(64 << 20);
    plan::Plan p;
    p.steps = {step(plan::make_spec(helix())), step(std::make_shared<Named>("opaque")), step(plan::make_spec(helix()))};
    const kops::part::Part part = square_part();
    (void)run_on(ex::create_intent(p, part, 1), cache);
    EXPECT_EQ(run_on(ex::create_intent(p, part, 1), cache).computed,
              (std::vector<std::string>{"step:1:opaque", "step:2:helix"}));
}

TEST(IntentRuns, TheCallersPartIsUnchanged) {
    const kops::part::Part part = square_part();
    // A copy taken before the run, so the later comparison is with the earlier state and not of
    // the stock with itself.
    const auto stock = part.face("")->stock_region;
    const RunResult r = run_on(ex::create_intent(two_helices(), part, 1), rt::stubs::new_cache(64 << 20));
    ASSERT_TRUE(r.ops);
    EXPECT_EQ(part.face("")->stock_region, stock);
    EXPECT_TRUE(part.face("")->cleared.is_empty());
    EXPECT_EQ(part.faces().size(), 1u);
}

// ---- tokens, dependents, closure, eviction ----------------------------------------------------------

std::vector<rt::NodeRequest> chain() {
    using rt::stubs::request;
    using rt::stubs::stub;
    // Holds the awkward cases on purpose: key a occurs twice with tokens 1 and 9, c names b twice,
    // and d reads x, which no node provides.
    std::vector<rt::NodeRequest> n;
    n.push_back(request("a", stub(), 0, true, 1));
    n.push_back(request("b", stub({"a"}), 0, true, 2));
    n.push_back(request("c", stub({"b", "a", "b"}), 0, true, 3));
    n.push_back(request("d", stub({"x"}), 0, true, 4));
    n.push_back(request("a", stub(), 0, true, 9));
    return n;
}

TEST(IntentBookkeeping, TokensDependentsAndTheClosure) {
    const auto nodes = chain();
    // For a repeated key the last node wins, so a has token 9 and not 1.
    EXPECT_EQ(ex::extract_tokens(nodes), (ex::Tokens{{"a", 9}, {"b", 2}, {"c", 3}, {"d", 4}}));
    const ex::Dependents deps = ex::build_dependents(nodes);
    // Built by walking the nodes' sources, so c appears twice under b, and x has an entry although
    // it is not a node itself.
    EXPECT_EQ(deps, (ex::Dependents{{"a", {"b", "c"}}, {"b", {"c", "c"}}, {"x", {"d"}}}));
    const std::vector<std::string> from_a{"a"}, from_b{"b"}, unknown{"zz", "x"}, none{};
    // The start keys belong to the result. From a the walk reaches b and c; c is met by several
    // routes but the set holds it once.
    EXPECT_EQ(ex::propagate(from_a, deps), (ex::KeySet{"a", "b", "c"}));
    EXPECT_EQ(ex::propagate(from_b, deps), (ex::KeySet{"b", "c"}));
    // Keys that no node has are kept too: zz leads nowhere, while x still leads to its reader d.
    EXPECT_EQ(ex::propagate(unknown, deps), (ex::KeySet{"zz", "x", "d"}));
    EXPECT_TRUE(ex::propagate(none, deps).empty());
}

TEST(IntentBookkeeping, EvictionRemovesEntriesAndBumpsEpochsUnlessTheLockIsPoisoned) {
    rt::SharedCache cache(1 << 20);
    {
        // The inner scope gives the lock back before evict_keys needs it.
        auto held = cache.lock();
        held->insert(rt::CacheKey{"a"}, rt::OwnedValue::of(1), 8);
        held->insert(rt::CacheKey{"b"}, rt::OwnedValue::of(2), 8);
    }
    ex::evict_keys(cache, {"a", "never"});
    {
        auto held = cache.lock();
        EXPECT_FALSE(held->contains(rt::CacheKey{"a"}));
        EXPECT_TRUE(held->contains(rt::CacheKey{"b"}));
        EXPECT_EQ(held->epoch("a"), 1u);
        // The epoch rises even for a key that had no entry, so eviction leaves a mark whether or
        // not something was stored.
        EXPECT_EQ(held->epoch("never"), 1u);
        EXPECT_EQ(held->epoch("b"), 0u);
    }
    rt::stubs::poison(cache);
    ex::evict_keys(cache, {"b"});
    // The test can still read the cache after the poisoning, and finds b in place with its epoch
    // at 0: evict_keys did nothing at all, not half of its work.
    auto held = cache.lock();
    EXPECT_TRUE(held->contains(rt::CacheKey{"b"}));
    EXPECT_EQ(held->epoch("b"), 0u);
}

// ---- the intent: update, invalidate, cancel ---------------------------------------------------------

struct Node {
    std::string key;
    // Update compares this with the token tracked under the same key; a difference marks the node
    // as changed.
    std::uint64_t token;
    std::vector<std::string> sources;
};

std::vector<rt::NodeRequest> nodes_of(const std::vector<Node>& list) {
    std::vector<rt::NodeRequest> out;
    for (const Node& n : list) out.push_back(rt::stubs::request(n.key, rt::stubs::stub(n.sources), 0, true, n.token));
    return out;
}

using CancelFlagPair = std::pair<ex::CancelFlag, ex::CancelFlag>;

// Two separate flags, both clear, so a test can tell which of two intents a cancel reached.
CancelFlagPair flags() { return {std::make_shared<std::atomic<bool>>(false), std::make_shared<std::atomic<bool>>(false)}; }

// An entry under every key of `keys`.
void fill(rt::SharedCache& cache, std::initializer_list<const char*> keys) {
    // Inserting does not move an epoch, so an epoch of 1 seen later comes from an eviction.
    auto held = cache.lock();
    for (const char* k : keys) held->insert(rt::CacheKey{k}, rt::OwnedValue::of(1), 8);
}

// Answers in the order asked, not in the cache's order, so the expected lists follow the argument.
std::vector<std::string> cached(rt::SharedCache& cache, std::initializer_list<const char*> keys) {
    std::vector<std::string> out;
    auto held = cache.lock();
    for (const char* k : keys)
        if (held->contains(rt::CacheKey{k})) out.emplace_back(k);
    return out;
}

// Two separate chains, a to b to c and d to g, so evicting along one must leave the other alone.
const std::vector<Node> k_before{{"a", 0, {}}, {"b", 0, {"a"}}, {"c", 0, {"b"}}, {"d", 0, {}}, {"g", 0, {"d"}}};
// b's token changed, d and g are gone, f reads the vanished d, e is new.
const std::vector<Node> k_after{{"a", 0, {}}, {"b", 1, {"a"}}, {"c", 0, {"b"}}, {"f", 0, {"d"}}, {"e", 0, {}}};

TEST(IntentOperations, UpdateEvictsTheChangedAndTheVanishedWithWhatReadsThemAmongTheNewNodes) {
    rt::SharedCache cache(1 << 20);
    fill(cache, {"a", "b", "c", "d", "e", "f", "g"});
    const auto [mine, theirs] = flags();
    const ex::Intent job(nodes_of(k_before), mine);
    const ex::Intent rebuilt(nodes_of(k_after), theirs);
    ASSERT_TRUE(job.update(rebuilt, cache));

    // b changed and takes its reader c along; d and g vanished; f goes because it reads d. a is
    // unchanged, and e stays although its key is new, since a new key alone evicts nothing.
    EXPECT_EQ(cached(cache, {"a", "b", "c", "d", "e", "f", "g"}), (std::vector<std::string>{"a", "e"}));
    {
        auto held = cache.lock();
        for (const char* k : {"b", "c", "d", "f", "g"}) EXPECT_EQ(held->epoch(k), 1u) << k;
        for (const char* k : {"a", "e"}) EXPECT_EQ(held->epoch(k), 0u) << k;
    }
    EXPECT_EQ(job.node_count(), 5u);
    EXPECT_EQ(job.tracked_count(), 5u);
    // Update moves the nodes out of the rebuilt intent but leaves it its tokens, so it can no
    // longer supply nodes for a run.
    EXPECT_EQ(rebuilt.node_count(), 0u);
    EXPECT_EQ(rebuilt.tracked_count(), 5u);
    const ex::NodeList adopted = *job.take_nodes();
    EXPECT_EQ(keys(adopted), (std::vector<std::string>{"a", "b", "c", "f", "e"}));
    // Taking the nodes empties the list, yet the tokens remain tracked; the repeated update below
    // depends on that.
    EXPECT_EQ(job.node_count(), 0u);

    // The new tokens are the ones tracked: the same rebuild again evicts nothing.
    fill(cache, {"b", "c", "d", "f", "g"});
    ASSERT_TRUE(job.update(ex::Intent(nodes_of(k_after), theirs), cache));
    EXPECT_EQ(cached(cache, {"a", "b", "c", "d", "e", "f", "g"}),
              (std::vector<std::string>{"a", "b", "c", "d", "e", "f", "g"}));
}

TEST(IntentOperations, UpdateSharesTheRebuiltFlagAndFromItselfKeepsItsOwn) {
    rt::SharedCache cache(1 << 20);
    const auto [mine, theirs] = flags();
    const ex::Intent job(nodes_of(k_before), mine);
    // Source and target are the same object here. The update must neither block on its own locks
    // nor empty the node list it is reading from.
    ASSERT_TRUE(job.update(job, cache));
    EXPECT_EQ(job.node_count(), 5u);
    ASSERT_TRUE(job.cancel());
    EXPECT_TRUE(mine->load());

    // Starts with mine, which the cancel above has already set, so the check on theirs also shows
    // that the old state is not carried into the adopted flag.
    const ex::Intent fresh(nodes_of(k_before), mine);
    ASSERT_TRUE(fresh.update(ex::Intent(nodes_of(k_after), theirs), cache));
    EXPECT_FALSE(theirs->load());
    ASSERT_TRUE(fresh.cancel());
    EXPECT_TRUE(theirs->load());

    // With no flag there is nothing to set, and cancel still reports success.
    const ex::Intent unflagged(nodes_of(k_before), nullptr);
    EXPECT_TRUE(unflagged.cancel());
}

TEST(IntentOperations, InvalidateEvictsTheClosureOverTheCurrentNodesAndKeepsThem) {
    rt::SharedCache cache(1 << 20);
    fill(cache, {"a", "b", "c", "d", "g"});
    const ex::Intent job(nodes_of(k_before), nullptr);
    const std::vector<std::string> given{"a", "nowhere"};
    ASSERT_TRUE(job.invalidate(given, cache));
    EXPECT_EQ(cached(cache, {"a", "b", "c", "d", "g"}), (std::vector<std::string>{"d", "g"}));
    // No node has this key, but it was asked for by name, so it counts as evicted.
    EXPECT_EQ(cache.lock()->epoch("nowhere"), 1u);
    // Unlike update, invalidate only touches the cache: the nodes and tokens stay, and the same
    // intent can be run again.
    EXPECT_EQ(job.node_count(), 5u);
    EXPECT_EQ(job.tracked_count(), 5u);

    // A poisoned cache lock evicts nothing and is no failure of the intent.
    rt::stubs::poison(cache);
    const std::vector<std::string> d{"d"};
    EXPECT_TRUE(job.invalidate(d, cache));
    // With a working lock this would evict d and g, which vanish from the new nodes. The update
    // still succeeds; only the eviction is skipped.
    EXPECT_TRUE(job.update(ex::Intent(nodes_of(k_after), nullptr), cache));
    EXPECT_EQ(cached(cache, {"d", "g"}), (std::vector<std::string>{"d", "g"}));
}

// A stage whose source keys throw: reading them under the intent's node lock poisons it.
struct ThrowingSources final : rt::Compute {
    rt::StageResult run(rt::Callbacks&, const rt::Outputs&) override { return rt::OwnedValue::of(1); }
    // Invalidate has to read the source keys to find the dependents, so this throws in the middle
    // of that work while the node lock is held.
    std::vector<std::string> source_keys() const override { throw std::runtime_error("no sources"); }
    std::optional<rt::CacheKey> cache_key(std::string_view) const override { return std::nullopt; }
    rt::StageResult restore_from_cache(rt::ValueView) override { return rt::OwnedValue::of(1); }
    rt::PreparedEntry prepare_cache_entry(rt::ValueView) override { return std::nullopt; }
    std::string name() const override { return "throwing"; }
};

TEST(IntentOperations, APoisonedNodeListFailsEveryLaterUseOfIt) {
    rt::SharedCache cache(1 << 20);
    std::vector<rt::NodeRequest> nodes;
    rt::NodeRequest r;
    r.key = "t";
    r.stage = std::unique_ptr<rt::Compute>(std::make_unique<ThrowingSources>());
    nodes.push_back(std::move(r));
    // Building the intent does not ask the stages for their source keys, so the constructor goes
    // through and the first throw comes from invalidate.
    const ex::Intent job(std::move(nodes), nullptr);
    const std::vector<std::string> given{"t"};
    // The first failure reaches the caller as the original exception; later calls return the
    // poisoned lock as an error value instead.
    EXPECT_THROW((void)job.invalidate(given, cache), std::runtime_error);
    const auto count = job.node_count();
    ASSERT_FALSE(count);
    EXPECT_EQ(count.error().message(), "internal error: intent lock poisoned");
    EXPECT_FALSE(job.take_nodes());
    // The poisoned list is the source here and not the target: update must read the nodes of both,
    // so either one can make it fail.
    EXPECT_FALSE(ex::Intent(nodes_of(k_after), nullptr).update(job, cache));
    EXPECT_TRUE(job.cancel());  // the flag's own lock is sound
    // The tokens can still be read after the node list is lost, so the count taken at construction
    // remains.
    EXPECT_EQ(job.tracked_count(), 1u);
}

}  // namespace

}  // namespace test_intent
