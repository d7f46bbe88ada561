// The draws of the genetic search with an injected word sequence: rank weights, the one-point
// crossover, the Bernoulli contract and the sort of a generation.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>

#include "geo/algo/nest2d/genetic.hpp"

namespace test_nest2d_genetic {

namespace genetic = kelvane::geo::algo::nest2d::genetic;
using genetic::Individual;

namespace {

// Hands out the given words in order, then fails the test (a draw that should not happen).
class Scripted final : public genetic::RandomSource {
public:
    explicit Scripted(std::deque<std::uint64_t> words) : words_(std::move(words)) {}
    std::uint64_t next_u64() override {
        if (words_.empty()) {
            ADD_FAILURE() << "unexpected draw";
            return std::uint64_t{1} << 63;
        }
        const std::uint64_t w = words_.front();
        words_.pop_front();
        ++draws;
        return w;
    }
    int draws = 0;

private:
    std::deque<std::uint64_t> words_;
};

// The word whose top 53 bits give r exactly (r a multiple of 2^-53).
std::uint64_t word_for(double r) { return static_cast<std::uint64_t>(r * 0x1.0p53) << 11; }

// A word that maps to k in a range of n by the multiply-shift draw (the middle of k's band).
std::uint64_t word_in(std::uint64_t k, std::uint64_t n) {
    const unsigned __int128 band = (static_cast<unsigned __int128>(1) << 64) / n;
    return static_cast<std::uint64_t>(band * k + band / 2);
}

Individual member(std::vector<double> r, std::vector<bool> h, std::vector<bool> v, double f = 0.0) {
    return {std::move(r), std::move(h), std::move(v), f};
}

}  // namespace

TEST(Nest2dGenetic, RankWeightsFavourTheFirstCandidates) {
    // Four candidates: weights 4/10, 3/10, 2/10, 1/10; running sums 0.4, 0.7, 0.9, 1.0.
    const std::vector<std::pair<double, std::uint64_t>> cases{
        {0.0, 0}, {0.375, 0}, {0.5, 1}, {0.6875, 1}, {0.75, 2}, {0.875, 2}, {0.9375, 3}, {1.0 - 0x1.0p-53, 3}};
    for (const auto& [r, want] : cases) {
        Scripted rng({word_for(r)});
        EXPECT_EQ(genetic::random_weighted_individual(4, rng), want) << r;
    }
    // Excluding index 1 leaves candidates 0, 2, 3 with weights 3/6, 2/6, 1/6.
    for (const auto& [r, want] : std::vector<std::pair<double, std::uint64_t>>{{0.25, 0}, {0.625, 2}, {0.875, 3}}) {
        Scripted rng({word_for(r)});
        EXPECT_EQ(genetic::random_weighted_individual(4, rng, 1), want) << r;
    }
    // No candidate: 0 without a draw; a single one: always it.
    Scripted none({});
    EXPECT_EQ(genetic::random_weighted_individual(1, none, 0), 0u);
    EXPECT_EQ(genetic::random_weighted_individual(0, none), 0u);
    Scripted one({word_for(0.99)});
    EXPECT_EQ(genetic::random_weighted_individual(2, one, 0), 1u);
}

TEST(Nest2dGenetic, CrossoverCutsAllThreeListsOnce) {
    const Individual male = member({1, 2, 3, 4}, {true, true, true, true}, {false, false, false, false}, 5.0);
    const Individual female = member({5, 6, 7, 8}, {false, false, false, false}, {true, true, true, true}, 6.0);
    // cut uniform in [1, 4): the word for 1 of 3 values gives cut 2.
    Scripted rng({word_in(1, 3)});
    const auto [a, b] = genetic::crossover(male, female, 4, rng);
    EXPECT_EQ(a, member({1, 2, 7, 8}, {true, true, false, false}, {false, false, true, true},
                        std::numeric_limits<double>::infinity()));
    EXPECT_EQ(b, member({5, 6, 3, 4}, {false, false, true, true}, {true, true, false, false},
                        std::numeric_limits<double>::infinity()));
    // Below two parts: exact copies, fitness included, no draw.
    Scripted none({});
    const auto [c, d] = genetic::crossover(member({1}, {true}, {false}, 5.0), member({2}, {false}, {true}, 6.0), 1, none);
    EXPECT_EQ(c, member({1}, {true}, {false}, 5.0));
    EXPECT_EQ(d, member({2}, {false}, {true}, 6.0));
}

TEST(Nest2dGenetic, BernoulliChecksBeforeDrawing) {
    Scripted none({});
    EXPECT_EQ(genetic::bernoulli(none, 1.0), true);
    for (const double p : {1.5, -0.01, std::nan("")}) {
        const auto r = genetic::bernoulli(none, p);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, genetic::GeneticError::Kind::probability);
    }
    EXPECT_EQ(none.draws, 0);
    Scripted two({word_for(0.25), word_for(0.75)});
    EXPECT_EQ(genetic::bernoulli(two, 0.5), true);
    EXPECT_EQ(genetic::bernoulli(two, 0.5), false);
    EXPECT_EQ(genetic::GeneticError::probability(1.5).message, "p=1.5 is outside range [0.0, 1.0]");
    EXPECT_EQ(genetic::GeneticError::probability(5.0).message, "p=5 is outside range [0.0, 1.0]");
}

