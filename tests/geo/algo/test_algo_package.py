"""The kelvane.geo.algo package: its text, its 27 submodules in their fixed order, each entered in
sys.modules under its dotted name."""
import subprocess
import sys

import kelvane.geo.algo as algo

SUBMODULES = ["analysis", "astar", "clipping", "cylindrical", "engagement", "fillet", "fitting", "helix", "hull",
              "medial_axis", "interp", "intersect", "minkowski2d", "narrow", "nest2d", "offset", "ordering",
              "overcut", "polylabel", "ramp", "rootfind", "simplify", "smooth", "spatial_grid2d", "spiral",
              "trace", "trochoid"]


def test_package_text():
    doc = algo.__doc__
    assert doc.startswith("Geometric algorithms for path processing.\n\n")
    assert doc.endswith("configurable corner-angle thresholds to preserve sharp features.\n")
    paragraphs = doc[:-1].split("\n\n")
    assert len(paragraphs) == 8
    assert [p.split(" ", 1)[0] for p in paragraphs[2:]] == ["Clipping", "Fitting", "Minkowski", "Nesting",
                                                           "Simplification", "Smoothing"]
    assert paragraphs[4] == ("Minkowski sums — compute Minkowski sums, convolutions, and no-fit\n"
                             "polygons for 2D toolpath generation, nesting, and packing algorithms.")


def test_submodules_in_order_and_in_sys_modules():
    modules = [name for name, value in vars(algo).items() if type(value) is type(algo)]
    assert modules == SUBMODULES
    for name in SUBMODULES:
        assert sys.modules["kelvane.geo.algo." + name] is getattr(algo, name)
        assert getattr(algo, name).__name__ == name
    assert algo.__all__ == SUBMODULES
    assert sys.modules["kelvane.geo.algo"] is algo


def test_import_of_a_submodule_in_a_fresh_interpreter():
    code = ("import sys, kelvane.geo.algo.offset as o\n"
            "print(sys.modules['kelvane.geo.algo.offset'] is o, o.__name__, o.__all__)")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert r.stdout.split("\n")[0] == ("True offset ['concentric_offsets', 'find_deepest_cores', "
                                        "'offset_contour_group', 'compute_inset_region']")


def test_module_texts():
    from kelvane.geo.algo import clipping, minkowski2d, offset, polylabel, spatial_grid2d
    assert offset.__doc__ == ("Polygon offsetting operations for geometry data.\n\n"
                              "Provides concentric inward offset generation for adaptive clearing\n"
                              "and pocketing toolpath generation.\n")
    assert polylabel.__doc__ == "Pole-of-inaccessibility computation via Polylabel."
    assert spatial_grid2d.__doc__ == ("Grid-based spatial index for fast overlap queries.\n\n"
                                      "Divides the 2D plane into fixed-size cells and associates each\n"
                                      "inserted item with the cells its bounding box touches.\n")
    assert clipping.__doc__ == ("Line and polygon clipping operations.\n\n"
                                "Provides functions for clipping line segments against rectangles and\n"
                                "polygon regions, as well as converting between float and Clipper\n"
                                "integer coordinate systems.\n")
    assert minkowski2d.__doc__ == ("Minkowski sum operations for 2D polygon toolpath generation.\n\n"
                                   "Provides convolution of point sequences and segments, Minkowski sums\n"
                                   "for convex polygons, and no-fit polygon / inner fit polygon calculations\n"
                                   "used in nesting and packing algorithms.\n")
    assert clipping.__all__ == ["clip_line_segment_with_rect", "clip_line_segment_with_polygons",
                                "subtract_polygons_from_line_segment", "clip_line_segment_with_rect_2d",
                                "clip_line_segment_with_polygons_2d", "subtract_polygons_from_line_segment_2d",
                                "to_clipper", "from_clipper"]
    assert minkowski2d.__all__ == ["get_polygon_minkowski_sum_convex", "get_inner_fit_polygon", "get_no_fit_polygon",
                                   "calculate_input_scale", "convolve_two_segments", "convolve_point_sequences"]
    assert polylabel.__all__ == ["find_largest_circle", "get_polylabel"]
    assert spatial_grid2d.__all__ == ["SpatialGrid"]
    # Signature-only docstrings: CPython keeps the signature and leaves no further text.
    for f, sig in [(polylabel.get_polylabel, "(shell, holes=None, precision=0.5)"),
                   (offset.offset_contour_group, "(solid_path, hole_paths, offset, join_style=...)"),
                   (minkowski2d.calculate_input_scale, "(polygons, max_int=2147483647)"),
                   (clipping.to_clipper, "(polygon)")]:
        assert f.__text_signature__ == sig
