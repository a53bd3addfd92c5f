#!/usr/bin/env python3
"""tools/check_floors.py on small trees: what it lets through and what it stops."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(__file__), "..", "..", "tools", "check_floors.py")


def check(files):
    """Runs the check on a tree of {path: text}; returns its exit code and standard error."""
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            os.makedirs(os.path.join(root, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as file:
                file.write(text)
        run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return run.returncode, run.stderr


class CheckFloors(unittest.TestCase):
    def test_cases(self):
        # (what the tree shows, its files, exit code, text the report must hold)
        cases = [
            ("down a floor", {"console/a.cpp": '#include "frame/errors.h"\n',
                              "frame/errors.h": ""}, 0, ""),
            ("beside, by a path relative to the file", {"console/a.cpp": '#include "a.inc"\n',
                                                        "console/a.inc": ""}, 0, ""),
            ("a header outside the project", {"display/a.cpp": '#include "GL/glew.h"\n'}, 0, ""),
            ("the top includes everything", {"main.cpp": '#include "startup/startup.h"\n',
                                             "startup/startup.h": '#include "bot/bot.h"\n',
                                             "bot/bot.h": '#include "platform/process.h"\n',
                                             "platform/process.h": ""}, 0, ""),
            ("tests include any floor", {"tests/e2e/t.cpp": '#include "startup/startup.h"\n',
                                         "startup/startup.h": ""}, 0, ""),
            ("up a floor", {"frame/threads.cpp": '#include "display/window.h"\n',
                            "display/window.h": ""}, 1,
             "frame/threads.cpp:1: includes display/window.h: frame/ stands below display/"),
            ("up among the desktop's capabilities",
             {"desktop/scrollback/h.cpp": '\n#  include "desktop/copy_paste/s.h"\n',
              "desktop/copy_paste/s.h": ""}, 1, "desktop/scrollback/h.cpp:2:"),
            ("up to main", {"bot/bot.cpp": '#include "main.h"\n', "main.h": ""}, 1,
             "bot/bot.cpp:1: includes main.h"),
            ("a floor into the tests", {"console/a.cpp": '#include "tests/console/x.h"\n',
                                        "tests/console/x.h": ""}, 1, "outside the house"),
            ("a folder with no floor", {"network/a.cpp": "int a;\n"}, 1,
             "network/a.cpp: its folder is no floor"),
        ]
        for what, files, code, text in cases:
            with self.subTest(what):
                returned, report = check(files)
                self.assertEqual(returned, code, report)
                self.assertIn(text, report)


if __name__ == "__main__":
    unittest.main()
