"""What `make demo` runs: the element table of the embedded vPIC data and a
few decodes, printed the way a user would see them."""

import json
import os
import sys
import tempfile
from collections import Counter

import kestrano


def show_elements():
    elements = kestrano.elements()
    groups = Counter(e["group_name"] or "(no group)" for e in elements)
    print(f"kestrano {kestrano.__version__}: {len(elements)} decodable elements")
    for group, count in sorted(groups.items()):
        print(f"  {count:3d}  {group}")
    print("multi-valued variables:", ", ".join(kestrano.multi_valued()))


def show_decodes(vins):
    for vin in vins:
        print(json.dumps(kestrano.decode(vin), indent=2, ensure_ascii=False))


def show_dataset(vins):
    """A small Parquet file decoded to another Parquet file, then a few rows."""
    try:
        import pyarrow as pa
        import pyarrow.parquet as pq
    except ImportError:
        print("(the dataset demo writes its input with pyarrow, which is not installed)")
        return
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "fleet.parquet")
        dst = os.path.join(tmp, "fleet_decoded.parquet")
        pq.write_table(pa.table({"unit": list(range(1, len(vins) + 1)), "VIN": vins}), src)
        stream = kestrano.decode_stream(src, columns=["Make", "Model", "Model Year", "Body Class"])
        rows = stream.to_parquet(dst)
        print(f"\ndecode_stream({os.path.basename(src)!r}).to_parquet(...): {rows} rows")
        table = pq.read_table(dst)
        print("columns:", ", ".join(table.column_names))
        for row in table.slice(0, 5).to_pylist():
            print("  " + "  ".join(f"{k}={v}" for k, v in row.items()))


def main():
    vins = sys.argv[1:] or ["1HGCM82633A004352", "5YJ3E1EA7KF317000"]
    show_elements()
    show_decodes(vins)
    show_dataset(vins + ["1FTFW1ET5DFC10312", "JH4KA7561PC008269", "1G1ZT53826F109149"])


if __name__ == "__main__":
    main()
