"""Replay of the documents kept by tests/fuzz/fuzz_svg_document.py: every property still holds."""
import importlib.util
import pathlib

import pytest

HERE = pathlib.Path(__file__).parent
CORPUS = sorted((HERE.parent / "data" / "svg_document_fuzz").iterdir())


def load_checks():
    spec = importlib.util.spec_from_file_location("fuzz_svg_document", HERE.parent / "fuzz" / "fuzz_svg_document.py")
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.check


@pytest.mark.parametrize("path", CORPUS, ids=lambda p: p.name[:8])
def test_kept_documents_keep_every_property(path):
    assert load_checks()(path.read_bytes().decode("utf-8", errors="replace")) is None


def test_corpus_is_present():
    assert len(CORPUS) >= 20
