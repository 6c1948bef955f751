# Signatures of the fractal_terrain extension module, for editors and type
# checkers. The docstrings in the module say what each one accepts.
import os
from typing import Dict, Literal, Mapping, Optional, Union

import numpy
import numpy.typing

__version__: str

Number = Union[int, float, str]
PathLike = Union[str, bytes, os.PathLike[str], os.PathLike[bytes]]
Float32Array = numpy.typing.NDArray[numpy.float32]

def generate(
    size: Number = 257,
    spacing: Number = 30.0,
    seed: Number = 346,
    roughness: Number = 10,
    max_height: Number = 1000,
    glaciation: Number = 20,
    raw: bool = False,
    threads: Number = 0,
    erosion: Number = 0,
    erosion_iterations: Optional[Number] = None,
    erosion_rain: Optional[Number] = None,
    erosion_capacity: Optional[Number] = None,
    talus_angle: Optional[Number] = None,
) -> Float32Array:
    """The terrain of the entries as a new C-contiguous float32 array (rows, columns)."""

def convert_entries(
    size: Number = 257,
    spacing: Number = 30.0,
    seed: Number = 346,
    roughness: Number = 10,
    max_height: Number = 1000,
    glaciation: Number = 20,
    raw: bool = False,
    threads: Number = 0,
    erosion: Number = 0,
    erosion_iterations: Optional[Number] = None,
    erosion_rain: Optional[Number] = None,
    erosion_capacity: Optional[Number] = None,
    talus_angle: Optional[Number] = None,
) -> Dict[str, Union[int, float, bool, str, None]]:
    """The entries as generate() reads them (converted and checked), without generating."""

def save(
    path: Optional[PathLike],
    heights: Float32Array,
    *,
    spacing: Optional[Number] = None,
    format: Optional[Literal["png", "r16", "r32", "exr", "tif"]] = None,
    preview: Optional[PathLike] = None,
    entries: Optional[Mapping[str, Union[Number, bool, None]]] = None,
    threads: int = 0,
) -> None:
    """Writes heights with the tool's writers; the files replace their targets all together or not at all."""

def generate_height_field(
    n: int,
    seed: int,
    amplitude: float,
    H: float,
    *,
    out: Optional[Float32Array] = None,
    threads: int = 0,
) -> Float32Array:
    """The periodic fractal field, (n + 1, n + 1) float32, before rescaling."""

def rescale_and_flatten(
    heights: Float32Array,
    max_height: int,
    flattening: int,
    *,
    threads: int = 0,
) -> None:
    """Rescales a float32 field in place with valley flattening."""
