"""The runner's search for test functions that a script lists nowhere (no display, no root)."""

import os
import sys
import tempfile
import textwrap
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness.runner import unlisted_tests  # noqa: E402

SCRIPT = '''
import harness as h

def listed(s): pass
def forgotten(s): pass
def helper(s): return 1
def uses_helper(s): helper(s)
def passed_around(s): pass
TABLE = [passed_around]
def calls_itself(s): calls_itself(s)
def takes_a_run(run): pass
def two_parameters(s, x): pass
def with_default(s=None): pass
class Box:
    def method(s): pass

if __name__ == "__main__":
    h.main(listed, uses_helper)
'''


class UnlistedTests(unittest.TestCase):
    def test_finds_only_session_functions_that_nothing_refers_to(self):
        with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
            f.write(textwrap.dedent(SCRIPT))
        self.addCleanup(os.unlink, f.name)
        self.assertEqual(unlisted_tests(f.name, {"listed", "uses_helper"}),
                         ["calls_itself", "forgotten"])
        # What main() is given counts as listed even where nothing else names it.
        self.assertEqual(unlisted_tests(f.name, {"listed", "uses_helper", "forgotten",
                                                 "calls_itself"}), [])


if __name__ == "__main__":
    unittest.main()
