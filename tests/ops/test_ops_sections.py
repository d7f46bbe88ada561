"""Sections and state blocks of an Ops: the walk, the filters, the classes, their representations and errors."""
import pytest

from conftest import raises_exact
from kelvane.ops import Ops, OpsSection, OpsSectionRange
from kelvane.ops.types import RasterMode, SectionType, StateBlock

VO, RF = SectionType.VECTOR_OUTLINE, SectionType.RASTER_FILL


def shape(sections):
    return [(None if s.section_type is None else s.section_type.name,
             None if s.raster_mode is None else s.raster_mode.name, s.marker_indices, s.content_indices)
            for s in sections]


def loose_and_stray():
    ops = Ops()
    ops.ops_section_start(VO, "w")       # 0
    ops.line_to(1, 1)                    # 1
    ops.line_to(2, 2)                    # 2
    ops.ops_section_end(VO)              # 3
    ops.line_to(3, 3)                    # 4
    ops.ops_section_start(RF, "", raster_mode=RasterMode.DITHER)  # 5
    ops.ops_section_start(RF, "", raster_mode=RasterMode.DEPTH_MAP)  # 6 closes the unclosed 5
    ops.ops_section_end(VO)              # 7 (its own type is not read)
    ops.ops_section_end(VO)              # 8 stray end
    ops.move_to(0, 0)                    # 9
    return ops


def test_section_walk_with_loose_commands_unclosed_starts_and_stray_ends():
    ops = loose_and_stray()
    expected = [("VECTOR_OUTLINE", None, [0, 3], [1, 2]), (None, None, [], [4]),
                ("RASTER_FILL", "DITHER", [5], []), ("RASTER_FILL", "DEPTH_MAP", [6, 7], []),
                (None, None, [8], []), (None, None, [], [9])]
    assert shape(ops.sections()) == expected
    assert shape(ops.section_ranges()) == expected
    assert all(type(s) is OpsSectionRange for s in ops.section_ranges())
    assert shape(ops.sections_by_type(VO)) == expected[:1]
    assert shape(ops.sections_by_mode(RasterMode.DITHER)) == expected[2:3]
    assert Ops().sections() == [] == Ops().section_ranges() == Ops().state_blocks()
    plain = Ops()
    plain.line_to(1, 1)
    plain.set_power(1)
    assert shape(plain.sections()) == [(None, None, [], [0, 1])]


def test_attributes_are_fresh_and_read_only():
    s = loose_and_stray().sections()[0]
    s.marker_indices.append(99)
    assert s.marker_indices == [0, 3]
    assert s.section_type is not s.section_type
    with pytest.raises(AttributeError):
        s.marker_indices = []
    for cls in (OpsSection, OpsSectionRange, StateBlock):
        with pytest.raises(TypeError):
            cls()


def blocks_ops():
    ops = Ops()
    ops.ops_section_start(VO, "")            # 0
    for i, name in enumerate(["cell-1", "cells", "cell-22", None, "labels"]):
        ops.state_block_start(name)          # 1, 4, 7, 10, 13
        ops.line_to(i, i)
        ops.state_block_end()
    ops.line_to(9, 9)                        # 16: in no block
    ops.ops_section_end(VO)                  # 17
    return ops


def test_state_blocks_and_patterns():
    ops = blocks_ops()
    sec = ops.sections()[0]
    blocks = sec.state_blocks(ops)
    assert [(b.name, b.marker_indices, b.content_indices) for b in blocks] == [
        ("cell-1", [1, 3], [2]), ("cells", [4, 6], [5]), ("cell-22", [7, 9], [8]), (None, [10, 12], [11]),
        ("labels", [13, 15], [14])]
    assert [b.name for b in ops.state_blocks()] == [b.name for b in blocks]
    for pattern, names in [("cell-*", ["cell-1", "cell-22"]), ("labels", ["labels"]), ("*", ["cell-1", "cells", "cell-22", "labels"]),
                           ("c*l", []), ("cell-", [])]:
        assert [b.name for b in sec.state_blocks_by_name(ops, pattern)] == names
    content = sec.state_block_content(ops, blocks[2])
    assert (len(content), content.endpoint(0)) == (1, (2.0, 2.0, 0.0))
    assert blocks[2].content(ops).endpoint(0) == (2.0, 2.0, 0.0)
    same = sec.content(ops)
    other = ops.section_content(sec)
    assert [same.endpoint(i) for i in range(len(same))] == [other.endpoint(i) for i in range(len(other))]
    assert len(same) == 16 and same.last_move_to == (0.0, 0.0, 0.0)


