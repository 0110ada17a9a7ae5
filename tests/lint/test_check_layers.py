"""tools/check_layers on small trees: each kind of wrong include is reported with its place,
and a tree that keeps the arrows passes."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                     "check_layers")

# A tree that keeps every rule: each folder uses only what it may.
GOOD = {
    "runtime/buffer.h": "#pragma once\n#include <cstdint>\n",
    "fs/dir.h": '#pragma once\n#include "runtime/buffer.h"\n',
    "textconv/textconv.h": '#pragma once\n#include "runtime/buffer.h"\n',
    "textconv/lane.h": "// The lane.\n// Internal to textconv/: others use textconv.h.\n#pragma once\n",
    "textconv/lane.cpp": '#include "textconv/lane.h"\n#include <unicode/ucnv.h>\n#include <iconv.h>\n',
    "search/regex.h": '#pragma once\n#include "runtime/buffer.h"\n',
    "search/regex.cpp": '#include "search/regex.h"\n#include <tcl.h>\n',
    "driver/main.cpp": ('#include "fs/dir.h"\n#include "search/regex.h"\n'
                        '#include "textconv/textconv.h"\n'),
    "tests/textconv/lane_test.cpp": '#include "textconv/lane.h"\n#include "helpers.h"\n',
    "tests/textconv/helpers.h": "#pragma once\n",
    "tests/search/regex_test.cpp": '#include "search/regex.h"\n#include <tcl.h>\n',
}


def check(extra):
    """Runs the check on GOOD plus `extra` (path -> text); returns (status, output lines)."""
    root = tempfile.mkdtemp(prefix="qln-layers-")
    try:
        for path, text in {**GOOD, **extra}.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as f:
                f.write(text)
        p = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return p.returncode, p.stdout.splitlines()
    finally:
        shutil.rmtree(root)


class CheckLayers(unittest.TestCase):
    def test_a_tree_that_keeps_the_arrows_passes(self):
        self.assertEqual(check({}), (0, []))

    def test_each_wrong_include_is_reported_where_it_is(self):
        cases = [
            ("runtime/probe.cpp", '#include "search/regex.h"\n',
             'runtime/probe.cpp:1: "search/regex.h": runtime/ may use only itself'),
            ("runtime/probe.cpp", "// probe\n#include <tcl.h>\n",
             "runtime/probe.cpp:2: <tcl.h>: Tcl's headers are for search/ only"),
            ("fs/probe.cpp", '#include "textconv/textconv.h"\n',
             'fs/probe.cpp:1: "textconv/textconv.h": fs/ may use only runtime'),
            ("search/probe.cpp", '#include "fs/dir.h"\n',
             'search/probe.cpp:1: "fs/dir.h": search/ may use only runtime'),
            ("driver/probe.cpp", "#include <unicode/ustring.h>\n",
             "driver/probe.cpp:1: <unicode/ustring.h>: ICU's headers are for textconv/ only"),
            ("search/probe.cpp", "#include <iconv.h>\n",
             "search/probe.cpp:1: <iconv.h>: iconv's headers are for textconv/ only"),
            ("driver/probe.cpp", '#include "textconv/lane.h"\n',
             'driver/probe.cpp:1: "textconv/lane.h": internal to textconv/'),
            ("tests/driver/probe_test.cpp", '#include "textconv/lane.h"\n',
             'tests/driver/probe_test.cpp:1: "textconv/lane.h": internal to textconv/'),
            ("tests/fs/probe_test.cpp", '#include "search/regex.h"\n',
             'tests/fs/probe_test.cpp:1: "search/regex.h": fs/ may use only runtime'),
            ("textconv/textconv.h", '#pragma once\n#include "textconv/lane.h"\n',
             'textconv/textconv.h:2: "textconv/lane.h": a public header may not include a '
             "header internal to textconv/"),
            ("driver/probe.cpp", '#include "../search/regex.h"\n',
             'driver/probe.cpp:1: "../search/regex.h": includes name a header as '
             '"<folder>/<file>.h"'),
            ("driver/probe.cpp", '#include "search/missing.h"\n',
             'driver/probe.cpp:1: "search/missing.h": no such header'),
        ]
        for path, text, line in cases:
            with self.subTest(path=path, text=text):
                self.assertEqual(check({path: text}), (1, [line]))


if __name__ == "__main__":
    unittest.main()
