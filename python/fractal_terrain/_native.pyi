# The compiled module under the package fractal_terrain, for type checkers.
# Its functions take the keywords of the package's functions of the same
# names, which document them.
from typing import Any, Dict, Optional, Tuple, Union

import numpy
import numpy.typing

__version__: str

_Float32Array = numpy.typing.NDArray[numpy.float32]

def generate(**entries: Any) -> Union[_Float32Array, Tuple[_Float32Array, Dict[str, _Float32Array]]]: ...
def convert_entries(**entries: Any) -> Dict[str, Union[int, float, bool, str, None]]: ...
def save(path: Any, heights: _Float32Array, **options: Any) -> None: ...
def generate_height_field(n: int, seed: int, amplitude: float, H: float, *, out: Optional[_Float32Array] = ...,
                          threads: int = ...) -> _Float32Array: ...
def rescale_and_flatten(heights: _Float32Array, max_height: int, flattening: int, *, threads: int = ...) -> None: ...
