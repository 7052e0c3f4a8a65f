#!/usr/bin/env python3
"""Writes the benchmark's source tree: 20,000 files in 1,500 directories,
the same bytes on every run (fixed seed), some of them holding the word the
grep workload looks for.

    make_tree.py DIRECTORY [--files N] [--directories M]
"""
import argparse
import os
import random

WORDS = ("alpha", "branch", "commit", "delta", "engine", "fuse", "graph", "handle",
         "inode", "journal", "kernel", "lower", "mount", "node", "overlay", "path")
NEEDLE = "quorvelneedle"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("directory")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--directories", type=int, default=1500)
    arguments = parser.parse_args()

    rng = random.Random(20000)
    directories = [""]
    while len(directories) < arguments.directories:
        parent = rng.choice(directories)
        directories.append(os.path.join(parent, "d%04d" % len(directories)))
    for directory in directories:
        os.makedirs(os.path.join(arguments.directory, directory), exist_ok=True)
    for index in range(arguments.files):
        directory = directories[index % len(directories)]
        words = [rng.choice(WORDS) for _ in range(rng.randint(20, 400))]
        if index % 97 == 0:
            words.insert(rng.randrange(len(words)), NEEDLE)
        path = os.path.join(arguments.directory, directory, "f%05d.txt" % index)
        with open(path, "w") as out:
            for start in range(0, len(words), 12):
                out.write(" ".join(words[start:start + 12]) + "\n")


if __name__ == "__main__":
    main()
