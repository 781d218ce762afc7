#!/usr/bin/env python3
"""The method-file generator on small tables: what it writes, and the tables
and type lists it refuses."""
import contextlib
import io
import pathlib
import subprocess
import sys
import tempfile
import unittest
from unittest import mock

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import gen_methods as g  # noqa: E402

TABLE = """
constexpr std::array<MethodId, kMethodCount> kIds{{
    {0, "SystemService", "CheckConfig"},
    {1, "SystemService", "SetConfig"},
    {2, "DeviceService", ""},
    {3, "DeviceService", "DeviceInfo"},
    // Added after the fixed table: the keys.
    {4, "SystemService", "GetKeys"},
}};
"""

TYPES = """
# a comment
use Sheet, Keys from '../pages/x'
CheckConfig(): unknown
SetConfig(path: string, flags: Record<string, number>): boolean
DeviceInfo(): Sheet
GetKeys(): Keys | null
"""


class GenerateTest(unittest.TestCase):
    def test_writes_ids_signatures_and_ranges(self):
        text = g.generate(TABLE, TYPES)
        for line in [
            "import type { Sheet, Keys } from '../pages/x';",
            "  // SystemService\n  CheckConfig: 0,\n  SetConfig: 1,\n\n  // DeviceService\n  DeviceInfo: 3,\n"
            "  // Added after the fixed table: the keys.\n  GetKeys: 4,\n} as const;",
            "  SetConfig: { args: [path: string, flags: Record<string, number>]; result: boolean };",
            "  GetKeys: { args: []; result: Keys | null };",
            "export const UNNAMED_IDS: readonly number[] = [2];",
            "export const METHOD_COUNT = 5;",
            "  { name: 'SystemService', first: 0, last: 1 },\n  { name: 'DeviceService', first: 2, last: 3 },\n"
            "  { name: 'SystemService', first: 4, last: 4 },",
        ]:
            self.assertIn(line, text)

    def test_imports_each_module_once_and_wraps_a_long_list(self):
        long_names = [f"ReplyType{i:02}" for i in range(12)]
        types = TYPES.replace(
            "use Sheet, Keys from '../pages/x'\n",
            "use Sheet from './replies'\nuse Other from '../y'\n"
            f"use Keys, {', '.join(long_names)} from './replies'\n")
        text = g.generate(TABLE, types)
        wrapped = "\n".join(["import type {", "  Sheet,", "  Keys,", *(f"  {n}," for n in long_names), "} from './replies';"])
        self.assertIn(wrapped, text)
        self.assertEqual(text.count("from './replies';"), 1)
        self.assertIn("import type { Other } from '../y';", text)
        self.assertLess(text.index("from './replies';"), text.index("from '../y';"))

    def test_refuses_what_does_not_fit(self):
        cases = [
            ("a method without a signature", TABLE, TYPES.replace("GetKeys(): Keys | null\n", ""),
             "no signature for GetKeys"),
            ("a signature of no method", TABLE, TYPES + "Gone(): unknown\n", "no such method in the C++ table: Gone"),
            ("a method declared twice", TABLE, TYPES + "CheckConfig(): unknown\n", "CheckConfig is declared twice"),
            ("an argument without a type", TABLE, TYPES.replace("path: string", "path"), "without a name and type: path"),
            ("a line that is nothing", TABLE, TYPES + "SetConfig string\n", "neither a signature nor a use"),
            ("an identifier out of order", TABLE.replace("{3, ", "{7, "), TYPES, "DeviceInfo has identifier 7, expected 3"),
            ("a table line that is no entry", TABLE.replace('{1, "SystemService", "SetConfig"},', "SetConfig,"), TYPES,
             "is no entry: SetConfig,"),
            ("no table at all", "int x;", TYPES, "no kIds table"),
        ]
        for what, table, types, message in cases:
            with self.subTest(what):
                with self.assertRaises(g.TableError) as e:
                    g.generate(table, types)
                self.assertIn(message, str(e.exception))


class CheckedInFileTest(unittest.TestCase):
    def test_methods_ts_is_what_the_tables_give(self):
        r = subprocess.run([sys.executable, str(pathlib.Path(g.__file__)), "--check"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_check_fails_on_a_stale_file_and_writing_mends_it(self):
        real = g.OUT.read_text()
        with tempfile.TemporaryDirectory() as d:
            out = pathlib.Path(d) / "methods.ts"
            out.write_text(real.replace("  CheckConfig: 0,\n", "", 1))
            with mock.patch.object(g, "OUT", out), contextlib.redirect_stderr(io.StringIO()) as err:
                self.assertEqual(g.main(["--check"]), 1)
                self.assertIn("is stale", err.getvalue())
                self.assertEqual(g.main([]), 0)
                self.assertEqual(g.main(["--check"]), 0)
            self.assertEqual(out.read_text(), real)

if __name__ == "__main__":
    unittest.main()
