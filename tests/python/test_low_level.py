"""generate_height_field() and rescale_and_flatten(): the two steps of
generate(), in place on the caller's arrays, and the arrays they refuse."""

import numpy
import pytest

import fractal_terrain


@pytest.mark.parametrize("size, seed, roughness, max_height, glaciation", [
    (65, 346, 10, 1000, 20),
    (257, -3, 100, 1001, 1),
    (129, 7, 0, -250, 100),
])
def test_the_two_steps_make_generates_heights(size, seed, roughness, max_height, glaciation):
    amplitude = float(int(max_height / 2))  # integer division toward zero, as the tool's entries
    exponent = 1 - roughness / 100
    field = fractal_terrain.generate_height_field(size - 1, seed, amplitude, exponent)
    raw = fractal_terrain.generate(size=size, seed=seed, roughness=roughness, max_height=max_height, raw=True)
    assert field.tobytes() == raw.tobytes()
    assert fractal_terrain.rescale_and_flatten(field, max_height, glaciation, threads=2) is None
    final = fractal_terrain.generate(size=size, seed=seed, roughness=roughness, max_height=max_height,
                                     glaciation=glaciation)
    assert field.tobytes() == final.tobytes()


def test_generate_height_field_fills_a_given_array_in_place():
    out = numpy.full((65, 65), 7.0, dtype=numpy.float32)
    returned = fractal_terrain.generate_height_field(64, 9, 500.0, 0.9, out=out)
    assert returned is out or returned.base is out or numpy.shares_memory(returned, out)
    assert out.tobytes() == fractal_terrain.generate_height_field(64, 9, 500.0, 0.9).tobytes()
    assert out[0, 0] == 0 and (out[-1] == out[0]).all() and (out[:, -1] == out[:, 0]).all()


def test_rescale_and_flatten_takes_any_contiguous_shape():
    flat = fractal_terrain.generate_height_field(64, 1, 500.0, 0.9).ravel()
    square = flat.reshape(65, 65).copy()
    fractal_terrain.rescale_and_flatten(flat, 1000, 20)
    fractal_terrain.rescale_and_flatten(square, 1000, 20)
    assert flat.tobytes() == square.tobytes()
    assert flat.max() == 1000


field = numpy.zeros((65, 65), dtype=numpy.float32)

# (name, call, exception, part of its message)
REFUSED_ARRAYS = [
    ("float64", lambda: fractal_terrain.rescale_and_flatten(field.astype(numpy.float64), 1000, 20),
     TypeError, "the dtype is float64"),
    ("big-endian float32", lambda: fractal_terrain.rescale_and_flatten(field.astype(">f4"), 1000, 20),
     TypeError, "native byte order"),
    ("a list", lambda: fractal_terrain.rescale_and_flatten([0.0, 1.0], 1000, 20), TypeError, "numpy.ndarray"),
    ("a transpose", lambda: fractal_terrain.rescale_and_flatten(field.T, 1000, 20), ValueError, "C-contiguous"),
    ("every other column", lambda: fractal_terrain.rescale_and_flatten(field[:, ::2], 1000, 20),
     ValueError, "C-contiguous"),
    ("read-only", lambda: fractal_terrain.rescale_and_flatten(numpy.frombuffer(bytes(16), numpy.float32), 1, 2),
     ValueError, "read-only"),
    ("unaligned", lambda: fractal_terrain.rescale_and_flatten(
        numpy.frombuffer(bytearray(17), numpy.float32, count=4, offset=1), 1000, 20), ValueError, "not aligned"),
    ("max height beyond 32 bits", lambda: fractal_terrain.rescale_and_flatten(field, 2**31, 20),
     ValueError, "max_height: 2147483648 is not accepted"),
    ("threads", lambda: fractal_terrain.rescale_and_flatten(field, 1000, 20, threads=-1),
     ValueError, "threads: -1 is not accepted"),
    ("n not a power of two", lambda: fractal_terrain.generate_height_field(63, 1, 1.0, 0.5),
     ValueError, "n: 63 is not accepted"),
    ("n of 1", lambda: fractal_terrain.generate_height_field(1, 1, 1.0, 0.5), ValueError, "n: 1 is not accepted"),
    ("n beyond the core's index", lambda: fractal_terrain.generate_height_field(65536, 1, 1.0, 0.5),
     ValueError, "n: 65536 is not accepted"),
    ("seed beyond 32 bits", lambda: fractal_terrain.generate_height_field(64, 2**31, 1.0, 0.5),
     ValueError, "seed: 2147483648 is not accepted"),
    ("amplitude beyond floats", lambda: fractal_terrain.generate_height_field(64, 1, 1e39, 0.5),
     ValueError, r"amplitude: 1e\+39 is not accepted"),
    ("H not a number", lambda: fractal_terrain.generate_height_field(64, 1, 1.0, float("nan")),
     ValueError, "H: nan is not accepted"),
    ("out of the wrong shape", lambda: fractal_terrain.generate_height_field(64, 1, 1.0, 0.5, out=field[:64]),
     ValueError, r"give \(65, 65\)"),
    ("out of the wrong dtype", lambda: fractal_terrain.generate_height_field(
        64, 1, 1.0, 0.5, out=numpy.zeros((65, 65))), TypeError, "the dtype is float64"),
    ("out not contiguous", lambda: fractal_terrain.generate_height_field(
        64, 1, 1.0, 0.5, out=numpy.zeros((65, 130), numpy.float32)[:, ::2]), ValueError, "C-contiguous"),
]


@pytest.mark.parametrize("call, exception, message", [r[1:] for r in REFUSED_ARRAYS], ids=[r[0] for r in REFUSED_ARRAYS])
def test_refusals_leave_the_array_untouched(call, exception, message):
    before = field.copy()
    with pytest.raises(exception, match=message):
        call()
    assert field.tobytes() == before.tobytes()
