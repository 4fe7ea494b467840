#!/usr/bin/env python3
"""The layering check passes on the tree, and in a temporary copy of it fails on each
planted wrong include, naming the broken arrow; allowed arrows stay allowed."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.dirname(os.path.dirname(HERE))
CHECK = os.path.join(TREE, "scripts", "check_layering.py")
CORE = "modules/core/src/"

# (name, planted file, include line, text the report must hold). Each row plants one
# include in a fresh copy.
WRONG = [
    ("runtime to webdav", "runtime/base/Planted.cpp", '#include "webdav/PVWebdavClient.h"',
     "runtime/ -> webdav/"),
    ("runtime to the core", "runtime/fs/Planted.cpp", '#include "%scommon/PVFile.h"' % CORE,
     "runtime/ -> common/"),
    ("platform to the core", "runtime/platform/Planted.cpp",
     '#include "%sPVSettings.h"' % CORE, "runtime/platform/ -> core top"),
    ("webdav to the core", "webdav/Planted.cpp", '#include "%sPVSettings.h"' % CORE,
     "webdav/ -> core top"),
    ("Linux header in webdav", "webdav/Planted.cpp", "#include <unistd.h>",
     "webdav/ -> <unistd.h>"),
    ("Linux header in runtime", "runtime/base/Planted.cpp", "#include <sys/stat.h>",
     "runtime/ -> <sys/stat.h>"),
    ("Linux header in the engine", CORE + "engine/Planted.h", "#include <linux/fs.h>",
     "engine/ -> <linux/fs.h>"),
    ("common to storage", CORE + "common/Planted.cpp",
     '#include "%sstorage/PVBlacklist.h"' % CORE, "common/ -> storage/"),
    ("common to a module", CORE + "common/Planted.h",
     '#include "%smodules/parvel/PVSyncParvel.h"' % CORE, "common/ -> modules/parvel/"),
    ("diff to the engine", CORE + "diff/Planted.cpp", '#include "%sengine/PVDiffPool.h"' % CORE,
     "diff/ -> engine/"),
    ("storage to the context", CORE + "storage/Planted.cpp",
     '#include "%sPVContextInstance.h"' % CORE, "storage/ -> core top"),
    ("engine to a module", CORE + "engine/Planted.cpp",
     '#include "%smodules/parvel/PVSyncParvel.h"' % CORE, "engine/ -> modules/parvel/"),
    ("local module to the server module", CORE + "modules/local/Planted.cpp",
     '#include "%smodules/parvel/PVCommandsProcessor.h"' % CORE,
     "modules/local/ -> modules/parvel/"),
    ("local module to the engine", CORE + "modules/local/Planted.cpp",
     '#include "%sengine/PVDiffPool.h"' % CORE, "modules/local/ -> engine/"),
    ("program to the engine", "main/src/Planted.cpp", '#include "%sengine/PVDiffPool.h"' % CORE,
     "main/ -> %sengine/PVDiffPool.h" % CORE),
    ("program to the store", "main/qt/tray/Planted.h",
     '#include "%sstorage/PVFileStorage.h"' % CORE, "main/ -> %sstorage/PVFileStorage.h" % CORE),
]

# Arrows the rules allow.
ALLOWED = [
    ("program through its doors", "main/src/Planted.cpp",
     "\n".join('#include "%s%s"' % (CORE, door) for door in
               ("PVRuntimeInstance.h", "common/PVIContextNotificationListener.h",
                "PVSettings.h", "common/PVFile.h")) + '\n#include "runtime/fs/OVPath.h"'),
    ("platform to Linux", "runtime/platform/Planted.cpp",
     "#include <sys/stat.h>\n#include <unistd.h>"),
    ("local module to common and storage", CORE + "modules/local/Planted.cpp",
     '#include "%scommon/PVRecordPath.h"\n#include "%sstorage/PVFileStorage.h"' % (CORE, CORE)),
    ("engine to storage and diff", CORE + "engine/Planted.cpp",
     '#include "%sstorage/PVFileStorage.h"\n#include "%sdiff/PVQueueCounter.h"' % (CORE, CORE)),
    ("a test may use anything", CORE.replace("src/", "tests/") + "Planted.cpp",
     '#include "%sengine/PVDiffPool.h"\n#include <unistd.h>' % CORE),
]


def run(tree):
    return subprocess.run([sys.executable, CHECK, tree], capture_output=True, text=True)


class LayeringCheckTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="layering-")
        cls.clean = os.path.join(cls.base, "clean")
        ignore = shutil.ignore_patterns("tests", "build", "build-*", ".git")
        for part in ("runtime", "webdav", CORE.rstrip("/")):
            shutil.copytree(os.path.join(TREE, part), os.path.join(cls.clean, part),
                            ignore=ignore)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base)

    def planted(self, path, text):
        copy = tempfile.mkdtemp(dir=self.base)
        os.rmdir(copy)
        shutil.copytree(self.clean, copy)
        target = os.path.join(copy, path)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write("#pragma once\n" + text + "\n")
        return copy

    def test_the_tree_keeps_the_rules(self):
        result = run(TREE)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(run(self.clean).returncode, 0)

    def test_a_wrong_include_fails_naming_its_arrow(self):
        for name, path, line, arrow in WRONG:
            with self.subTest(name):
                result = run(self.planted(path, line))
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(path, result.stdout)
                self.assertIn(arrow, result.stdout)
                self.assertEqual(len(result.stdout.strip().splitlines()), 2, result.stdout)

    def test_allowed_arrows_pass(self):
        for name, path, text in ALLOWED:
            with self.subTest(name):
                result = run(self.planted(path, text))
                self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
