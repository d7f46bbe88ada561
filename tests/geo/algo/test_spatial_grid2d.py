"""kelvane.geo.algo.spatial_grid2d: the uniform-grid index of items by bounding box."""
import pytest

from kelvane.geo.algo.spatial_grid2d import SpatialGrid
from tests.conftest import raises_exact

HUGE = [-1e300, -1e300, 1e300, 1e300]  # covers 2^32 x 2^32 cells: kept in the overflow list


@pytest.fixture
def grid():
    return SpatialGrid(10.0)


@pytest.mark.parametrize("item,query,found", [
    # [0, 0, 10, 10] reaches into cells 0 and 1 on both axes: a value on a border belongs to the next cell.
    ([0, 0, 10, 10], [10, 10, 15, 15], True),
    ([0, 0, 10, 10], [10.5, 0, 12, 5], True),     # shares cell (1, 0) without overlapping
    ([0, 0, 10, 10], [20, 20, 25, 25], False),
    ([0, 0, 9.99, 9.99], [10, 10, 15, 15], False),
    ([-5, -5, -1, -1], [-10, -10, -10, -10], True),  # cell (-1, -1)
    ([-5, -5, -1, -1], [0, 0, 0, 0], False),
    ([-5, -5, -1, -1], [-0.1, -0.1, 5, 5], True),
    ([15, 5, 1, 6], [0, 0, 100, 100], False),     # a box reversed in cells inserts nothing
    ([0, 0, 1, 1], [5, 15, 6, 1], False),         # and finds nothing
    ([5, 5, 1, 1], [0, 0, 1, 1], True),           # reversed within one cell: min and max cell agree
    ([0, 0, 1, 1, "extra"], [0, 0, 1, 1], True),  # values after the fourth are not read
])
def test_cells_shared_with_the_query(grid, item, query, found):
    grid.insert(3, item)
    assert grid.query(query) == ([3] if found else [])


def test_query_is_sorted_and_without_repeats(grid):
    assert grid.query([0, 0, 100, 100]) == []
    for index in (7, 1, 4):
        grid.insert(index, (1, 1, 2, 2))
    grid.insert(7, (1, 1, 35, 35))  # again, over many cells
    assert grid.query([0, 0, 40, 40]) == [1, 4, 7]


def test_duplicate_inserts_and_removal(grid):
    grid.insert(3, [0, 0, 5, 5])
    grid.insert(3, [0, 0, 5, 5])
    grid.insert(4, [0, 0, 5, 5])
    assert grid.query([0, 0, 5, 5]) == [3, 4]
    grid.remove(3, [0, 0, 5, 5])
    assert grid.query([0, 0, 5, 5]) == [4]
    grid.remove(99, [0, 0, 5, 5])
    grid.remove(4, [50, 50, 60, 60])  # no cell there
    assert grid.query([0, 0, 5, 5]) == [4]


def test_partial_removal_leaves_the_outer_cells(grid):
    grid.insert(1, [0, 0, 25, 5])   # cells x 0..2
    grid.remove(1, [0, 0, 5, 5])    # cell x 0 only
    assert grid.query([0, 0, 5, 5]) == []
    assert grid.query([20, 0, 21, 1]) == [1]


def test_clear_keeps_the_cell_size():
    g = SpatialGrid(2.5)
    g.insert(1, [0, 0, 1, 1])
    g.insert(2, HUGE)
    assert g.clear() is None
    assert g.query([0, 0, 1, 1]) == []
    assert repr(g) == "SpatialGrid(cell_size=2.5)"
    g.insert(1, [0, 0, 1, 1])
    assert g.query([2.5, 2.5, 3, 3]) == []  # cells keep their 2.5 size


