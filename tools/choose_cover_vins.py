#!/usr/bin/env python3
"""Chooses the cover corpus: data/cover_vins.txt, which the archive builder
stores as the CoverVinList that `cover_vins()` returns.

Run by `make cover` with the module built over the real archive (or by hand
with `kestrano` importable). Writes data/cover_vins.txt, one VIN per line;
`make data` then rebuilds the archive with it.

The rule:

1. Candidates, in this order: a few malformed texts first (the 3-character
   "101", the 11-character "101AAAAA1LA", a 17-character VIN holding an "O",
   one holding an "I", and one VIN in lower case), then every VIN of
   `seeded()` in its own order. The malformed 17-character texts are made
   from the seeded VIN with the most behaviours (the first such VIN):
   position 5 becomes "O", position 12 becomes "I", and the whole VIN is
   lower-cased.
2. The behaviours of a candidate are read from `decode(vin, full=True)`:
   ("error", code) for each of its error codes, ("source", kind) for each
   element source, ("element", id) for each element id it reports, and
   ("element-source", id, kind) for each element id together with the source
   it came from (the same element reached by another rung of the decoder is
   another behaviour); and the model-year rungs: ("vehicle-type", name) of
   the Vehicle Type element (car-like and other WMIs read position 10 by
   different rules), ("year-cycle", cycle) for a year decoded in the 1980-2009
   or the 2010-2039 cycle or none, and ("year-uncertain",) when the decode
   warns that its model year may be wrong. The
   kind of a source is its text up to the first ":": a conversion's source
   names the conversion and then the value it converted ("Conversion 1: 100
   / 16.387064"), and only the conversion is a behaviour.
3. Greedy set cover: until every behaviour met by any candidate is covered,
   keep the candidate that covers the most behaviours not yet covered; among
   equals the earliest candidate wins (so a malformed text beats the seeded
   VIN it was made from). The kept VINs are written in the order they were
   chosen.

Everything here is deterministic for a given archive and calendar year (the
decoder reads model years against the current year).
"""

from __future__ import annotations

import argparse
import heapq
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


VEHICLE_TYPE = 39
ADDITIONAL_ERROR_TEXT = 156
UNCERTAIN_YEAR = "The Model Year decoded for this VIN may be incorrect"


def behaviours(result: dict) -> frozenset:
    """The decode behaviours a full decode result shows."""
    found = {("error", code) for code in result["error_codes"]}
    for element in result["elements"]:
        kind = element["source"].split(":", 1)[0]
        found.add(("source", kind))
        found.add(("element", element["element_id"]))
        found.add(("element-source", element["element_id"], kind))
        if element["element_id"] == VEHICLE_TYPE:
            found.add(("vehicle-type", element["value"]))
        if element["element_id"] == ADDITIONAL_ERROR_TEXT and UNCERTAIN_YEAR in element["value"]:
            found.add(("year-uncertain",))
    year = result["model_year"]
    found.add(("year-cycle", None if year is None else (1980 if year < 2010 else 2010)))
    return frozenset(found)


def malformed_from(vin: str) -> list[str]:
    """The malformed candidates; the 17-character ones are made from `vin`."""
    with_o = vin[:4] + "O" + vin[5:]
    with_i = vin[:11] + "I" + vin[12:]
    return ["101", "101AAAAA1LA", with_o, with_i, vin.lower()]


def greedy_cover(features: list[frozenset]) -> list[int]:
    """Indices of a greedy set cover of the union of `features`: most new
    features first, the lowest index among equals (lazy evaluation: a stored
    gain only ever overstates the current one)."""
    seen: dict[frozenset, int] = {}
    for i, f in enumerate(features):
        if f and f not in seen:
            seen[f] = i  # identical sets: only the earliest can be chosen
    heap = [(-len(f), i) for f, i in seen.items()]
    heapq.heapify(heap)
    uncovered = set().union(*features) if features else set()
    chosen: list[int] = []
    while uncovered and heap:
        stored, i = heapq.heappop(heap)
        gain = len(features[i] & uncovered)
        if gain == 0:
            continue
        if gain != -stored:
            heapq.heappush(heap, (-gain, i))
            continue
        chosen.append(i)
        uncovered -= features[i]
    return chosen


def choose(kestrano) -> list[str]:
    seeded = kestrano.seeded()
    seeded_features = [behaviours(kestrano.decode(v, full=True)) for v in seeded]
    richest = max(range(len(seeded)), key=lambda i: (len(seeded_features[i]), -i))
    malformed = malformed_from(seeded[richest])
    candidates = malformed + seeded
    features = [behaviours(kestrano.decode(v, full=True)) for v in malformed] + seeded_features
    return [candidates[i] for i in greedy_cover(features)]


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", "--output", type=Path, default=ROOT / "data" / "cover_vins.txt")
    args = parser.parse_args(argv)
    import kestrano

    vins = choose(kestrano)
    args.output.write_text("".join(v + "\n" for v in vins), encoding="utf-8")
    print(f"{args.output}: {len(vins)} VINs", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
