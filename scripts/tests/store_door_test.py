#!/usr/bin/env python3
"""The program's door to the state store is closed by its build: compiled with the
program's own definitions and include folders (the file the build writes, one argument a
line), a source that names one of the context's accessors of the store, the folder map,
the queues or the ignore list does not compile, however it names it, while the same
source compiles without the program's definitions; what only looks like such a use (a
comment, another class's maps()) and the context's other members compile.

Usage: store_door_test.py COMPILER FLAGS_FILE
"""

import os
import subprocess
import sys
import tempfile
import unittest

HEADER = '#include "modules/core/src/PVContextInstance.h"\n'

# (name, source body): each names an accessor the program may not.
WRONG = [
    ("the rows", "void f(pv::PVContextInstance* context) { context->files(); }"),
    ("the folder map", "void f(pv::PVContextInstance& context) { context.maps(); }"),
    ("the downloads waiting", "void f(pv::PVContextInstance& c) { c.inputQueue(); }"),
    ("the uploads waiting", "void f(pv::PVContextInstance& c) { c.outputQueue(); }"),
    ("the ignore list", "bool f(pv::PVContextInstance& c) { return c.getBlacklist() != nullptr; }"),
    ("a member pointer", "auto rows = &pv::PVContextInstance::files;"),
    ("a type taken from a call",
     "#include <utility>\nusing Rows = decltype(std::declval<pv::PVContextInstance&>().maps());"),
]

# (name, source body): looks like a use, or is one of what the program may use.
ALLOWED = [
    ("a comment naming the accessors",
     "// context.files(), context->maps() and getBlacklist() stay behind the door\n"
     "int f() { return 0; }"),
    ("another class's maps()",
     "struct Atlas { int maps() const { return 2; } };\n"
     "int f(const Atlas& atlas) { return atlas.maps(); }"),
    ("the context's progress",
     "double f(const pv::PVContextInstance& c) { return c.getQueueProcessingProgress(); }"),
]


class StoreDoorTest(unittest.TestCase):
    compiler = None
    flags = []

    def compile(self, body, flags):
        with tempfile.NamedTemporaryFile("w", suffix=".cpp", delete=False) as source:
            source.write(HEADER + body + "\n")
        try:
            return subprocess.run([self.compiler, "-fsyntax-only"] + flags + [source.name],
                                  capture_output=True, text=True)
        finally:
            os.remove(source.name)

    def test_the_build_closes_the_door(self):
        self.assertIn("-DPARVEL_STORE_CLOSED", self.flags,
                      "the program is not built with PARVEL_STORE_CLOSED")

    @staticmethod
    def together(rows):
        """The rows' bodies in one source, each in a namespace of its own."""
        return "\n".join("namespace row%d {\n%s\n}" % (i, body.replace("#include <utility>", ""))
                         for i, (_, body) in enumerate(rows)) + "\n#include <utility>"

    def test_naming_an_accessor_does_not_compile(self):
        for name, body in WRONG:
            with self.subTest(name):
                result = self.compile(body, self.flags)
                self.assertNotEqual(result.returncode, 0, "compiles in the program: " + body)
                self.assertIn("only through services/PVSyncIndex", result.stderr)
        # The same uses compile outside the program: what fails above is the door.
        opened = [flag for flag in self.flags if flag != "-DPARVEL_STORE_CLOSED"]
        result = self.compile("#include <utility>\n" + self.together(WRONG), opened)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_what_only_looks_like_a_use_compiles(self):
        result = self.compile(self.together(ALLOWED), self.flags)
        self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    StoreDoorTest.compiler = sys.argv[1]
    with open(sys.argv[2]) as f:
        StoreDoorTest.flags = [line.strip() for line in f if line.strip()]
    unittest.main(argv=sys.argv[:1])
