#!/usr/bin/env python3
"""Registers a GoogleTest program with CTest as one test per test suite.

Starting a test program under AddressSanitizer costs about half a second of
a core, so a CTest test per case spent more on starting programs than most
cases spend running. Each suite runs as one process instead, and writes its
cases' results to a GoogleTest XML file that scripts/test-summary.py reads,
so the summary still counts, names and explains cases, not suites.

Lists the program's cases (--gtest_list_tests) and writes:
  - CTEST_FILE, the add_test() calls CTest includes: the test for suite
    `Suite` of program `prog_tests` is named `prog_tests:Suite`; its time
    limit is the per-case limit times the suite's number of cases;
  - MANIFEST, a JSON file naming, for each such test, its XML file and its
    cases, so that the summary can account for the cases of a suite that
    stopped before writing its XML (a crash, a sanitizer report, a timeout).

A suite named with --shards SUITE=N runs as N processes instead, tests
`prog_tests:Suite:1ofN` to `:NofN`, each with every Nth case (the first
shard the first case, the N+1st...), so that a suite of a few long cases
meant to run side by side does not run them one after another: its cases
are spread over the slots ctest has, and no slot waits alone at the end
for a suite that holds all of them.

usage: discover-test-suites.py --executable PATH --working-directory DIR
         --timeout SECONDS --results-dir DIR --ctest-file FILE --manifest FILE
         [--environment NAME=VALUE]... [--shards SUITE=N]...
"""

import argparse
import json
import os
import re
import subprocess
import sys
from pathlib import Path


def list_cases(executable: str, working_directory: str, timeout: float,
               environment: dict[str, str]) -> dict[str, list[str]]:
    """The program's suites, each with its cases, in the program's order."""
    listing = subprocess.run([executable, "--gtest_list_tests"], cwd=working_directory,
                             env=environment, capture_output=True, text=True, timeout=timeout)
    if listing.returncode != 0:
        sys.exit(f"discover-test-suites: {executable} --gtest_list_tests exited with "
                 f"{listing.returncode}:\n{listing.stdout}{listing.stderr}")
    suites: dict[str, list[str]] = {}
    suite = None
    for line in listing.stdout.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        # A suite line is "Suite." (with "  # TypeParam = ..." for typed
        # suites); its cases follow, indented, with "  # GetParam() = ...".
        name = re.sub(r"\s+#.*$", "", line.strip())
        if line.startswith(" "):
            if suite is None:
                sys.exit(f"discover-test-suites: {executable}: a case before any suite: {line!r}")
            suites[suite].append(name)
        else:
            suite = name.removesuffix(".")
            suites.setdefault(suite, [])
    return suites


def bracket(text: str) -> str:
    """`text` as one CMake bracket argument, whatever it holds."""
    equals = "="
    while f"]{equals}]" in text:
        equals += "="
    return f"[{equals}[{text}]{equals}]"


def result_file_name(suite: str, part: str = "") -> str:
    # Suite names hold '/' (value- and type-parameterised suites); nothing
    # else outside [A-Za-z0-9_] can appear in one. A shard's ':' goes too,
    # as GoogleTest's output flag reads it.
    return (suite + part).replace("/", "-").replace(":", "-") + ".xml"


def shards_of(suite: str, cases: list[str], count: int) -> list[tuple[str, list[str]]]:
    """The suite's parts: a name suffix and the cases of each."""
    count = min(count, len(cases))
    if count <= 1:
        return [("", cases)]
    # Every count-th case, so that the long cases of a parameterised suite,
    # listed side by side, land in different parts.
    return [(f":{index + 1}of{count}", cases[index::count]) for index in range(count)]


def parse_shards(settings: list[str]) -> dict[str, int]:
    shards: dict[str, int] = {}
    for setting in settings:
        suite, _, count = setting.rpartition("=")
        if not suite or not count.isdigit() or int(count) < 1:
            sys.exit(f"discover-test-suites: --shards wants SUITE=N, not {setting!r}")
        shards[suite] = int(count)
    return shards


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.strip().splitlines()[0])
    parser.add_argument("--executable", required=True)
    parser.add_argument("--working-directory", required=True)
    parser.add_argument("--timeout", type=float, required=True, help="per case, in seconds")
    parser.add_argument("--results-dir", required=True)
    parser.add_argument("--ctest-file", required=True)
    parser.add_argument("--manifest", required=True)
    parser.add_argument("--environment", action="append", default=[])
    parser.add_argument("--shards", action="append", default=[], help="SUITE=N")
    args = parser.parse_args()
    shards = parse_shards(args.shards)

    environment = dict(os.environ)
    for setting in args.environment:
        name, _, value = setting.partition("=")
        environment[name] = value
    suites = list_cases(args.executable, args.working_directory, args.timeout, environment)

    program = Path(args.executable).name
    # A suite renamed or gone would otherwise lose its shards unnoticed.
    if unknown := sorted(set(shards) - set(suites)):
        sys.exit(f"discover-test-suites: {program} has no suite {', '.join(unknown)} to shard")
    results_dir = Path(args.results_dir) / program
    lines = []
    manifest = []
    for suite, cases in suites.items():
        for part, part_cases in shards_of(suite, cases, shards.get(suite, 1)):
            test = f"{program}:{suite}{part}"
            results = results_dir / result_file_name(suite, part)
            enabled = [case for case in part_cases
                       if not suite.startswith("DISABLED_") and not case.startswith("DISABLED_")]
            manifest.append({"test": test, "results": str(results),
                             "cases": [f"{suite}.{case}" for case in part_cases]})
            # Cases named DISABLED_ stay out of the run, as GoogleTest leaves them
            # out; its XML file lists them, so the summary still names them.
            selected = (suite + ".*" if not part
                        else ":".join(f"{suite}.{case}" for case in part_cases))
            lines.append(f"add_test({bracket(test)} {bracket(args.executable)} "
                         f"{bracket('--gtest_filter=' + selected)} "
                         f"{bracket('--gtest_output=xml:' + str(results))})")
            limit = str(int(args.timeout * max(len(enabled), 1)))
            properties = [
                "WORKING_DIRECTORY", bracket(args.working_directory),
                "TIMEOUT", limit,
                # Until ctest has timed a run, the suites with the longest limits
                # (many cases, of the modules that give theirs longer) start
                # first, so that none of them ends a run alone.
                "COST", limit,
                "ENVIRONMENT", bracket(";".join(args.environment)),
            ]
            if not enabled:
                properties += ["DISABLED", "TRUE"]
            lines.append(f"set_tests_properties({bracket(test)} PROPERTIES {' '.join(properties)})")

    results_dir.mkdir(parents=True, exist_ok=True)
    Path(args.manifest).write_text(json.dumps(manifest, indent=1) + "\n")
    # Written last: CTest lists the tests again whenever this file is older
    # than the program.
    Path(args.ctest_file).write_text("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
