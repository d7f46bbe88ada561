"""The build and test tools are pinned once, in requirements-test.txt; pyproject.toml repeats the pins."""
import pathlib
import re

import pytest

tomllib = pytest.importorskip("tomllib")

ROOT = pathlib.Path(__file__).resolve().parent.parent


def _name(requirement):
    return re.split(r"[<>=!~;\[ ]", requirement, maxsplit=1)[0].lower().replace("_", "-")


def _pins():
    lines = (line.split("#", 1)[0].strip() for line in (ROOT / "requirements-test.txt").read_text().splitlines())
    return [line.replace(" ", "") for line in lines if line]


def _pyproject():
    return tomllib.loads((ROOT / "pyproject.toml").read_text())


def test_every_pin_is_bounded_and_named_once():
    pins = _pins()
    names = [_name(p) for p in pins]
    assert len(names) == len(set(names)), pins
    for pin in pins:
        assert ">=" in pin and "<" in pin.replace("<=", ""), f"{pin} needs a tested lower and an untried upper bound"
    assert {"pytest", "pytest-xdist", "scikit-build-core", "numpy", "pyclipr", "shapely"} <= set(names)


def test_test_extra_is_the_pinned_set():
    extra = [r.replace(" ", "") for r in _pyproject()["project"]["optional-dependencies"]["test"]]
    assert sorted(extra) == sorted(_pins())


def test_build_requirements_use_the_pinned_ranges():
    pins = {_name(p): p for p in _pins()}
    for requirement in _pyproject()["build-system"]["requires"]:
        requirement = requirement.replace(" ", "")
        assert pins.get(_name(requirement)) == requirement, requirement
