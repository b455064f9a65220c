"""What `make demo` runs: the element table of the embedded vPIC data and a
few decodes, printed the way a user would see them."""

import json
import sys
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
        try:
            result = kestrano.decode(vin)
        except NotImplementedError as exc:
            print(f"(decoding is not available yet: {exc})")
            return
        print(json.dumps(result, indent=2, ensure_ascii=False))


def main():
    show_elements()
    show_decodes(sys.argv[1:] or ["1HGCM82633A004352", "5YJ3E1EA7KF317000"])


if __name__ == "__main__":
    main()
