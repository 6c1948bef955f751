"""The keywords of the functions of the map, checked in one place: a
misspelt or misplaced keyword is named, as Python names it for generate(),
before any compiled function sees it."""

import difflib
from typing import Any, Iterable, Mapping

from . import _native

# generate()'s entries, which every function of the map takes.
ENTRY_KEYWORDS = tuple(_native.ENTRY_KEYWORDS)

# Keywords of generate() that the functions over the whole map do not take,
# and what to use instead.
_ELSEWHERE = {
    "masks": "the erosion's masks come from generate(masks=True), whole or in a window",
    "window": "it covers the whole map; a window is generate(window=...), or a slice of to_dask()'s array",
    "epsg": "a plain array has no coordinates; to_xarray(epsg=...) records a coordinate system",
    "origin": "a plain array has no coordinates; to_xarray(origin=...) places them",
}


def check_entry_keywords(function: str, entries: Mapping[str, Any], also: Iterable[str] = ()) -> None:
    """Raises TypeError naming the first keyword of entries that function
    (its name, for the message) does not take: generate()'s entries and
    also are taken."""
    accepted = set(ENTRY_KEYWORDS) | set(also)
    for name in entries:
        if name in accepted:
            continue
        if name in _ELSEWHERE:
            raise TypeError(f"{function}() got an unexpected keyword argument '{name}': {_ELSEWHERE[name]}")
        close = difflib.get_close_matches(name, sorted(accepted), n=1)
        hint = f" (did you mean '{close[0]}'?)" if close else ""
        raise TypeError(f"{function}() got an unexpected keyword argument '{name}'{hint}; it takes generate()'s "
                        f"entries: {', '.join(ENTRY_KEYWORDS)}")
