"""The package over the compiled module: real signatures, functions that
pickle by name (as Dask and process pools hand them to workers), and the
version of the tool."""

import concurrent.futures
import inspect
import multiprocessing
import os
import pickle

import numpy
import pytest

import fractal_terrain
from conftest import run_tool

ENTRY_KEYWORDS = {
    "size": 257, "spacing": 30.0, "seed": 346, "roughness": 10, "max_height": 1000, "glaciation": 20, "raw": False,
    "threads": 0, "erosion": 0, "erosion_iterations": None, "erosion_rain": None, "erosion_capacity": None,
    "talus_angle": None}


def test_the_functions_have_their_keywords_and_defaults():
    for function, extra in [(fractal_terrain.generate, {"masks": False, "window": None}),
                            (fractal_terrain.convert_entries, {})]:
        parameters = inspect.signature(function).parameters
        assert {name: p.default for name, p in parameters.items()} == dict(ENTRY_KEYWORDS, **extra), function.__name__
    save = inspect.signature(fractal_terrain.save).parameters
    assert list(save) == ["path", "heights", "spacing", "format", "preview", "entries", "threads", "epsg", "origin",
                          "cog", "compression", "ignore_free_space"]
    assert [p.kind for p in save.values()][1:3] == [inspect.Parameter.POSITIONAL_OR_KEYWORD,
                                                    inspect.Parameter.KEYWORD_ONLY]
    # The defaults of the signature are the ones the compiled module applies.
    assert fractal_terrain.convert_entries() == fractal_terrain._native.convert_entries()
    for name in fractal_terrain.__all__:
        assert "object" not in str(inspect.signature(getattr(fractal_terrain, name))), name
        assert len(getattr(fractal_terrain, name).__doc__) > 200, name


def test_the_functions_pickle_by_name_and_run_in_other_processes():
    for name in fractal_terrain.__all__:
        function = getattr(fractal_terrain, name)
        assert pickle.loads(pickle.dumps(function)) is function
    # A fresh interpreter, as a cluster's worker is: it imports the package itself.
    with concurrent.futures.ProcessPoolExecutor(2, mp_context=multiprocessing.get_context("spawn")) as pool:
        heights = pool.submit(fractal_terrain.generate, size=65, seed=5).result()
        converted = pool.submit(fractal_terrain.convert_entries, spacing=0.02).result()
    assert heights.tobytes() == fractal_terrain.generate(size=65, seed=5).tobytes()
    assert converted["spacing"] == 0.02


def test_the_version_is_the_tools():
    tool = run_tool("--version")
    assert tool.stdout.split() == ["fractal-terrain", fractal_terrain.__version__]


def test_the_package_is_the_one_under_test():
    """The tests of an installed package must not import the build tree's, nor the reverse."""
    expected = os.environ.get("FRACTAL_TERRAIN_PACKAGE_DIR")
    if not expected:
        pytest.skip("FRACTAL_TERRAIN_PACKAGE_DIR names no folder")
    folder = os.path.dirname(os.path.dirname(os.path.realpath(fractal_terrain.__file__)))
    assert folder == os.path.realpath(expected)
    assert os.path.dirname(fractal_terrain._native.__file__) == os.path.dirname(fractal_terrain.__file__)
    assert os.path.exists(os.path.join(os.path.dirname(fractal_terrain.__file__), "py.typed"))
