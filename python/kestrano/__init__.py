"""Offline VIN decoding against NHTSA's vPIC database, compiled in."""

from kestrano import _kestrano
from kestrano._kestrano import *  # noqa: F401,F403

#: The largest `n` that `generate` accepts.
GENERATE_MAX = 10_000_000

__all__ = [*_kestrano.__all__, "GENERATE_MAX"]

_elements = None


def __getattr__(name):
    # ELEMENTS is computed on first access, so `import kestrano` reads no data.
    global _elements
    if name == "ELEMENTS":
        if _elements is None:
            _elements = _kestrano.elements()
        return _elements
    raise AttributeError(f"module 'kestrano' has no attribute {name!r}")
