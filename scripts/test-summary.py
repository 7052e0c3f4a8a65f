#!/usr/bin/env python3
"""Prints how many tests ran, passed, failed and skipped, with each skip's reason,
and which tests are disabled (ctest lists them but does not run them).

Reads the JUnit file that `ctest --output-junit` wrote. A skip's reason is the
message GoogleTest printed after "Skipped" (GTEST_SKIP() << reason), or, for a
test skipped by its exit status, the last line it printed.

usage: test-summary.py RESULTS.xml
"""

import re
import sys
import xml.etree.ElementTree as ElementTree
from collections import Counter

GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n(.*?)\n\[  SKIPPED \]", re.MULTILINE | re.DOTALL)


def skip_reason(output: str) -> str:
    found = GTEST_SKIP.search(output)
    if found and found.group(1).strip():
        return " ".join(found.group(1).split())
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "(no reason printed)"


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    try:
        suite = ElementTree.parse(argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"test-summary: cannot read {argv[1]}: {error}", file=sys.stderr)
        return 2

    counts: Counter[str] = Counter()
    skipped: list[tuple[str, str]] = []
    failed: list[str] = []
    disabled: list[str] = []
    for case in suite.iter("testcase"):
        name = case.get("name", "?")
        output = case.findtext("system-out") or ""
        if case.find("skipped") is not None:
            counts["skipped"] += 1
            skipped.append((name, skip_reason(output)))
        elif case.get("status") == "run":
            counts["passed"] += 1
        elif case.get("status") == "disabled":
            disabled.append(name)
        else:
            counts["failed"] += 1
            failed.append(name)

    ran = counts["passed"] + counts["failed"]
    print(f"\ntests: {ran} ran ({counts['passed']} passed, {counts['failed']} failed), "
          f"{counts['skipped']} skipped")
    if skipped:
        print("skipped:")
        by_reason: dict[str, list[str]] = {}
        for name, reason in skipped:
            by_reason.setdefault(reason, []).append(name)
        for reason, names in sorted(by_reason.items(), key=lambda item: -len(item[1])):
            print(f"  {len(names)} x {reason}")
            for name in sorted(names):
                print(f"      {name}")
    if disabled:
        print(f"disabled, not run ({len(disabled)}):")
        for name in sorted(disabled):
            print(f"  {name}")
    if failed:
        print("failed:")
        for name in sorted(failed):
            print(f"  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
