"""examples/dataset.py on a local Dask cluster of two workers: one map per
seed, each equal to generate() for its seed, and an index of them all."""

import csv
import json
import os
import subprocess
import sys

import numpy
import pytest

import fractal_terrain

distributed = pytest.importorskip("distributed")
dataset = pytest.importorskip("dataset")


def check_maps(folder, seeds, entries, file_format="r32"):
    """Every seed's map in folder equals generate() for it, and the index lists them all."""
    with open(folder / "index.csv", newline="") as index:
        reader = csv.DictReader(index)
        indexed = list(reader)
    # The erosion last: the other columns keep the places they had before it.
    assert reader.fieldnames == ["file", "seed", "size", "spacing", "roughness", "max_height", "glaciation",
                                 "raw", "height_min", "height_max", "erosion"]
    assert [row["file"] for row in indexed] == [f"map_{seed}.{file_format}" for seed in seeds]
    size = int(entries.get("size", 257))
    for seed, row in zip(seeds, indexed):
        expected = fractal_terrain.generate(seed=seed, **entries)
        written = numpy.fromfile(folder / row["file"], "<f4").reshape(size, size)
        assert written.tobytes() == expected.tobytes(), f"seed {seed}"
        assert float(row["height_min"]) == expected.min() and float(row["height_max"]) == expected.max()
    assert sorted(path.name for path in folder.iterdir()) == sorted(
        ["index.csv"] + [f"map_{seed}.r32{suffix}" for seed in seeds for suffix in ("", ".json")])
    return indexed


@pytest.mark.filterwarnings("ignore:make_current is deprecated:DeprecationWarning")
def test_every_map_of_the_dataset_is_generates_map(tmp_path):
    entries = {"size": "65", "spacing": "2.5", "roughness": 40, "max_height": "500.7", "glaciation": 30, "raw": False}
    seeds = [1, 2, 3, 2**32 + 4, -5]
    # Workers in this process (two of them, a thread each): they start in
    # a fraction of the time of new processes and run the same tasks.
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=False,
                                  dashboard_address=None) as cluster, distributed.Client(cluster) as client:
        rows = dataset.write_dataset(client, tmp_path, seeds, entries, "r32")
        assert len(client.scheduler_info()["workers"]) == 2

    indexed = check_maps(tmp_path, seeds, entries)
    assert len(rows) == len(seeds)
    assert [int(row["seed"]) for row in indexed] == [1, 2, 3, 4, -5]
    assert {row["size"] for row in indexed} == {"65"} and {row["max_height"] for row in indexed} == {"500"}


def run_script(*arguments):
    """dataset.py run as a program on a local cluster of two worker processes."""
    script = os.path.join(os.path.dirname(dataset.__file__), "dataset.py")
    result = subprocess.run([sys.executable, script, *map(str, arguments), "--workers", "2"],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    return result


def test_the_script_on_a_local_cluster_of_two_worker_processes(tmp_path):
    result = run_script(tmp_path, "--count", "3", "--first-seed", "10", "--size", "65", "--glaciation", "50")
    assert result.stdout.startswith("3 maps in ")
    indexed = check_maps(tmp_path, [10, 11, 12], {"size": 65, "glaciation": 50})
    assert {row["erosion"] for row in indexed} == {"0"}


def test_the_scripts_eroded_maps_are_generates_eroded_maps(tmp_path):
    run_script(tmp_path, "--count", "2", "--size", "65", "--erosion", "40")
    indexed = check_maps(tmp_path, [1, 2], {"size": 65, "erosion": 40})
    assert [row["erosion"] for row in indexed] == ["40", "40"]
    with open(tmp_path / "map_1.r32.json") as sidecar:
        assert json.load(sidecar)["entries"]["erosion"]["strength"] == 40


def test_bad_entries_are_refused_before_a_cluster_starts(tmp_path, capsys):
    with pytest.raises(SystemExit) as stop:
        dataset.main([str(tmp_path / "out"), "--roughness", "101"])
    assert "roughness: '101' is not accepted" in str(stop.value)
    assert not (tmp_path / "out").exists()
