"""Windows of a seamless map that run past its last row or column: the map
taken periodically, its period the size - 1 points before its last row and
column (which repeat the first ones), made from windows inside the map."""

import operator
from typing import Any, Dict, List, Optional, Sequence, Tuple

import numpy

from . import _native

Span = Tuple[int, int]


def _periodic_spans(start: int, count: int, period: int) -> Tuple[List[Span], Optional[numpy.ndarray]]:
    """The spans (first, count) of [0, period) whose points, one after the
    other, hold the points start .. start + count - 1 taken modulo period;
    and the window's indices into them where it repeats some (count beyond
    a period), else None (the spans are the window in order)."""
    start %= period
    if count >= period:
        return [(0, period)], (start + numpy.arange(count, dtype=numpy.int64)) % period
    if start + count <= period:
        return [(start, count)], None
    return [(start, period - start), (0, start + count - period)], None


def _whole_numbers(window: Any) -> Optional[Tuple[int, int, int, int]]:
    if isinstance(window, (str, bytes)) or not isinstance(window, Sequence) or len(window) != 4:
        return None
    try:
        values = tuple(operator.index(value) for value in window)
    except TypeError:
        return None
    # What the compiled check refuses (flags, numbers beyond 32 bits) it names.
    if any(isinstance(value, bool) for value in window) or not all(-2**31 <= value < 2**31 for value in values):
        return None
    return values  # type: ignore[return-value]


def wrapped_window(window: Any, entries: Dict[str, Any]):
    """generate(window=window, **entries) for a window of a seamless map
    that starts inside it and runs past its last row or column; None for
    every other window (inside the map, or refused by the compiled check)."""
    values = _whole_numbers(window)
    if values is None:
        return None
    row0, col0, rows, cols = values
    map_entries = {key: value for key, value in entries.items() if key != "masks"}
    try:
        converted = _native.convert_window_entries(**map_entries)
        map_rows, map_columns, size = _native.map_shape(**converted)
    except (TypeError, ValueError, OverflowError):
        return None  # the compiled call raises the entries' own error
    # Only a whole 2^k + 1 map tiles; a corner of one does not.
    seamless = map_rows == map_columns == size
    inside = row0 + rows <= map_rows and col0 + cols <= map_columns
    if not seamless or inside or not (0 <= row0 < size and 0 <= col0 < size and rows >= 1 and cols >= 1):
        return None
    period = size - 1
    if converted["erosion"] > 0:
        # Cut from the whole eroded map, which one call makes: one span.
        row_spans = col_spans = [(0, period)]
        row_index = (row0 + numpy.arange(rows, dtype=numpy.int64)) % period
        col_index = (col0 + numpy.arange(cols, dtype=numpy.int64)) % period
    else:
        row_spans, row_index = _periodic_spans(row0, rows, period)
        col_spans, col_index = _periodic_spans(col0, cols, period)
    # The rescaled windows share the raw extremes, which the compiled module
    # keeps for the map after the first of them.
    pieces = [[_native.generate_window(window=(first_row, first_col, span_rows, span_cols), **entries)
               for first_col, span_cols in col_spans]
              for first_row, span_rows in row_spans]

    def joined(part) -> numpy.ndarray:
        array = numpy.block([[part(piece) for piece in row] for row in pieces])
        if row_index is not None:
            array = array[row_index]
        if col_index is not None:
            array = array[:, col_index]
        return numpy.ascontiguousarray(array, dtype=numpy.float32)

    if not isinstance(pieces[0][0], tuple):
        return joined(lambda piece: piece)
    return joined(lambda piece: piece[0]), {name: joined(lambda piece, name=name: piece[1][name])
                                            for name in pieces[0][0][1]}