TEST(Nest2dGenetic, UniformIntStaysInItsRange) {
    // Word 0 falls in the rejected band of a range of 10 (2^64 mod 10 = 6 low products) and is redrawn.
    Scripted rng({0, word_in(0, 10), ~std::uint64_t{0}, word_in(6, 10)});
    EXPECT_EQ(genetic::uniform_int(rng, 3, 13), 3u);
    EXPECT_EQ(rng.draws, 2);
    EXPECT_EQ(genetic::uniform_int(rng, 3, 13), 12u);
    EXPECT_EQ(genetic::uniform_int(rng, 3, 13), 9u);
    Scripted none({});
    EXPECT_EQ(genetic::uniform_int(none, 7, 7), 7u);
}

TEST(Nest2dGenetic, MutationRedrawsAtTheRateAndTogglesFlipsAtFivePercent) {
    genetic::GeneticConfig c;
    c.rotation_count = 4;
    c.flip_h = true;
    c.mutation_rate = 100.0;  // p = 1: no Bernoulli draw, one uniform draw per part
    const Individual ind = member({0, 90}, {false, true}, {false, false}, 3.0);
    // part 0: rotation -> 3 * 90, flip_h draw 0.01 (< 0.05, toggled); part 1: rotation -> 1 * 90, flip 0.5.
    Scripted rng({word_in(3, 4), word_for(0.01), word_in(1, 4), word_for(0.5)});
    const auto m = genetic::mutate_internal(ind, c, 2, rng, 90.0);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(*m, member({270, 90}, {true, true}, {false, false}, std::numeric_limits<double>::infinity()));
    EXPECT_EQ(rng.draws, 4);
    c.mutation_rate = 150.0;
    Scripted none({});
    const auto bad = genetic::mutate_internal(ind, c, 2, none, 90.0);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message, "p=1.5 is outside range [0.0, 1.0]");
}

TEST(Nest2dGenetic, GenerationSortsStablyWithNanLast) {
    genetic::GeneticConfig c;
    c.population_size = 6;
    auto ga = genetic::GeneticAlgorithm::create(2, c);
    ASSERT_TRUE(ga.has_value());
    const double nan = std::nan("");
    const std::vector<double> f{nan, 2.0, std::numeric_limits<double>::infinity(), 2.0, nan, 1.0};
    for (std::size_t i = 0; i < f.size(); ++i) ga->set_fitness(i, f[i]);
    const Individual best = ga->population()[5];
    ASSERT_TRUE(ga->generation().has_value());
    EXPECT_EQ(ga->population()[0], best);
    for (std::size_t i = 1; i < ga->size(); ++i) EXPECT_EQ(ga->population()[i].fitness, std::numeric_limits<double>::infinity());
}

}  // namespace test_nest2d_genetic
