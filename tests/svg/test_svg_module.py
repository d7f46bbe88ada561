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
    assert svg.parse_svg_path_data.__text_signature__ == "(path_data, transform=None, scale_x=1.0, scale_y=1.0)"
    assert svg.geometry_to_svg_path.__text_signature__ == "(geometry, width, height)"
    for f in (svg.parse_svg_path_data, svg.geometry_to_svg_path, svg.length.parse_svg_length,
              svg.transform.parse_svg_transform):
        assert f.__doc__ is None  # a text signature and no further doc text


def test_star_import_brings_the_listed_names():
    ns = {}
    exec("from kelvane.svg import *", ns)
    assert {"parse_svg_path_data", "geometry_to_svg_path", "length", "transform"} <= set(ns)
    assert "color" not in ns
