import collections
import math
import subprocess
import sys

import numpy as np
import pytest

from conftest import raises_exact
from kelvane.geo.algo import nest2d
from kelvane.geo.algo.nest2d import genetic
from kelvane.geo.algo.nest2d.genetic import GeneticAlgorithm as GA

INF = math.inf


def members(ga):
    return [ga.get_individual(i) for i in range(len(ga))]


def check_invariants(ga, num_parts, step, flips=(False, False)):
    for rot, fh, fv, _ in members(ga):
        assert len(rot) == len(fh) == len(fv) == num_parts
        assert all(type(r) is float for r in rot) and all(type(f) is bool for f in fh + fv)
        if step == 0:
            assert all(r == 0.0 for r in rot)
        else:
            assert all(0 <= r <= 360 and (r / step) == round(r / step) for r in rot)
        assert flips[0] or not any(fh)
        assert flips[1] or not any(fv)


def test_module_and_class_surface():
    assert sys.modules["kelvane.geo.algo.nest2d.genetic"] is nest2d.genetic
    assert genetic.__all__ == ["GeneticAlgorithm"]
    assert GA.__text_signature__ == "(num_parts, config)"
    assert GA.generation.__doc__ == (
        "Evolve one generation.\n\n:returns: The genetic algorithm state after one generation.\n"
        ":complexity: O(p * n) where p = population size, n = num_parts")
    assert GA.set_fitness.__doc__ == ("Set the fitness for individual at idx.\n\n:param idx: Index of the individual."
                                      "\n:param fitness: Fitness value to set.\n:complexity: O(1)")
    assert GA.mate.__text_signature__ == "($self, male_idx, female_idx)"


def test_default_seeds_and_fill():
    ga = GA(5, {})
    assert len(ga) == 10
    m = members(ga)
    assert [r for r, _, _, _ in m[:3]] == [[0.0] * 5, [0.0, 180.0, 180.0, 0.0, 180.0], [10.0, 0.0, 10.0, 0.0, 10.0]]
    assert all(f == INF for *_, f in m)
    check_invariants(ga, 5, 10.0)
    assert ga.get_individual(idx=1) == m[1] and ga.get_fitness(idx=0) == INF


@pytest.mark.parametrize("count, turned", [(1, 360.0), (3, 120.0), (5, 144.0), (4, 180.0)])
def test_turned_and_alternating_seeds(count, turned):
    step = 360 / count
    ga = GA(4, {"rotation_count": count})
    assert ga.get_individual(1)[0] == [0.0, turned, turned, 0.0]
    assert ga.get_individual(2)[0] == [step, 0.0, step, 0.0]
    check_invariants(ga, 4, step)
    if count == 1:  # random rotations and redraws are always 0 * 360
        assert ga.get_individual(3)[0] == ga.get_individual(4)[0] == [0.0] * 4


def test_rotation_count_zero_never_rotates():
    ga = GA(4, {"rotation_count": 0, "mutation_rate": 500.0, "population_size": 12})
    assert len(ga) == 12 and ga.get_individual(1) == ga.get_individual(2) == ga.get_individual(0)
    assert ga.mutate(0)[0] == [0.0] * 4
    ga.generation()
    check_invariants(ga, 4, 0)


@pytest.mark.parametrize("config, length, flip_seeds", [
    # Seven seeds (base, turned, alternating, one random, three flip seeds): population_size 2 keeps them all.
    ({"population_size": 2, "flip_h": True, "flip_v": True}, 7, [(True, False), (False, True), (True, True)]),
    ({"population_size": 4, "flip_h": True}, 5, [(True, False)]),
    ({"population_size": 5, "flip_v": True}, 6, [(False, True)]),
    ({"population_size": 0}, 4, []),
])
def test_seed_count_and_flip_seeds(config, length, flip_seeds):
    ga = GA(3, config)
    assert len(ga) == length
    tail = members(ga)[length - len(flip_seeds):] if flip_seeds else []
    assert [(r, fh, fv) for r, fh, fv, _ in tail] == [([0.0] * 3, [h] * 3, [v] * 3) for h, v in flip_seeds]
    ga.generation()
    assert len(ga) == length
    check_invariants(ga, 3, 10.0, (config.get("flip_h", False), config.get("flip_v", False)))


def test_no_parts():
    ga = GA(0, {"mutation_rate": 500.0, "flip_h": True})
    assert len(ga) == 10 and all(m == ([], [], [], INF) for m in members(ga))
    ga.set_fitness(1, 2.0)
    assert ga.mate(1, 0) == [([], [], []), ([], [], [])]
    assert ga.mutate(1) == ([], [], [])
    ga.generation()
    assert ga.get_fitness(0) == 2.0


def test_mate_and_mutate_leave_the_population():
    ga = GA(1, {"rotation_count": 4, "flip_h": True})
    before = members(ga)
    # One part: the children are the parents' lists.
    for i, j in [(1, 2), (0, 5), (3, 3)]:
        assert ga.mate(i, j) == [before[i][:3], before[j][:3]]
    ga6 = GA(6, {"mutation_rate": 0.0})
    before6 = members(ga6)
    for i in range(len(ga6)):
        assert ga6.mutate(i)[0] == before6[i][0]  # rate 0: rotations never change
        (a, b) = ga6.mate(i, 0)
        assert len(a[0]) == len(b[0]) == 6
        # Each child position comes from one parent, the other child's from the other.
        assert all(sorted([a[0][k], b[0][k]]) == sorted([before6[i][0][k], before6[0][0][k]]) for k in range(6))
    assert members(ga6) == before6 and members(ga) == before


