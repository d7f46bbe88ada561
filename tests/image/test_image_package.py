"""The kelvane.image package: its docstring, __all__, registration order, submodules and the
rasterize_scanlines function."""
import sys
import types

import pytest

import kelvane
import kelvane.image as image

SUBMODULES = ["composite", "convert", "srgb", "grayscale", "dither", "pbr", "preprocess", "ramp", "render",
              "scan", "transparency"]


def test_package_doc_and_all():
    assert image.__doc__ == (
        "Image processing functions for CNC engraving applications.\n\n"
        "Provides sRGB/linear color space conversions, RGBA-to-grayscale/binary conversions with alpha "
        "unpremultiplication, grayscale normalization with auto-levels, dithering algorithms (error diffusion "
        "with serpentine scan, Bayer, newsprint and halftone screens, minimum run length) for converting "
        "grayscale images to binary output, edge ramps for sloped relief edges, and scanline rasterization for "
        "converting Ops scanlines into pixel buffers.")
    # Alphabetical, each name once, though every registration also lists what it adds.
    assert image.__all__ == ["composite", "convert", "dither", "grayscale", "pbr", "preprocess", "ramp",
                             "rasterize_scanlines", "render", "scan", "srgb", "transparency"]
    assert sys.modules["kelvane.image"] is image is kelvane.image


def test_members_are_registered_in_order():
    members = [n for n in vars(image) if not n.startswith("__")]
    assert members == ["composite", "convert", "srgb", "grayscale", "dither", "pbr", "preprocess", "ramp",
                       "render", "rasterize_scanlines", "scan", "transparency"]


@pytest.mark.parametrize("name", SUBMODULES)
def test_submodules(name):
    module = sys.modules["kelvane.image." + name]
    assert getattr(image, name) is module
    assert module.__name__ == name
    assert module.__doc__ == ("PBR BRDF integration for IBL." if name == "pbr" else None)


def test_rasterize_scanlines_is_a_function_of_the_package():
    f = image.rasterize_scanlines
    assert isinstance(f, types.BuiltinFunctionType) and not isinstance(f, types.ModuleType)
    assert "kelvane.image.rasterize_scanlines" not in sys.modules
    assert f.__module__ == "kelvane.image"
    assert f.__text_signature__ == "(ops, width_px, height_px, px_per_mm, origin_mm=..., radius_px=0)"
    assert f.__doc__.splitlines()[0] == "Rasterize ScanLine commands from *ops* into a 2D power-map buffer."