def test_oversized_box_is_reported_by_every_query_and_removed_by_the_same_box(grid):
    grid.insert(5, [0, 0, 1, 1])
    grid.insert(9, HUGE)
    grid.insert(9, HUGE)
    assert grid.query([1e6, 1e6, 1e6 + 1, 1e6 + 1]) == [9]
    assert grid.query([0, 0, 1, 1]) == [5, 9]
    assert grid.query([15, 15, 0, 0]) == []  # a reversed query covers nothing
    grid.remove(9, [0, 0, 1, 1])  # a smaller box leaves the overflow entry
    assert grid.query([0, 0, 1, 1]) == [5, 9]
    grid.remove(9, HUGE)
    assert grid.query([0, 0, 1, 1]) == [5]


def test_query_and_remove_with_boxes_larger_than_the_grid(grid):
    # Boxes over many more cells than exist walk the existing cells; results are the same.
    for i in range(20):
        grid.insert(i, [i * 100.0, -i * 100.0, i * 100.0 + 1, -i * 100.0 + 1])
    assert grid.query([-1e12, -1e12, 1e12, 1e12]) == list(range(20))
    assert grid.query([-1e12, -1e12, 1e12, 0.5]) == list(range(20))
    assert grid.query([150, -1e12, 1e12, 1e12]) == list(range(2, 20))
    grid.remove(7, [-1e12, -1e12, 1e12, 1e12])
    assert 7 not in grid.query([-1e12, -1e12, 1e12, 1e12])


def test_nan_coordinates_map_to_cell_zero(grid):
    grid.insert(1, [float("nan")] * 4)
    assert grid.query([0, 0, 1, 1]) == [1]


@pytest.mark.parametrize("size,text", [(10.0, "SpatialGrid(cell_size=10)"), (2.5, "SpatialGrid(cell_size=2.5)"),
                                       (0.5, "SpatialGrid(cell_size=0.5)"), (1e-7, "SpatialGrid(cell_size=0.0000001)"),
                                       (1e17, "SpatialGrid(cell_size=100000000000000000)"),
                                       (0.1, "SpatialGrid(cell_size=0.1)"), (3, "SpatialGrid(cell_size=3)")])
def test_repr(size, text):
    assert repr(SpatialGrid(size)) == text


@pytest.mark.parametrize("size", [0.0, -1.0, float("nan"), float("inf"), -float("inf")])
def test_cell_size_must_be_positive_and_finite(size):
    with raises_exact(ValueError, "cell_size must be a positive finite number"):
        SpatialGrid(size)


@pytest.mark.parametrize("call,exc,message", [
    (lambda g: g.insert(-1, [0, 0, 1, 1]), OverflowError, "can't convert negative int to unsigned"),
    (lambda g: g.insert(1.5, [0, 0, 1, 1]), TypeError,
     "argument 'index': 'float' object cannot be interpreted as an integer"),
    (lambda g: g.insert(1, [0, 0, 1]), ValueError, "bbox must have 4 values (x_min, y_min, x_max, y_max), got 3"),
    (lambda g: g.query((0, 0)), ValueError, "bbox must have 4 values (x_min, y_min, x_max, y_max), got 2"),
    (lambda g: g.remove(1, "abcd"), TypeError, "argument 'bbox': expected a sequence, not str"),
    (lambda g: g.query(None), TypeError, "argument 'bbox': 'NoneType' object is not an instance of 'Sequence'"),
    (lambda g: g.query([0, 0, "x", 1]), TypeError, "argument 'bbox': must be real number, not str"),
    (lambda g: SpatialGrid("10"), TypeError, "argument 'cell_size': must be real number, not str"),
])
def test_bad_arguments(grid, call, exc, message):
    with raises_exact(exc, message):
        call(grid)


def test_docstrings():
    assert SpatialGrid.__doc__.startswith("A grid-based spatial index for fast overlap queries.\n\n")
    assert SpatialGrid.__text_signature__ == "(cell_size)"
    assert SpatialGrid.query.__doc__.endswith(":complexity: O(cells + k) where k = number of matching items")
    assert SpatialGrid.insert.__text_signature__ == "($self, index, bbox)"
