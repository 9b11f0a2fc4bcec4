#!/usr/bin/env python3
"""The layering check refuses each kind of include against the layering.

Each case copies the program's folders into a temporary tree, adds one include against the
layering in one form (quoted from the root, relative with "../", in angle brackets, from a
folder the check did not scan, into a folder it did not rank, from a new folder without a
layer), and expects scripts/include-graph --check to fail naming it. The untouched copy
must pass.
"""
import os
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(ROOT, "scripts", "include-graph")
SKIP = shutil.ignore_patterns("build*", "node_modules", "corpus", ".git")

# (name, file to add, its include line, what the check's message must name)
CASES = [
    ("a lower layer includes an upper one", "monitor/injected.cpp",
     '#include "service/web_socket_handler.h"', "monitor -> service"),
    ("a relative include climbs out of its layer", "sdk/sim/injected.cpp",
     '#include "../../service/data_monitor.h"', "sdk/sim -> service"),
    ("an include in angle brackets", "sdk/injected.cpp",
     "#include <service/state_lock.h>", "sdk -> service"),
    ("base includes a layer above it", "base/injected.h",
     '#include "monitor/records.h"', "base -> monitor"),
    ("the wire protocol includes the handler", "service/wire/injected.cpp",
     '#include "service/web_socket_handler.h"', "service/wire -> service"),
    ("a new folder without a layer", "stats/injected.cpp",
     '#include "base/clock.h"', "not in the layering: stats"),
    ("program code includes the tests' harness", "server/injected.cpp",
     '#include "tests/support/free_port.h"', "server -> tests/support"),
    ("a shell includes the other platform's shell", "app/posix/injected.cpp",
     '#include "app/win32/tray_state.h"', "app/posix -> app/win32"),
]


def copy_tree(into):
    for name in os.listdir(ROOT):
        source = os.path.join(ROOT, name)
        if name.startswith(".") or name.startswith("build") or not os.path.isdir(source):
            continue
        if name in ("tests", "web", "docs", "recordings", "packaging"):
            continue
        shutil.copytree(source, os.path.join(into, name), ignore=SKIP)
    os.makedirs(os.path.join(into, "tests", "support"))
    open(os.path.join(into, "tests", "support", "free_port.h"), "w").close()


def run_check(root):
    done = subprocess.run([sys.executable, CHECK, "--check", "--root", root],
                          capture_output=True, text=True, timeout=60)
    return done.returncode, done.stderr


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as clean:
        copy_tree(clean)
        status, errors = run_check(clean)
        if status != 0:
            print("FAIL the untouched tree: " + errors.strip())
            failures += 1
        for name, path, line, expected in CASES:
            added = os.path.join(clean, path)
            os.makedirs(os.path.dirname(added), exist_ok=True)
            with open(added, "w") as source:
                source.write(line + "\n")
            status, errors = run_check(clean)
            os.remove(added)
            if status == 1 and expected in errors:
                print("ok   " + name)
            else:
                print("FAIL %s: status %d, said: %s" % (name, status, errors.strip() or "nothing"))
                failures += 1
    print("%d passed, %d failed" % (len(CASES) + 1 - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
