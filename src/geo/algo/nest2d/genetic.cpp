/*
 * Evolves a population of individuals, each holding a rotation and two flips per part, towards
 * lower fitness. A population starts from a few fixed patterns and random members, then is filled
 * up with mutants. The caller scores the members through set_fitness and then asks for a
 * generation, which sorts by fitness, keeps the best member and breeds the rest by rank-weighted
 * choice, crossover and mutation. Every random decision draws from a RandomSource, so the order of
 * the draws is part of the result for a given source.
 */
#include "geo/algo/nest2d/genetic.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <random>

#include "lib/float_format.hpp"
#include "lib/memory.hpp"

namespace kelvane::geo::algo::nest2d::genetic {

namespace {

// Chance per part and per enabled flip axis; mutation_rate governs the rotations alone.
constexpr double k_flip_probability = 0.05;
// Fitness of a changed individual that has yet to be scored: it sorts behind every finite value.
constexpr double k_inf = std::numeric_limits<double>::infinity();

// Default source, seeded from the system's random device, so its sequence differs between runs; a
// caller that needs repeatable results passes its own RandomSource.
class OsSeeded final : public RandomSource {
public:
    OsSeeded() {
        std::random_device dev;
        std::seed_seq seq{dev(), dev(), dev(), dev(), dev(), dev(), dev(), dev()};
        gen_.seed(seq);
    }
    std::uint64_t next_u64() override { return gen_(); }

private:
    std::mt19937_64 gen_;
};

// The running sums of the rank weights (b - i) / total, accumulated in candidate order exactly as a
// linear walk would; the first sum above r is found by binary search (the sums never decrease).
class RankTable {
public:
    explicit RankTable(std::uint64_t b) : b_(b) {
        if (b == 0) return;
        // The product is formed in 128 bits because b * (b + 1) would overflow 64 bits from b =
        // 2^32 on. For b = 4 the total is 10 and the running sums are about 0.4, 0.7, 0.9 and 1.0,
        // so r = 0.5 picks position 1.
        const auto total = static_cast<double>(static_cast<unsigned __int128>(b) * (b + 1) / 2);
        running_.reserve(b);
        double running = 0.0;
        for (std::uint64_t i = 0; i < b; ++i) {
            running = running + static_cast<double>(b - i) / total;
            running_.push_back(running);
        }
    }
    // The candidate position for r in [0, 1): the first whose running sum exceeds r, else the last.
    std::uint64_t pick(double r) const {
        // Without this, the fallback b_ - 1 below would wrap round to a huge index.
        if (b_ == 0) return 0;
        const auto it = std::upper_bound(running_.begin(), running_.end(), r);
        // Rounding can leave the last sum slightly under 1, so an r above it falls to the last
        // candidate.
        return it == running_.end() ? b_ - 1 : static_cast<std::uint64_t>(it - running_.begin());
    }

private:
    std::uint64_t b_;
    std::vector<double> running_;
};

// With an exclusion the table must cover one candidate fewer than the population: positions from
// the excluded index on shift up by one. With 4 members and 1 excluded, positions 0, 1, 2 mean
// members 0, 2, 3.
std::uint64_t pick_index(const RankTable& table, RandomSource& rng, std::optional<std::uint64_t> exclude) {
    const std::uint64_t i = table.pick(uniform_01(rng));
    return exclude && i >= *exclude ? i + 1 : i;
}

// Throws std::bad_alloc unless `members` members of `num_parts` entries can be held.
void check_affordable(std::uint64_t members, std::uint64_t num_parts) {
    constexpr std::uint64_t limit = std::numeric_limits<std::uint64_t>::max() / 4;
    const std::uint64_t flip_words = num_parts / 64 + 1;
    // Must come before the product below, which could otherwise wrap and make a huge request look
    // small. Flips are counted as 64 to a word.
    if (num_parts > limit / sizeof(double)) throw std::bad_alloc();
    const std::uint64_t per = sizeof(Individual) + num_parts * sizeof(double) + 2 * flip_words * sizeof(std::uint64_t);
    // Dividing the limit, rather than multiplying first, keeps per * members from overflowing in
    // the next test.
    if (members != 0 && per > limit / members) throw std::bad_alloc();
    if (!can_afford(static_cast<std::size_t>(per * members))) throw std::bad_alloc();
}

// NaN ranks after every number and equal to another NaN. A bare a < b would break the strict weak
// ordering that the sort requires.
bool fitness_less(double a, double b) { return !std::isnan(a) && (std::isnan(b) || a < b); }

// An individual with no part turned or flipped.
Individual plain(std::uint64_t n) {
    Individual ind;
    ind.rotations.assign(n, 0.0);
    ind.flips_h.assign(n, false);
    ind.flips_v.assign(n, false);
    return ind;
}

// Joins the first cut entries of head to the entries of tail from cut on, so cut must not exceed
// either length.
template <class T>
std::vector<T> splice(const std::vector<T>& head, const std::vector<T>& tail, std::size_t cut) {
    std::vector<T> out(head.begin(), head.begin() + static_cast<std::ptrdiff_t>(cut));
    out.insert(out.end(), tail.begin() + static_cast<std::ptrdiff_t>(cut), tail.end());
    return out;
}

}  // namespace

GeneticError GeneticError::index(std::uint64_t idx, std::size_t length) {
    return {Kind::index, "index " + std::to_string(idx) + " is out of range for a population of " +
                             std::to_string(length)};
}

GeneticError GeneticError::probability(double p) {
    std::string text = format_float_repr(p);
    // Whole numbers lose their trailing ".0" in the message: "2.0" is shown as "2".
    if (text.size() > 2 && text.ends_with(".0")) text.resize(text.size() - 2);
    return {Kind::probability, "p=" + text + " is outside range [0.0, 1.0]"};
}

// Each thread has its own generator, seeded on first use, so no lock is needed; the reference must
// not be used from another thread or after its thread ends.
RandomSource& thread_random() {
    thread_local OsSeeded rng;
    return rng;
}

// Uniform over low up to but not including high. An empty range gives low and consumes no draw.
std::uint64_t uniform_int(RandomSource& rng, std::uint64_t low, std::uint64_t high) {
    if (high <= low) return low;
    const std::uint64_t range = high - low;
    // Multiply-shift with rejection of the few low products that would bias the result.
    unsigned __int128 m = static_cast<unsigned __int128>(rng.next_u64()) * range;
    auto l = static_cast<std::uint64_t>(m);
    if (l < range) {
        // This is 2^64 mod range, the number of low products to reject. For range 3 it is 1, so
        // only a low product of 0 is redrawn. As it is smaller than range, the division is needed
        // only when l < range.
        const std::uint64_t t = (0 - range) % range;
        while (l < t) {
            m = static_cast<unsigned __int128>(rng.next_u64()) * range;
            l = static_cast<std::uint64_t>(m);
        }
    }
    // The high word is the draw scaled down to 0 .. range - 1.
    return low + static_cast<std::uint64_t>(m >> 64);
}

// Keeps the top 53 bits, as many as a double holds exactly, so the largest result is 1 - 2^-53 and
// never 1.
double uniform_01(RandomSource& rng) { return static_cast<double>(rng.next_u64() >> 11) * 0x1.0p-53; }

GeneticResult<bool> bernoulli(RandomSource& rng, double p) {
    // Written as a negated range test so that NaN is refused too.
    if (!(p >= 0.0 && p <= 1.0)) return std::unexpected(GeneticError::probability(p));
    // Certainty returns without a draw, whereas p = 0 still consumes one; changing either shifts
    // the later draws of a seeded source.
    if (p == 1.0) return true;
    return uniform_01(rng) < p;
}

// Degrees between neighbouring rotations: 4 rotations give 90. Zero means that rotation is off.
double angle_step_of(std::uint64_t rotation_count) {
    return rotation_count == 0 ? 0.0 : 360.0 / static_cast<double>(rotation_count);
}

Individual random_individual(std::uint64_t num_parts, const GeneticConfig& config, RandomSource& rng,
                             double angle_step) {
    Individual ind = plain(num_parts);
    for (std::uint64_t i = 0; i < num_parts; ++i) {
        // The factor stays below rotation_count, so angles stay below 360: with 4 rotations they
        // are 0, 90, 180 or 270.
        ind.rotations[i] = config.rotation_count == 0
                               ? 0.0
                               : static_cast<double>(uniform_int(rng, 0, config.rotation_count)) * angle_step;
        // Dereferencing without a check is valid because 0.5 is always in range.
        if (config.flip_h) ind.flips_h[i] = *bernoulli(rng, 0.5);
        if (config.flip_v) ind.flips_v[i] = *bernoulli(rng, 0.5);
    }
    return ind;
}

// Lower indices are likelier, so the members should already be sorted best first. An exclusion
// outside the population is ignored. With no candidate left the result is 0. The table is rebuilt
// on each call, which is why generation keeps its own tables.
std::uint64_t random_weighted_individual(std::uint64_t count, RandomSource& rng, std::optional<std::uint64_t> exclude) {
    if (exclude && *exclude >= count) exclude.reset();
    const std::uint64_t b = exclude ? count - 1 : count;
    if (b == 0) return 0;
    return pick_index(RankTable(b), rng, exclude);
}

namespace {

// The mutation of mutate_internal applied to `ind` itself (the children of a generation are fresh).
GeneticResult<void> mutate_in_place(Individual& ind, const GeneticConfig& config, std::uint64_t num_parts,
                                    RandomSource& rng, double angle_step) {
    // The old score no longer describes the changed genes. This also clears the score that
    // crossover copies along when there are fewer than 2 parts.
    ind.fitness = k_inf;
    // mutation_rate is a percentage: 10 gives 0.1.
    const double p = config.mutation_rate * 0.01;
    const std::uint64_t n = std::min<std::uint64_t>(num_parts, ind.rotations.size());
    for (std::uint64_t i = 0; i < n; ++i) {
        if (config.rotation_count != 0) {
            const auto redraw = bernoulli(rng, p);
            if (!redraw) return std::unexpected(redraw.error());
            // A redraw may land on the same angle: with 4 rotations and a rate of 10, the angle
            // changes in about 7.5 % of cases.
            if (*redraw) ind.rotations[i] = static_cast<double>(uniform_int(rng, 0, config.rotation_count)) * angle_step;
        }
        if (config.flip_h && *bernoulli(rng, k_flip_probability)) ind.flips_h[i] = !ind.flips_h[i];
        if (config.flip_v && *bernoulli(rng, k_flip_probability)) ind.flips_v[i] = !ind.flips_v[i];
    }
    return {};
}

}  // namespace

GeneticResult<Individual> mutate_internal(const Individual& ind, const GeneticConfig& config,
                                          std::uint64_t num_parts, RandomSource& rng, double angle_step) {
    // Works on a copy, so the source individual keeps its genes and its fitness.
    Individual out{ind.rotations, ind.flips_h, ind.flips_v, k_inf};
    if (auto ok = mutate_in_place(out, config, num_parts, rng, angle_step); !ok) return std::unexpected(ok.error());
    return out;
}

std::pair<Individual, Individual> crossover(const Individual& male, const Individual& female,
                                            std::uint64_t num_parts, RandomSource& rng) {
    // One part cannot be cut, so the children are plain copies, fitness included.
    if (num_parts < 2) return {male, female};
    // The cut lies in 1 .. num_parts - 1, so each child takes at least one part from both parents.
    // With 4 parts and cut 1, the first child has the male's part 0 and the female's parts 1 to 3;
    // the second has the reverse.
    const auto cut = static_cast<std::size_t>(uniform_int(rng, 1, num_parts));
    Individual a{splice(male.rotations, female.rotations, cut), splice(male.flips_h, female.flips_h, cut),
                 splice(male.flips_v, female.flips_v, cut), k_inf};
    Individual b{splice(female.rotations, male.rotations, cut), splice(female.flips_h, male.flips_h, cut),
                 splice(female.flips_v, male.flips_v, cut), k_inf};
    return {std::move(a), std::move(b)};
}

GeneticAlgorithm::GeneticAlgorithm(std::uint64_t num_parts, const GeneticConfig& config)
    : config_(config), num_parts_(num_parts), angle_step_(angle_step_of(config.rotation_count)) {}

GeneticResult<GeneticAlgorithm> GeneticAlgorithm::create(std::uint64_t num_parts, const GeneticConfig& config) {
    return create(num_parts, config, thread_random());
}

GeneticResult<GeneticAlgorithm> GeneticAlgorithm::create(std::uint64_t num_parts, const GeneticConfig& config,
                                                         RandomSource& rng) {
    const double p = config.mutation_rate * 0.01;
    // Checked before anything is allocated or drawn, and only where mutation would use the rate:
    // without parts or rotations a rate out of range is accepted.
    if (num_parts != 0 && config.rotation_count != 0 && !(p >= 0.0 && p <= 1.0))
        return std::unexpected(GeneticError::probability(p));
    // The fixed start can reach 8 members (five basic ones and three flipped), even if
    // population_size is smaller; 4 is the least.
    check_affordable(std::max<std::uint64_t>(config.population_size, 8), num_parts);

    GeneticAlgorithm ga(num_parts, config);
    const double step = ga.angle_step_;
    const std::uint64_t count = config.rotation_count;
    std::vector<Individual>& pop = ga.population_;
    pop.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(config.population_size, 8)));

    pop.push_back(plain(num_parts));
    Individual turned = plain(num_parts);
    Individual alternating = plain(num_parts);
    if (count != 0) {
        // The whole number of steps nearest below half a turn: 180 for 4 rotations, 120 for 3. A
        // count of 1 takes its single step of 360, as count / 2 would be 0.
        const double half = step * static_cast<double>(count == 1 ? 1 : count / 2);
        for (std::uint64_t i = 0; i < num_parts; ++i) {
            // Parts 0, 3, 6 and so on stay unturned here, while the other pattern turns parts 0,
            // 2, 4 by one step.
            turned.rotations[i] = i % 3 == 0 ? 0.0 : half;
            alternating.rotations[i] = i % 2 == 0 ? step : 0.0;
        }
    }
    pop.push_back(std::move(turned));
    pop.push_back(std::move(alternating));
    pop.push_back(random_individual(num_parts, config, rng, step));
    if (config.population_size >= 5) pop.push_back(random_individual(num_parts, config, rng, step));
    auto flipped = [&](bool h, bool v) {
        Individual ind = plain(num_parts);
        ind.flips_h.assign(num_parts, h);
        ind.flips_v.assign(num_parts, v);
        return ind;
    };
    if (config.flip_h) pop.push_back(flipped(true, false));
    if (config.flip_v) pop.push_back(flipped(false, true));
    if (config.flip_h && config.flip_v) pop.push_back(flipped(true, true));

    while (pop.size() < config.population_size) {
        // The choice is uniform, since nothing has been scored yet, and covers mutants added by
        // earlier rounds.
        const std::uint64_t k = uniform_int(rng, 0, pop.size());
        auto child = mutate_internal(pop[k], config, num_parts, rng, step);
        if (!child) return std::unexpected(child.error());
        pop.push_back(std::move(*child));
    }
    return ga;
}

