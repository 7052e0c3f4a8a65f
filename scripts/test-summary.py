#!/usr/bin/env python3
"""Prints how many test cases ran, passed, failed and skipped, with each skip's
reason, and which cases are disabled (listed but not run).

Reads the JUnit file that `ctest --output-junit` wrote and, for the CTest
tests that run a GoogleTest suite (scripts/discover-test-suites.py), the
suite's own XML file, so that cases, not suites, are counted. A suite that
stopped before writing its XML file (a crash, a sanitizer report, a timeout)
is read from its output instead: the case it stopped in failed, and the
cases it never reached are named as not run. A CTest test of another kind
counts as one case; its skip reason is the last line it printed.

usage: test-summary.py RESULTS.xml [SUITES_DIR]
  SUITES_DIR holds the discovery's *.json files (default: test-cases beside
  RESULTS.xml).
"""

import json
import re
import sys
import xml.etree.ElementTree as ElementTree
from dataclasses import dataclass, field
from pathlib import Path

GTEST_SKIP = re.compile(r"^[^\n]*: Skipped\n(.*?)\n\[  SKIPPED \]", re.MULTILINE | re.DOTALL)
GTEST_LINE = re.compile(r"^\[( RUN      |       OK |  FAILED  |  SKIPPED )\] (\S+)", re.MULTILINE)
SOURCE_LOCATION = re.compile(r"^\S+:\d+$")


@dataclass
class Tally:
    passed: list[str] = field(default_factory=list)
    failed: list[str] = field(default_factory=list)
    skipped: list[tuple[str, str]] = field(default_factory=list)
    disabled: list[str] = field(default_factory=list)
    not_run: list[str] = field(default_factory=list)


def last_line(output: str) -> str:
    lines = [line.strip() for line in output.splitlines() if line.strip()]
    return lines[-1] if lines else "(no reason printed)"


def skip_reason_from_output(output: str) -> str:
    found = GTEST_SKIP.search(output)
    if found and found.group(1).strip():
        return " ".join(found.group(1).split())
    return last_line(output)


def skip_reason_from_message(message: str) -> str:
    # GoogleTest writes "file:line" and then what GTEST_SKIP() was given.
    lines = message.splitlines()
    if lines and SOURCE_LOCATION.match(lines[0].strip()):
        lines = lines[1:]
    reason = " ".join(" ".join(lines).split())
    return reason or "(no reason printed)"


def case_name(suite: str, case: str) -> str:
    return f"{suite}.{case}"


def read_suite_results(path: Path, tally: Tally) -> bool:
    """Adds the cases of one suite's GoogleTest XML file; False when it has none."""
    try:
        root = ElementTree.parse(path).getroot()
    except (OSError, ElementTree.ParseError):
        return False
    for case in root.iter("testcase"):
        name = case_name(case.get("classname", "?"), case.get("name", "?"))
        skipped = case.find("skipped")
        if case.get("status") == "notrun":
            tally.disabled.append(name)
        elif case.find("failure") is not None:
            tally.failed.append(name)
        elif skipped is not None or case.get("result") == "skipped":
            message = skipped.get("message", "") if skipped is not None else ""
            tally.skipped.append((name, skip_reason_from_message(message)))
        else:
            tally.passed.append(name)
    return True


def read_stopped_suite(cases: list[str], output: str, tally: Tally) -> None:
    """The cases of a suite that ended before writing its results, from its output."""
    ended: dict[str, str] = {}
    started: list[str] = []
    for mark, name in GTEST_LINE.findall(output):
        if mark.strip() == "RUN":
            started.append(name)
        else:
            ended.setdefault(name, mark.strip())
    for name in cases:
        if name.split(".", 1)[1].startswith("DISABLED_") or name.startswith("DISABLED_"):
            tally.disabled.append(name)
        elif ended.get(name) == "OK":
            tally.passed.append(name)
        elif ended.get(name) == "SKIPPED":
            tally.skipped.append((name, "(skipped; its suite stopped before writing a reason)"))
        elif name in started or ended.get(name) == "FAILED":
            tally.failed.append(name)
        else:
            tally.not_run.append(name)


def load_suites(directory: Path) -> dict[str, dict]:
    suites: dict[str, dict] = {}
    for manifest in sorted(directory.glob("*.json")):
        for entry in json.loads(manifest.read_text()):
            suites[entry["test"]] = entry
    return suites


def main(argv: list[str]) -> int:
    if len(argv) not in (2, 3):
        print(__doc__.strip().split("usage: ")[1], file=sys.stderr)
        return 2
    results = Path(argv[1])
    suites_dir = Path(argv[2]) if len(argv) == 3 else results.parent / "test-cases"
    try:
        ctest_run = ElementTree.parse(results).getroot()
        suites = load_suites(suites_dir) if suites_dir.is_dir() else {}
    except (OSError, ElementTree.ParseError, json.JSONDecodeError, KeyError) as error:
        print(f"test-summary: cannot read the results: {error}", file=sys.stderr)
        return 2

    tally = Tally()
    # Suites whose program failed although each of their cases passed: a leak
    # found at exit, a crash in a static destructor.
    failed_after_cases: list[tuple[str, str]] = []
    for test in ctest_run.iter("testcase"):
        name = test.get("name", "?")
        output = test.findtext("system-out") or ""
        status = test.get("status")
        suite = suites.get(name)
        if suite is None:
            if test.find("skipped") is not None:
                tally.skipped.append((name, skip_reason_from_output(output)))
            elif status == "run":
                tally.passed.append(name)
            elif status == "disabled":
                tally.disabled.append(name)
            else:
                tally.failed.append(name)
            continue
        if status == "disabled":
            tally.disabled.extend(suite["cases"])
            continue
        before = len(tally.failed)
        if not read_suite_results(Path(suite["results"]), tally):
            read_stopped_suite(suite["cases"], output, tally)
        if status != "run" and len(tally.failed) == before:
            failed_after_cases.append((name, last_line(output)))

    passed, failed = len(tally.passed), len(tally.failed) + len(failed_after_cases)
    print(f"\ntests: {passed + failed} ran ({passed} passed, {failed} failed), "
          f"{len(tally.skipped)} skipped")
    if tally.skipped:
        print("skipped:")
        by_reason: dict[str, list[str]] = {}
        for case, reason in tally.skipped:
            by_reason.setdefault(reason, []).append(case)
        for reason, cases in sorted(by_reason.items(), key=lambda item: -len(item[1])):
            print(f"  {len(cases)} x {reason}")
            for case in sorted(cases):
                print(f"      {case}")
    if tally.disabled:
        print(f"disabled, not run ({len(tally.disabled)}):")
        for case in sorted(tally.disabled):
            print(f"  {case}")
    if tally.not_run:
        print(f"not run, their suite stopped at a failed case ({len(tally.not_run)}):")
        for case in sorted(tally.not_run):
            print(f"  {case}")
    if failed:
        print("failed:")
        for case in sorted(tally.failed):
            print(f"  {case}")
        for test, line in failed_after_cases:
            print(f"  {test} (its program failed after its cases passed: {line})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
