// The pipeline runner and result cache without Python, for bench/bench_pipeline.py.
//
//   kelvane_bench_pipeline run SHAPE N    best seconds of one run of N no-op nodes (SHAPE chain, fanin,
//                                         layered: N = layers x width, width 100; or dupes: N requests of one
//                                         key, which run once and get N records), over enough runs that
//                                         small graphs get as long a measurement as large ones
//   kelvane_bench_pipeline tbb SHAPE N    the same for a TBB flow graph of N no-op continue_nodes with the
//                                         same edges (chain, fanin, layered), built and run each time, as
//                                         the runner builds its graph from the requests in every run
//   kelvane_bench_pipeline cache N HOLD   best nanoseconds per insert of N entries into a cache whose
//                                         budget holds HOLD of them (one eviction per insert once full)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <oneapi/tbb/flow_graph.h>

#include "pipeline/cache.hpp"
#include "pipeline/execute.hpp"

namespace pl = kelvane::pipeline;

namespace {

class Noop final : public pl::Compute {
public:
    explicit Noop(std::vector<std::string> sources) : sources_(std::move(sources)) {}
    pl::StageResult run(pl::Callbacks&, const pl::Outputs&) override { return pl::OwnedValue::of(0); }
    std::vector<std::string> source_keys() const override { return sources_; }
    std::optional<pl::CacheKey> cache_key(std::string_view) const override { return std::nullopt; }
    pl::StageResult restore_from_cache(pl::ValueView) override { return pl::OwnedValue::of(0); }
    pl::PreparedEntry prepare_cache_entry(pl::ValueView) override { return std::nullopt; }
    std::string name() const override { return "noop"; }

private:
    std::vector<std::string> sources_;
};

std::string key(std::size_t i) { return "n" + std::to_string(i); }

pl::NodeRequest node(std::string k, std::vector<std::string> sources) {
    pl::NodeRequest r;
    r.stage = std::unique_ptr<pl::Compute>(std::make_unique<Noop>(std::move(sources)));
    r.key = std::move(k);
    r.callbacks = std::make_unique<pl::NoCallbacks>();
    return r;
}

std::vector<pl::NodeRequest> graph(const std::string& shape, std::size_t n) {
    std::vector<pl::NodeRequest> g;
    g.reserve(n + 1);
    if (shape == "chain") {
        for (std::size_t i = 0; i < n; ++i) g.push_back(node(key(i), i ? std::vector<std::string>{key(i - 1)} : std::vector<std::string>{}));
    } else if (shape == "dupes") {
        for (std::size_t i = 0; i < n; ++i) g.push_back(node("same", {}));
    } else if (shape == "fanin") {
        std::vector<std::string> all;
        for (std::size_t i = 0; i < n; ++i) {
            g.push_back(node(key(i), {}));
            all.push_back(key(i));
        }
        g.push_back(node("sink", std::move(all)));
    } else {
        const std::size_t width = 100, layers = n / width;
        for (std::size_t l = 0; l < layers; ++l)
            for (std::size_t j = 0; j < width; ++j) {
                std::vector<std::string> sources;
                if (l) sources = {key((l - 1) * width + j), key((l - 1) * width + (j + 1) % width)};
                g.push_back(node(key(l * width + j), std::move(sources)));
            }
    }
    return g;
}

// Each node's predecessors, in the shapes above (fanin: N sources and one sink).
std::vector<std::vector<std::size_t>> edges(const std::string& shape, std::size_t n) {
    std::vector<std::vector<std::size_t>> from;
    if (shape == "chain") {
        for (std::size_t i = 0; i < n; ++i) from.push_back(i ? std::vector<std::size_t>{i - 1} : std::vector<std::size_t>{});
    } else if (shape == "fanin") {
        from.assign(n, {});
        std::vector<std::size_t> all(n);
        for (std::size_t i = 0; i < n; ++i) all[i] = i;
        from.push_back(std::move(all));
    } else {
        const std::size_t width = 100, layers = n / width;
        for (std::size_t l = 0; l < layers; ++l)
            for (std::size_t j = 0; j < width; ++j) {
                std::vector<std::size_t> p;
                if (l) p = {(l - 1) * width + j, (l - 1) * width + (j + 1) % width};
                from.push_back(std::move(p));
            }
    }
    return from;
}

// One flow graph run: the nodes and edges made, the roots started, every node run; the count of runs.
std::size_t flow_graph_run(const std::vector<std::vector<std::size_t>>& from) {
    namespace flow = tbb::flow;
    std::atomic<std::size_t> ran{0};
    flow::graph g;
    std::vector<std::unique_ptr<flow::continue_node<flow::continue_msg>>> nodes;
    nodes.reserve(from.size());
    for (std::size_t i = 0; i < from.size(); ++i)
        nodes.push_back(std::make_unique<flow::continue_node<flow::continue_msg>>(
            g, [&ran](const flow::continue_msg&) { ran.fetch_add(1, std::memory_order_relaxed); }));
    for (std::size_t i = 0; i < from.size(); ++i)
        for (std::size_t p : from[i]) flow::make_edge(*nodes[p], *nodes[i]);
    for (std::size_t i = 0; i < from.size(); ++i)
        if (from[i].empty()) nodes[i]->try_put(flow::continue_msg());
    g.wait_for_all();
    return ran.load();
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    const std::string mode = argv[1];
    const std::size_t n = std::strtoull(argv[3], nullptr, 10);
    double best = 1e300;
    if (mode == "run") {
        const std::string shape = argv[2];
        const std::size_t expected = shape == "fanin" ? n + 1 : (shape == "layered" ? n / 100 * 100 : n);
        auto cache = std::make_shared<pl::SharedCache>(std::size_t{1} << 28);
        const std::size_t rounds = std::max<std::size_t>(5, 500000 / std::max<std::size_t>(n, 1));
        for (std::size_t round = 0; round < rounds; ++round) {
            std::vector<pl::NodeRequest> g = graph(shape, n);
            std::atomic<std::size_t> records{0};
            const auto t0 = std::chrono::steady_clock::now();
            auto r = pl::execute_stages(std::move(g), [&](pl::CompletedNode c) {
                if (c.output) records.fetch_add(1, std::memory_order_relaxed);
            }, {}, cache);
            best = std::min(best, seconds_since(t0));
            if (!r || records.load() != expected) {
                std::fprintf(stderr, "run failed: %zu of %zu records\n", records.load(), expected);
                return 1;
            }
        }
        std::printf("%.9f\n", best);
    } else if (mode == "tbb") {
        const auto from = edges(argv[2], n);
        const std::size_t rounds = std::max<std::size_t>(5, 500000 / std::max<std::size_t>(n, 1));
        for (std::size_t round = 0; round < rounds; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            const std::size_t ran = flow_graph_run(from);
            best = std::min(best, seconds_since(t0));
            if (ran != from.size()) {
                std::fprintf(stderr, "flow graph ran %zu of %zu nodes\n", ran, from.size());
                return 1;
            }
        }
        std::printf("%.9f\n", best);
    } else if (mode == "cache") {
        const std::size_t hold = std::strtoull(argv[2], nullptr, 10);
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) keys.push_back("node:" + std::to_string(i));
        for (int round = 0; round < 5; ++round) {
            pl::Cache cache(hold);
            const auto t0 = std::chrono::steady_clock::now();
            for (const std::string& k : keys)
                if (!cache.insert(pl::CacheKey{k}, pl::OwnedValue::of(0), 1)) return 1;
            best = std::min(best, seconds_since(t0));
            if (cache.entry_count() != hold) return 1;
        }
        std::printf("%.3f\n", best / static_cast<double>(n) * 1e9);
    }
    return 0;
}
