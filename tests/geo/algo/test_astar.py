import math

import pytest

from kelvane.geo.algo.astar import AStarPath, find_path


def square(x0, y0, x1, y1):
    return [(x0, y0), (x1, y0), (x1, y1), (x0, y1)]


FIELD = [square(0, 0, 10, 10)]


def test_same_cell():
    p = find_path((2.2, 2.2), (2.4, 2.8), FIELD)
    assert (p.waypoints, p.visited, p.length) == ([(2.5, 2.5)], 1, 0.0)


def test_straight_run_and_diagonal():
    p = find_path((1.5, 1.5), (8.5, 1.5), FIELD)
    assert p.waypoints == [(x + 0.5, 1.5) for x in range(1, 9)]
    assert p.length == 7.0
    p = find_path((1.5, 1.5), (3.5, 3.5), FIELD)
    assert p.waypoints == [(1.5, 1.5), (2.5, 2.5), (3.5, 3.5)]
    assert p.length == 2 * math.sqrt(2)


@pytest.mark.parametrize(
    "args",
    [
        ((1, 1), (2, 2), []),
        ((1, 1), (2, 2), FIELD, None, 0.0, 0.0),
        ((1, 1), (2, 2), FIELD, None, 0.0, -1.0),
        ((1, 1), (2, 2), FIELD, None, 0.0, float("nan")),
        ((1, 1), (2, 2), FIELD, None, 0.0, float("inf")),
        # More than 9 cells (Chebyshev) from every free cell.
        ((-30, 5), (5, 5), FIELD),
    ],
)
def test_none(args):
    assert find_path(*args) is None


def test_dividing_wall():
    wall = [square(4.8, -5, 5.2, 15)]
    assert find_path((1.5, 5.5), (8.5, 5.5), FIELD, wall) is None


def test_snapping_ring_order():
    # The start's own cell (col 0, row 5) is outside the free space [1, 11); ring 1 is searched
    # row by row from the lowest: its lowest row holds a free cell at column 1.
    free = [square(1, 1, 11, 11)]
    p = find_path((0.5, 5.5), (5.5, 5.5), free)
    # Origin is (0, 0); the start cell (0, 5) is blocked, ring 1 gives (1, 4) first.
    assert p.waypoints[0] == (1.5, 4.5)
    # The column truncates toward zero (-8.5 -> -8): the free column 1 lies in ring 9, whose lowest
    # free cell in it is row 1; ten rings away gives None.
    assert find_path((-8.5, 5.5), (5.5, 5.5), free).waypoints[0] == (1.5, 1.5)
    assert find_path((-9.5, 5.5), (5.5, 5.5), free) is None


def test_corner_touching_blocked_cells_pass_diagonally():
    # Tiny obstacles grown by 0.05 block exactly the cells (4, 4) and (5, 5), which touch at a corner;
    # the diagonal step between them needs only its target cell free.
    obstacles = [square(4.4, 4.4, 4.6, 4.6), square(5.4, 5.4, 5.6, 5.6)]
    p = find_path((4.5, 5.5), (5.5, 4.5), FIELD, obstacles, -0.45)
    assert p.waypoints == [(4.5, 5.5), (5.5, 4.5)]
    assert p.length == math.sqrt(2)


def test_margin_zero_blocks_cell_within_half_cell_of_straight_edge():
    # Obstacle edge at x = 5.1: the cell centred at x = 4.5 lies 0.6 away (free), the one at 5.5 inside.
    # Grown by half a cell the edge moves to 4.6: the centre 4.5 is 0.1 outside, still free; an edge at
    # 4.9 moves to 4.4 and blocks the column at 4.5.
    free = [square(0, 0, 10, 10)]
    p = find_path((4.5, 1.5), (4.5, 8.5), free, [square(5.1, -5, 20, 20)])
    assert p is not None and all(x == 4.5 for x, _ in p.waypoints)
    p = find_path((3.5, 1.5), (3.5, 8.5), free, [square(4.9, -5, 20, 20)])
    assert p is not None and all(x <= 3.5 for x, _ in p.waypoints)
    assert find_path((4.5, 1.5), (4.5, 8.5), free, [square(4.9, -5, 20, 20)]).waypoints[0][0] == 3.5


def test_route_avoids_obstacle_and_is_connected():
    free = [square(0, 0, 20, 20)]
    obstacles = [square(5, 0, 6, 15)]
    p = find_path((2.5, 2.5), (12.5, 2.5), free, obstacles)
    for (x0, y0), (x1, y1) in zip(p.waypoints, p.waypoints[1:]):
        assert max(abs(x1 - x0), abs(y1 - y0)) == 1.0
    assert all(not (4.5 <= x <= 6.5 and y <= 15.0) for x, y in p.waypoints)
    assert p.length == pytest.approx(sum(math.dist(a, b) for a, b in zip(p.waypoints, p.waypoints[1:])))
    assert p.visited >= len(p.waypoints)
    # Obstacles with fewer than 3 points are ignored; None is no obstacles.
    assert find_path((2.5, 2.5), (12.5, 2.5), free, [[(1, 1), (2, 2)]]).waypoints == \
        find_path((2.5, 2.5), (12.5, 2.5), free, None).waypoints


def test_deterministic():
    free = [square(0, 0, 30, 30)]
    obstacles = [square(10, 5, 12, 25), square(18, 0, 19, 20)]
    a = find_path((1.5, 1.5), (28.5, 28.5), free, obstacles, 0.3, 0.5)
    b = find_path((1.5, 1.5), (28.5, 28.5), free, obstacles, 0.3, 0.5)
    assert (a.waypoints, a.visited, a.length) == (b.waypoints, b.visited, b.length)


def test_grid_too_large_is_memory_error():
    with pytest.raises(MemoryError, match=r"\d+ x \d+ cells"):
        find_path((0, 0), (1, 1), [square(0, 0, 1e9, 1e9)], None, 0.0, 1e-3)


def test_result_class():
    p = find_path((1.5, 1.5), (3.5, 1.5), FIELD)
    assert isinstance(p, AStarPath)
    with pytest.raises(TypeError):
        AStarPath()
    with pytest.raises(AttributeError):
        p.length = 3.0


@pytest.mark.parametrize(
    "args, exc, name",
    [
        ((1, (2, 2), FIELD), TypeError, "from_"),
        (((1, 1), 2, FIELD), TypeError, "to"),
        (((1, 1), (2, 2), "abc"), TypeError, "free_space"),
        (((1, 1), (2, 2), FIELD, "abc"), TypeError, "obstacles"),
        (((1, 1), (2, 2), [[0, 1, 1]]), TypeError, "free_space"),
        (((1, 1), (2, 2), FIELD, None, "x"), TypeError, "obstacle_margin"),
    ],
)
def test_bad_arguments(args, exc, name):
    with pytest.raises(exc, match=f"argument '{name}'"):
        find_path(*args)