def test_untyped_section_blocks_are_not_reported_by_ops():
    ops = Ops()
    ops.state_block_start("x")
    ops.state_block_end()
    assert ops.state_blocks() == []
    assert [b.name for b in ops.sections()[0].state_blocks(ops)] == ["x"]


@pytest.mark.parametrize("build,text", [
    (lambda o: (o.state_block_start(None), o.state_block_start(None)), "nested StateBlockStart detected"),
    (lambda o: o.state_block_end(), "StateBlockEnd without matching StateBlockStart"),
    (lambda o: o.state_block_start("a"), "unclosed StateBlockStart"),
])
def test_state_block_errors(build, text):
    ops = Ops()
    ops.ops_section_start(VO, "")
    build(ops)
    sec = ops.sections()[0]
    for call in (ops.state_blocks, lambda: sec.state_blocks(ops), lambda: sec.state_blocks_by_name(ops, "*")):
        with raises_exact(RuntimeError, "invalid command: " + text):
            call()


def test_index_lists_from_a_longer_ops_raise_index_error():
    ops = blocks_ops()
    sec = ops.sections()[0]
    block = sec.state_blocks(ops)[4]
    rng = ops.section_ranges()[0]
    short = Ops()
    short.line_to(1, 1)
    for call in (lambda: sec.content(short), lambda: rng.content(short), lambda: short.section_content(sec),
                 lambda: sec.state_block_content(short, block), lambda: block.content(short),
                 lambda: sec.state_blocks(short), lambda: sec.state_blocks_by_name(short, "*")):
        with raises_exact(IndexError, "index out of range"):
            call()
    assert len(short) == 1


def test_reprs():
    ops = Ops()
    ops.ops_section_start(VO, "")
    ops.state_block_start('a"b\\\n')
    ops.line_to(1, 1)
    ops.state_block_end()
    ops.ops_section_end(VO)
    ops.ops_section_start(RF, "", raster_mode=RasterMode.VARIABLE_POWER)
    ops.state_block_start(None)
    ops.state_block_end()
    secs = ops.sections()
    assert repr(secs[0]) == ("OpsSection(section_type=Some(VectorOutline), raster_mode=None, "
                             "marker_indices=[0, 4], content_indices=[1, 2, 3])")
    assert repr(ops.section_ranges()[1]) == ("OpsSectionRange(section_type=Some(RasterFill), "
                                             "raster_mode=Some(VariablePower), marker_indices=[5], content_indices=[6, 7])")
    assert repr(ops.state_blocks()[0]) == 'StateBlock(name=Some("a\\"b\\\\\\n"), marker_indices=[1, 3], content_indices=[2])'
    assert repr(ops.state_blocks()[1]) == "StateBlock(name=None, marker_indices=[6, 7], content_indices=[])"
    assert repr(Ops().sections()) == "[]"
    loose = Ops()
    loose.line_to(1, 1)
    assert repr(loose.sections()[0]) == "OpsSection(section_type=None, raster_mode=None, marker_indices=[], content_indices=[0])"


def test_section_params():
    ops = loose_and_stray()
    assert ops.section_params(0) == (VO, "w", None)
    assert ops.section_params(5) == (RF, "", RasterMode.DITHER)
    assert ops.section_params(3) == (VO, None, None)
    with raises_exact(TypeError, "Not an OpsSection command"):
        ops.section_params(9)
    with raises_exact(IndexError, "index out of range"):
        ops.section_params(10)
    with pytest.raises(OverflowError):
        ops.section_params(-1)


def test_bad_arguments():
    ops = blocks_ops()
    sec = ops.sections()[0]
    for call in (lambda: sec.content(3), lambda: sec.state_blocks("x"), lambda: sec.state_block_content(ops, sec),
                 lambda: sec.state_blocks_by_name(ops, 3), lambda: ops.sections_by_type(0),
                 lambda: ops.sections_by_mode(VO), lambda: ops.section_content(ops.state_blocks()[0])):
        with pytest.raises(TypeError):
            call()
