"""The public surface (modules, classes, callables, text signatures, docstrings, __all__) stays as
recorded in tests/data/surface.json; regenerate with KELVANE_REGENERATE_FIXTURES=1 when a change to
it is intended."""
import json
import os
from pathlib import Path

from tests.surface import snapshot

FIXTURE = Path(__file__).parent / "data" / "surface.json"


def test_public_surface_matches_the_recorded_one():
    now = json.loads(json.dumps(snapshot(), sort_keys=True))
    if os.environ.get("KELVANE_REGENERATE_FIXTURES"):
        FIXTURE.write_text(json.dumps(now, indent=1, ensure_ascii=False, sort_keys=True) + "\n")
    recorded = json.loads(FIXTURE.read_text())
    assert sorted(now) == sorted(recorded), "modules differ"
    for key in recorded:
        assert now[key] == recorded[key], f"surface of {key} differs"
