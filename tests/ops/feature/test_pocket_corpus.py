"""The analysis, regions and plans of the pocket corpus against the values recorded when each passage was
clipped against the whole pocket: passages clipped near themselves keep every class, width, entry edge
and region (passages are compared by geometry: their vertex numbering starts at a canonical vertex)."""
import json
import os

import pytest

import pocket_corpus as pc

RECORDED = os.path.join(os.path.dirname(__file__), "..", "..", "data", "feature", "pocket_corpus.json")


@pytest.fixture(scope="module")
def recorded():
    with open(RECORDED) as f:
        return json.load(f)


@pytest.fixture(scope="module")
def corpus():
    return pc.pockets()


def passages_key(record):
    """Each passage as (class, width to 1e-6, entry edges to 1e-5), in sorted order."""
    return sorted((cls, round(width, 6), [[[round(c, 5) for c in p] for p in e] for e in entries])
                  for cls, width, entries in record)


@pytest.mark.parametrize("name", list(pc.pockets()))
def test_the_corpus_keeps_its_analysis_regions_and_plan(name, recorded, corpus):
    boundary, islands, r = corpus[name]
    want = recorded[name]
    got = pc.analysis_record(boundary, islands, r)
    assert len(got) == len(want["analysis"])
    assert passages_key(got) == passages_key(want["analysis"])
    widths = [w for _, w, _ in got]
    assert widths == sorted(widths, reverse=True)
    for (area, entry, r_max, vertices), (w_area, w_entry, w_r_max, w_vertices) in zip(
            pc.regions_record(boundary, islands, r), want["regions"]):
        assert area == pytest.approx(w_area, rel=1e-9)
        assert entry == pytest.approx(w_entry, abs=1e-6)
        assert r_max == pytest.approx(w_r_max, abs=1e-6)
        assert len(vertices) == len(w_vertices)
        assert [c for v in vertices for c in v] == pytest.approx([c for v in w_vertices for c in v], abs=2e-6)
    assert pc.plan_digest(boundary, islands, r) == want["plan"]


@pytest.mark.parametrize("name", ["star 500", "comb of narrow slots", "islands 0.1 apart", "100 islands 0.1 apart",
                                  "three rooms", "L-shape, island across the bend"])
def test_entry_edges_are_those_of_the_plain_scan(name, corpus):
    # The analysis finds them through an index of the boundary's edges; the polygon module's service
    # measures every edge.
    from kelvane.geo.shape.polygon import find_entry_edges
    from kelvane.ops.feature.narrow import analyze_pocket
    boundary, islands, r = corpus[name]
    passages = analyze_pocket(boundary, islands, r)
    assert passages
    for polygon, _, _, entries in passages:
        assert entries == find_entry_edges(polygon, [boundary] + islands, 0.1)
