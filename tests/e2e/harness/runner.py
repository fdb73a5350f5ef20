"""The runner: each test function with a Session of its own, and the list of a script's tests.

A test is a function at the top of its script whose one parameter is the session, `s`; the script
names every test in its call of main(). A function of that shape that main() is not given and
nothing else refers to is a test listed nowhere: `--list` (which CMake reads at configure time) and
a run of the whole script fail on it, so that it cannot be left out unnoticed.
"""

import argparse
import ast
import os
import sys
import time
import traceback

from .namespaces import enter_namespaces
from .session import Session


def _is_test_shaped(node):
    args = node.args
    return (isinstance(node, ast.FunctionDef) and not args.posonlyargs and not args.kwonlyargs
            and args.vararg is None and args.kwarg is None and not args.defaults
            and [a.arg for a in args.args] == ["s"])


def unlisted_tests(path, listed):
    """The test functions of the script at `path` that are neither in `listed` (names) nor
    referred to anywhere else in the script."""
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    candidates = {node.name: node for node in tree.body
                  if isinstance(node, ast.FunctionDef) and _is_test_shaped(node)}
    referred = set()
    for name, node in candidates.items():
        own = {id(inner) for inner in ast.walk(node)}  # a call of itself does not count
        if any(isinstance(other, ast.Name) and other.id == name and id(other) not in own
               for other in ast.walk(tree)):
            referred.add(name)
    return sorted(name for name in candidates if name not in listed and name not in referred)


def main(*tests):
    """Runs the given test functions, each with a Session of its own, and reports like a runner;
    `--list` prints their names, one a line."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", help="the quarlo-desktop executable")
    parser.add_argument("--keep", action="store_true", help="keep each test's folder")
    parser.add_argument("--list", action="store_true",
                        help="print the names of the tests, one a line, and run none")
    parser.add_argument("only", nargs="*", help="names of the tests to run (default: all)")
    args = parser.parse_args()
    script = os.path.abspath(sys.argv[0])
    forgotten = unlisted_tests(script, {test.__name__ for test in tests})
    if forgotten and (args.list or not args.only):
        print(f"{script}: test functions that main() is not given, so they never run: "
              f"{', '.join(forgotten)}", file=sys.stderr)
        sys.exit(1)
    if args.list:
        for test in tests:
            print(test.__name__)
        sys.exit(0)
    if args.program is None:
        parser.error("the argument --program is required")
    if not os.access(args.program, os.X_OK):
        print(f"not an executable: {args.program}")
        sys.exit(1)
    enter_namespaces()
    passed = failed = 0
    for test in tests:
        if args.only and test.__name__ not in args.only:
            continue
        session = Session(test.__name__, os.path.abspath(args.program), args.keep)
        print(f"[ RUN  ] {test.__name__}", flush=True)
        t0 = time.monotonic()
        ok = False
        try:
            test(session)
            ok = True
        except Exception:
            traceback.print_exc()
            print(session.diagnostics())
        finally:
            session.close(failed=not ok)
        print(f"[ {'OK' if ok else 'FAIL'} ] {test.__name__} ({time.monotonic() - t0:.1f} s)",
              flush=True)
        passed, failed = passed + ok, failed + (not ok)
    print(f"{passed} passed, {failed} failed")
    sys.exit(0 if failed == 0 and passed > 0 else 1)