GeneticResult<void> GeneticAlgorithm::check_index(std::uint64_t idx) const {
    if (idx >= population_.size()) return std::unexpected(GeneticError::index(idx, population_.size()));
    return {};
}

// The pointer refers into the population and must not be kept across generation, which reorders
// and replaces the members.
GeneticResult<const Individual*> GeneticAlgorithm::individual(std::uint64_t idx) const {
    if (auto ok = check_index(idx); !ok) return std::unexpected(ok.error());
    return &population_[idx];
}

// Unlike the other indexed calls, an index out of range is ignored without an error. Lower values
// rank better.
void GeneticAlgorithm::set_fitness(std::uint64_t idx, double fitness) {
    if (idx < population_.size()) population_[idx].fitness = fitness;
}

// Returns the mutant to the caller; the population itself stays unchanged.
GeneticResult<Individual> GeneticAlgorithm::mutate(std::uint64_t idx) const {
    if (auto ok = check_index(idx); !ok) return std::unexpected(ok.error());
    return mutate_internal(population_[idx], config_, num_parts_, thread_random(), angle_step_);
}

// The children are returned unmutated and are not added to the population. Both indices may name
// the same member.
GeneticResult<std::pair<Individual, Individual>> GeneticAlgorithm::mate(std::uint64_t male_idx,
                                                                        std::uint64_t female_idx) const {
    if (auto ok = check_index(male_idx); !ok) return std::unexpected(ok.error());
    if (auto ok = check_index(female_idx); !ok) return std::unexpected(ok.error());
    return crossover(population_[male_idx], population_[female_idx], num_parts_, thread_random());
}

