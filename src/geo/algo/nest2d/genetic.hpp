#pragma once
// Genetic search over per-part rotations and mirror flags.  The engine never scores a member: the caller
// stores each fitness (lower is better, +inf = not evaluated) and `generation` keeps the best member and
// replaces the others by mutated children of rank-weighted parents.  Draws are not reproducible (one
// generator per thread, seeded from the operating system); the free functions take any RandomSource.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvane::geo::algo::nest2d::genetic {

struct Individual {
    std::vector<double> rotations;
    std::vector<bool> flips_h;
    std::vector<bool> flips_v;
    double fitness = std::numeric_limits<double>::infinity();
    bool operator==(const Individual&) const = default;
};

struct GeneticConfig {
    std::uint64_t rotation_count = 36;
    std::uint64_t population_size = 10;
    double mutation_rate = 30.0;  // per-part percentage of a rotation redraw
    bool flip_h = false;
    bool flip_v = false;
    bool operator==(const GeneticConfig&) const = default;
};

// The two failures of the search: an index at or past the population length, a probability outside
// [0, 1] (a mutation_rate outside [0, 100] or NaN).
struct GeneticError {
    enum class Kind : std::uint8_t { index, probability };
    Kind kind;
    std::string message;
    static GeneticError index(std::uint64_t idx, std::size_t length);
    // "p={} is outside range [0.0, 1.0]", p in shortest round-trip form without a trailing ".0".
    static GeneticError probability(double p);
};

template <class T>
using GeneticResult = std::expected<T, GeneticError>;

// A source of uniform 64-bit words; the draws below are built on it.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    virtual std::uint64_t next_u64() = 0;
};

// The calling thread's generator, seeded from the operating system on first use.
RandomSource& thread_random();

// A uniform integer in [low, high) (low when the range is empty), unbiased.
std::uint64_t uniform_int(RandomSource& rng, std::uint64_t low, std::uint64_t high);
// A uniform double in [0, 1) from the top 53 bits of one word.
double uniform_01(RandomSource& rng);
// True with probability p; p = 1 is true without a draw; p outside [0, 1] or NaN is an error, no draw.
GeneticResult<bool> bernoulli(RandomSource& rng, double p);

// 360 / rotation_count, or 0 for a count of 0.
double angle_step_of(std::uint64_t rotation_count);

Individual random_individual(std::uint64_t num_parts, const GeneticConfig& config, RandomSource& rng,
                             double angle_step);
// An index in [0, count) other than `exclude`, candidate i (ascending) of b weighing (b - i) / (b(b+1)/2);
// 0 when there is no candidate.
std::uint64_t random_weighted_individual(std::uint64_t count, RandomSource& rng,
                                         std::optional<std::uint64_t> exclude = std::nullopt);
// A copy with each rotation redrawn at mutation_rate * 0.01 and each allowed flip toggled at 0.05;
// fitness +inf.
GeneticResult<Individual> mutate_internal(const Individual& ind, const GeneticConfig& config,
                                          std::uint64_t num_parts, RandomSource& rng, double angle_step);
// One-point crossover, one cut in [1, num_parts) for all three lists; copies (fitness kept) below 2 parts.
std::pair<Individual, Individual> crossover(const Individual& male, const Individual& female,
                                            std::uint64_t num_parts, RandomSource& rng);

class GeneticAlgorithm {
public:
    // The seeds (base, turned, alternating, one or two random, the flip seeds), then mutated copies up to
    // population_size.  Refuses a mutation_rate outside [0, 100] when num_parts and rotation_count are
    // both non-zero; throws std::bad_alloc, before allocating, for a population that cannot be held.
    static GeneticResult<GeneticAlgorithm> create(std::uint64_t num_parts, const GeneticConfig& config);
    static GeneticResult<GeneticAlgorithm> create(std::uint64_t num_parts, const GeneticConfig& config,
                                                  RandomSource& rng);

    // Stable sort by fitness (NaN after +inf), one elite, then children of rank-weighted parents.  The
    // sort stays when a mutation fails.
    GeneticResult<void> generation();
    GeneticResult<void> generation(RandomSource& rng);
    GeneticResult<std::pair<Individual, Individual>> mate(std::uint64_t male_idx, std::uint64_t female_idx) const;
    GeneticResult<Individual> mutate(std::uint64_t idx) const;
    GeneticResult<const Individual*> individual(std::uint64_t idx) const;
    // Ignores an index at or past the length.
    void set_fitness(std::uint64_t idx, double fitness);

    std::size_t size() const { return population_.size(); }
    const std::vector<Individual>& population() const { return population_; }
    const GeneticConfig& config() const { return config_; }
    std::uint64_t num_parts() const { return num_parts_; }
    double angle_step() const { return angle_step_; }

private:
    GeneticAlgorithm(std::uint64_t num_parts, const GeneticConfig& config);
    GeneticResult<void> check_index(std::uint64_t idx) const;

    std::vector<Individual> population_;
    GeneticConfig config_;
    std::uint64_t num_parts_ = 0;
    double angle_step_ = 0.0;
};

}  // namespace kelvane::geo::algo::nest2d::genetic