def test_generation_keeps_one_elite():
    ga = GA(8, {"population_size": 20, "flip_h": True, "flip_v": True})
    values = [float(v) for v in np.random.default_rng(1).permutation(20) + 3]
    for i, v in enumerate(values):
        ga.set_fitness(i, v)
    best = ga.get_individual(values.index(3.0))
    ga.generation()
    assert len(ga) == 20 and ga.get_individual(0) == best
    assert [ga.get_fitness(i) for i in range(1, 20)] == [INF] * 19
    check_invariants(ga, 8, 10.0, (True, True))


@pytest.mark.parametrize("fitness, elite", [
    ([math.nan, 5.0, math.nan, INF], 5.0),
    ([math.nan, INF, math.nan, math.nan], INF),
    ([math.nan] * 4, "nan"),
    ([-INF, math.nan, 1.0, -INF], -INF),
])
def test_nan_fitness_never_beats_a_number(fitness, elite):
    ga = GA(3, {"population_size": 4})
    for i, f in enumerate(fitness):
        ga.set_fitness(i, f)
    ga.generation()
    got = ga.get_fitness(0)
    assert math.isnan(got) if elite == "nan" else got == elite


def test_set_fitness_past_the_end_is_ignored():
    ga = GA(2, {})
    assert ga.set_fitness(len(ga), 1.0) is None and ga.set_fitness(10**6, 1.0) is None
    assert [ga.get_fitness(i) for i in range(len(ga))] == [INF] * 10


@pytest.mark.parametrize("call, text", [
    (lambda g: g.get_individual(10), "index 10 is out of range for a population of 10"),
    (lambda g: g.get_fitness(10), "index 10 is out of range for a population of 10"),
    (lambda g: g.mutate(11), "index 11 is out of range for a population of 10"),
    (lambda g: g.mate(10, 0), "index 10 is out of range for a population of 10"),
    (lambda g: g.mate(0, 12), "index 12 is out of range for a population of 10"),
])
def test_index_errors(call, text):
    ga = GA(3, {})
    with raises_exact(IndexError, text):
        call(ga)


@pytest.mark.parametrize("num_parts, config, text", [
    (3, {"mutation_rate": 150.0}, "p=1.5 is outside range [0.0, 1.0]"),
    (3, {"mutation_rate": 150.0, "population_size": 4}, "p=1.5 is outside range [0.0, 1.0]"),
    (1, {"mutation_rate": 500, "population_size": 0}, "p=5 is outside range [0.0, 1.0]"),
    (1, {"mutation_rate": -1.0}, "p=-0.01 is outside range [0.0, 1.0]"),
    (1, {"mutation_rate": math.nan}, "p=nan is outside range [0.0, 1.0]"),
])
def test_mutation_rate_refused_at_construction(num_parts, config, text):
    with raises_exact(ValueError, text):
        GA(num_parts, config)


@pytest.mark.parametrize("num_parts, config", [
    (0, {"mutation_rate": 500.0}), (3, {"rotation_count": 0, "mutation_rate": math.nan}),
    (3, {"mutation_rate": 100.0}), (3, {"mutation_rate": 0.0}),
])
def test_mutation_rate_accepted(num_parts, config):
    ga = GA(num_parts, config)
    ga.mutate(0)
    ga.generation()


class Config(dict):
    def __getitem__(self, key):
        raise AssertionError("looked up through the dict itself")


@pytest.mark.parametrize("num_parts, config, exc, text", [
    (-1, {}, OverflowError, "argument 'num_parts': can't convert negative int to unsigned"),
    (1.5, {}, TypeError, "argument 'num_parts': 'float' object cannot be interpreted as an integer"),
    ("3", {}, TypeError, "argument 'num_parts': 'str' object cannot be interpreted as an integer"),
    (2**64, {}, OverflowError, "argument 'num_parts': int too big to convert"),
    (1, [("rotation_count", 4)], TypeError, "argument 'config': 'list' object is not an instance of 'dict'"),
    (1, {"rotation_count": 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
    (1, {"flip_h": 1}, TypeError, "'int' object is not an instance of 'bool'"),
    (1, {"flip_v": None}, TypeError, "'NoneType' object is not an instance of 'bool'"),
    (1, {"population_size": -1}, OverflowError, "can't convert negative int to unsigned"),
    (1, {"mutation_rate": "x"}, TypeError, "must be real number, not str"),
    # Keys convert in lookup order: rotation_count before flip_h before population_size.
    (1, {"population_size": -1, "flip_h": 0, "rotation_count": "4"}, TypeError,
     "'str' object cannot be interpreted as an integer"),
])
def test_argument_errors(num_parts, config, exc, text):
    with raises_exact(exc, text):
        GA(num_parts, config)


def test_accepted_config_forms():
    for config in [Config(rotation_count=4), collections.OrderedDict(rotation_count=4, other="ignored"),
                   {"rotation_count": np.uint8(4), "flip_h": np.bool_(False), "mutation_rate": 30}]:
        assert GA(3, config).get_individual(1)[0] == [0.0, 180.0, 180.0]
    with pytest.raises(TypeError):
        GA(3)
    with pytest.raises(TypeError):
        GA(3, {}, config={})


def test_populations_that_cannot_be_held_raise_memory_error():
    code = ("from kelvane.geo.algo.nest2d.genetic import GeneticAlgorithm as GA\n"
            "for n, c in [(2**62, {}), (2**40, {}), (3, {'population_size': 2**62}), (10**6, {'population_size': 10**9})]:\n"
            "    try:\n"
            "        GA(n, c)\n"
            "    except MemoryError:\n"
            "        print('MemoryError')\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120)
    assert (r.returncode, r.stdout.split()) == (0, ["MemoryError"] * 4), r.stderr