GeneticResult<void> GeneticAlgorithm::generation() { return generation(thread_random()); }

// Members should be scored first, as ranks come from fitness alone. On an error or a failed memory
// check the old members remain, but already sorted, so their indices may have changed.
GeneticResult<void> GeneticAlgorithm::generation(RandomSource& rng) {
    std::stable_sort(population_.begin(), population_.end(),
                     [](const Individual& a, const Individual& b) { return fitness_less(a.fitness, b.fitness); });
    const std::size_t count = population_.size();
    if (count == 0) return {};
    // The old and the new population exist side by side until the final move.
    check_affordable(count, num_parts_);
    std::vector<Individual> next;
    next.reserve(count);
    // The best member passes on unchanged with its score, so the best fitness cannot get worse
    // from the breeding.
    next.push_back(population_[0]);
    const RankTable all(count), others(count - 1);
    while (next.size() < count) {
        const std::uint64_t f = pick_index(all, rng, std::nullopt);
        // The second parent is drawn from the others, so that a member is not paired with itself.
        const std::uint64_t g = count > 1 ? pick_index(others, rng, f) : 0;
        auto [a, b] = crossover(population_[f], population_[g], num_parts_, rng);
        if (auto ok = mutate_in_place(a, config_, num_parts_, rng, angle_step_); !ok)
            return std::unexpected(ok.error());
        next.push_back(std::move(a));
        // The last pair may have room for one child only: with 4 members, the best one and the
        // first pair make 3, and the second pair's b is dropped before its mutation draws
        // anything.
        if (next.size() < count) {
            if (auto ok = mutate_in_place(b, config_, num_parts_, rng, angle_step_); !ok)
                return std::unexpected(ok.error());
            next.push_back(std::move(b));
        }
    }
    population_ = std::move(next);
    return {};
}

}  // namespace kelvane::geo::algo::nest2d::genetic
