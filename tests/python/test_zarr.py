"""to_xarray()'s map stored as Zarr: nothing made until the store is
computed, then every chunk made once and written as its own Zarr chunk."""

import numpy
import pytest

import fractal_terrain

xarray = pytest.importorskip("xarray")
zarr = pytest.importorskip("zarr")


class CountingNative:
    """The compiled module, its calls of the map's windows and extremes counted."""

    def __init__(self, real):
        self.real, self.calls = real, []

    def __getattr__(self, name):
        found = getattr(self.real, name)
        if name not in ("generate_window", "raw_extremes"):
            return found

        def counted(*arguments, **keywords):
            self.calls.append(name)
            return found(*arguments, **keywords)

        return counted


# (entries, chunks): a whole map whose last chunk is one row and column, a
# placed map with its coordinate system, a corner map of other columns than rows.
STORES = [
    ({"size": 1025, "seed": 5}, 256),
    ({"size": 513, "seed": 6, "epsg": 32633, "origin": (500000, 5000000)}, 128),
    ({"size": "700x300", "raw": True}, (100, 350)),
]


@pytest.mark.parametrize("entries, chunks", STORES, ids=[str(case[0]) for case in STORES])
def test_to_zarr_is_lazy_and_writes_each_chunk_once(tmp_path, monkeypatch, entries, chunks):
    counting = CountingNative(fractal_terrain._lazy._native)
    monkeypatch.setattr(fractal_terrain._lazy, "_native", counting)
    array = fractal_terrain.to_xarray(chunks=chunks, **entries)
    store = array.to_dataset().to_zarr(tmp_path / "map.zarr", compute=False)
    assert counting.calls == []
    store.compute()
    blocks = array.data.numblocks[0] * array.data.numblocks[1]
    assert counting.calls.count("generate_window") == blocks
    assert counting.calls.count("raw_extremes") == (0 if entries.get("raw") else 1)

    written = zarr.open_group(str(tmp_path / "map.zarr"), mode="r")["height"]
    assert written.chunks == tuple(sizes[0] for sizes in array.chunks)  # a Zarr chunk per dask chunk
    opened = xarray.open_zarr(tmp_path / "map.zarr")["height"]
    assert opened.chunks == array.chunks
    whole = fractal_terrain.generate(**{key: value for key, value in entries.items() if key not in ("epsg", "origin")})
    assert opened.values.tobytes() == whole.tobytes()
    for axis in ("x", "y"):
        assert opened[axis].values.tobytes() == array[axis].values.tobytes()
    # Zarr keeps attrs as JSON: a tuple comes back a list.
    expected = {key: list(value) if isinstance(value, tuple) else value for key, value in array.attrs.items()}
    assert {key: value for key, value in opened.attrs.items() if key != "grid_mapping"} == expected
