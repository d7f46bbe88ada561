import sys

import kelvane
import kelvane.svg as svg


def test_module_text_members_and_keys():
    assert svg.__doc__ == (
        "SVG parsing and geometry extraction.\n\nExtracts Geometry objects from SVG documents \u2014 either as a "
        "flat list\nor grouped by layer or by color \u2014 and provides parsers for path data\nand transforms, "
        "length handling, metadata extraction and path export.\n")
    assert sys.modules["kelvane.svg"] is svg is kelvane.svg
    assert svg.length is sys.modules["kelvane.svg.length"]
    assert svg.transform is sys.modules["kelvane.svg.transform"]
    assert svg.parse_svg_path_data.__text_signature__ == (
        "(path_data, transform=None, scale_x=1.0, scale_y=1.0, tolerance=0.01)")
    assert svg.geometry_to_svg_path.__text_signature__ == "(geometry, width, height)"


# The imports say what their output's units and y axis are and what the scales do.
DOCUMENTED = ["svg_string_to_geometries", "svg_string_to_geometry", "parse_svg_path_data",
              "svg_string_to_geometries_by_layer", "svg_string_to_geometry_by_layer"]
FUNCTIONS = ["svg_string_to_geometries", "svg_string_to_geometry", "parse_svg_path_data", "geometry_to_svg_path",
             "svg_string_to_geometries_by_layer", "svg_string_to_geometry_by_layer",
             "svg_string_to_geometries_by_color", "svg_string_to_geometry_by_color", "filter_svg_by_color"]


def test_all_functions_and_submodules_in_order():
    assert svg.__all__ == ["geometry_to_svg_path", "parse_svg_path_data", "svg_string_to_geometries",
                           "svg_string_to_geometry", "svg_string_to_geometries_by_layer",
                           "svg_string_to_geometry_by_layer", "svg_string_to_geometries_by_color",
                           "svg_string_to_geometry_by_color", "filter_svg_by_color", "length", "metadata",
                           "transform"]
    members = [k for k in vars(svg) if not k.startswith("__")]
    assert members == FUNCTIONS + ["length", "metadata", "transform", "color"]
    for name in ("length", "metadata", "transform", "color"):
        assert sys.modules["kelvane.svg." + name] is getattr(svg, name)
    for name in FUNCTIONS:
        doc = getattr(svg, name).__doc__
        if name not in DOCUMENTED:
            continue
        assert "y axis, which points down" in doc or "svg_string_to_geometries for units" in doc, name
        if name in DOCUMENTED[:3]:
            assert ":param scale_x: The divisor" in doc and ":param tolerance:" in doc, name


def test_star_import_brings_the_listed_names():
    ns = {}
    exec("from kelvane.svg import *", ns)
    assert set(ns) - {"__builtins__"} == set(FUNCTIONS) | {"length", "metadata", "transform"}
    assert "color" not in ns
    exec("import kelvane.svg.color; C = kelvane.svg.color.ColorAttr", ns)
    assert ns["C"].ANY.value == "any"


def test_fuzz_corpus_through_the_python_functions():
    import pathlib

    from kelvane.geo import Geometry

    corpus = sorted((pathlib.Path(__file__).parent.parent / "data" / "svg_fuzz").iterdir())
    assert len(corpus) >= 20
    for path in corpus:
        text = path.read_bytes().decode("utf-8", errors="replace")
        try:
            geometries = svg.parse_svg_path_data(text, [[1, 0, 3], [0, -2, 1]], 0.5, -3)
        except ValueError as e:
            assert str(e) == "invalid SVG path data: no valid SVG path commands found"
        else:
            assert all(type(g) is Geometry for g in geometries)
            for g in geometries:
                assert type(svg.geometry_to_svg_path(g, 640, -480)) is str
        assert svg.transform.parse_svg_transform(text).shape == (3, 3)
        try:
            value, unit = svg.length.parse_svg_length(text)
        except ValueError as e:
            assert str(e).startswith("failed to parse SVG: invalid SVG length")
        else:
            assert unit and type(value) is float
