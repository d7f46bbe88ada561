import pytest

from kelvane.geo.algo.ordering import order_nearest_neighbor


@pytest.mark.parametrize(
    "paths, expected",
    [
        ([], []),
        ([[(5.0, 5.0)]], [0]),
        ([[]], [0]),
        # The longest path starts; from its end B's start is nearer than A's.
        ([[(0, 0), (10, 0)], [(50, 0), (60, 0)], [(11, 0), (20, 0), (30, 0)]], [2, 1, 0]),
        # Equal distances from the end (0, 0): the lower index first.
        ([[(9, 9), (0, 0), (0, 0)], [(1, 0), (2, 0)], [(-1, 0), (-2, 0)]], [0, 1, 2]),
        # Of two equally long paths the later one starts.
        ([[(0, 0), (1, 0)], [(5, 0), (6, 0)]], [1, 0]),
        # One-point paths are left out unless they start the tour.
        ([[(0, 0), (1, 0), (2, 0)], [(3, 0)], [(4, 0), (5, 0)]], [0, 2]),
        ([[(0, 0)], [(1, 0)], [(2, 0)]], [2]),
        # Only start points attract: B ends next to A's end but starts far away.
        ([[(0, 0), (1, 0), (10, 0)], [(100, 0), (10.5, 0)], [(20, 0), (21, 0)]], [0, 2, 1]),
        # Every path empty: the starting index alone, no end point read.
        ([[], [], []], [2]),
        # NaN distances never win; the NaN-started path is never reached.
        ([[(0, 0), (1, 0), (2, 0)], [(float("nan"), 0), (1, 1)], [(3, 0), (4, 0)]], [0, 2]),
    ],
)
def test_order(paths, expected):
    assert order_nearest_neighbor(paths) == expected


def test_matches_reference_greedy():
    import random

    rng = random.Random(5)
    paths = [[(rng.uniform(0, 100), rng.uniform(0, 100)) for _ in range(rng.randint(0, 4))] for _ in range(300)]
    start = max(range(len(paths)), key=lambda i: (len(paths[i]), i))
    order, seen = [start], {start}
    while True:
        end = paths[order[-1]][-1]
        best, best_d = None, float("inf")
        for i, p in enumerate(paths):
            if i in seen or len(p) < 2:
                continue
            d = (p[0][0] - end[0]) ** 2 + (p[0][1] - end[1]) ** 2
            if d < best_d:
                best, best_d = i, d
        if best is None:
            break
        order.append(best)
        seen.add(best)
    assert order_nearest_neighbor(paths) == order


@pytest.mark.parametrize(
    "paths, exc, message",
    [
        ([[0, 1]], TypeError, "argument 'paths': "),  # numbers where points are required
        ("ab", TypeError, "argument 'paths': "),
        ([[(0,), (1, 1, 1)]], ValueError, "expected a sequence of 2 or 3 floats"),
    ],
)
def test_bad_points(paths, exc, message):
    with pytest.raises(exc) as info:
        order_nearest_neighbor(paths)
    assert type(info.value) is exc and str(info.value).startswith(message)
