#!/usr/bin/env python3
"""The layering check passes on the tree, and in a temporary copy of it fails on each
planted wrong include, naming the broken arrow; allowed arrows stay allowed."""

import contextlib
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
    ("Linux header in the program's windows", "main/src/app/Planted.cpp", "#include <unistd.h>",
     "main/src/app/Planted.cpp"),
    ("program to the store", "main/qt/tray/Planted.h",
     '#include "%sstorage/PVFileStorage.h"' % CORE, "main/ -> %sstorage/PVFileStorage.h" % CORE),
    ("a shared floor of the program to a feature room", "main/src/models/Planted.cpp",
     '#include "mainwindow/PVUIMainWindow.h"', "main/src/models/ -> main/src/mainwindow/"),
    ("a shared floor of the program to its composition", "main/src/ui/Planted.h",
     '#include "app/PVUIMain.h"', "main/src/ui/ -> main/src/app/"),
    ("a feature room to another", "main/src/tray/Planted.cpp",
     '#include "share/PVShareController.h"', "main/src/tray/ -> main/src/share/"),
    ("a feature room to the composition", "main/src/wizard/Planted.cpp",
     '#include "app/AppDelegate.h"', "main/src/wizard/ -> main/src/app/"),
    ("a feature room naming the composition's header bare", "main/src/tray/Planted.cpp",
     '#include "PVUIMain.h"', '"PVUIMain.h" (main/src/app/PVUIMain.h)'),
    ("a program include climbing out of its folder", "main/src/tray/Planted.cpp",
     '#include "../share/PVShareController.h"', '"../share/PVShareController.h"'),
    ("a core include climbing past its floor", CORE + "diff/Planted.cpp",
     '#include "../engine/PVDiffPool.h"', '"../engine/PVDiffPool.h"'),
    ("the locale's character set outside the platform layer", "main/src/Planted.cpp",
     "#include <langinfo.h>", "main/ -> <langinfo.h>"),
    ("the X server outside the platform layer", "main/src/tray/Planted.cpp",
     "#include <xcb/xcb.h>", "main/ -> <xcb/xcb.h>"),
    ("D-Bus in a feature room", "main/src/tray/Planted.cpp", "#include <QDBusConnection>",
     "main/ -> <QDBusConnection>"),
    ("D-Bus in the composition", "main/src/app/Planted.cpp",
     "#include <QtDBus/QDBusMessage>", "main/ -> <QtDBus/QDBusMessage>"),
] + [
    # The shared floors of the program, from the ground up: each includes only the ones
    # below it, so one arrow from each floor to the floor above it is refused.
    ("the program's %s floor to the one above it" % floor, "main/src/%s/Planted.cpp" % floor,
     '#include "%s"' % above, "main/src/%s/ -> main/src/%s/" % (floor, above.split("/")[0]))
    for floor, above in (("desktop", "platform/PVRealFiles.h"),
                         ("platform", "ui/PVWindowPlacement.h"),
                         ("ui", "models/PVDataModelItem.h"),
                         ("models", "dialogs/PVUIDialog.h"),
                         ("dialogs", "hub/PVUIHelper.h"),
                         ("hub", "services/PVSettingsServices.h"))
]  + [
    # Every include naming a file of the tree is resolved through the include folders,
    # whichever its brackets: the tree's top is on every library's include path, and
    # main/src/ on the program's.
    ("a feature room to the store in angle brackets", "main/src/tray/Planted.cpp",
     "#include <%sstorage/PVFileStorage.h>" % CORE,
     "main/ -> %sstorage/PVFileStorage.h" % CORE),
    ("a feature room to the composition in angle brackets", "main/src/share/Planted.cpp",
     "#include <app/PVUIMain.h>", "main/src/share/ -> main/src/app/"),
    ("an angled include climbing out of its folder", "main/src/tray/Planted.cpp",
     "#include <../share/PVShareController.h>", "<../share/PVShareController.h>"),
    ("the runtime to the program", "runtime/base/Planted.cpp",
     '#include "main/src/app/PVUIMain.h"', "runtime/ -> main/"),
    ("the engine to the program in angle brackets", CORE + "engine/Planted.cpp",
     "#include <main/src/services/PVSyncIndex.h>", "engine/ -> main/"),
    ("a library to a test's support", "webdav/Planted.cpp",
     '#include "webdav/tests/support/PVTestServer.h"', "include nothing of the tests"),
    # A folder of the program that no list names has no rule, so that a ground floor
    # could reach a feature room through it.
    ("a folder of the program in no list", "main/src/extra/Planted.cpp",
     '#include "tray/PVTrayTexts.h"', "main/src/extra/ is a folder of the program that no"),
    # System headers: what the layers above the platform may include is listed, not what
    # they may not.
    ("D-Bus's module header in a feature room", "main/src/tray/Planted.cpp",
     "#include <QtDBus>", "main/ -> <QtDBus>: only the program's platform layer"),
    ("the mount table in the runtime", "runtime/fs/Planted.cpp", "#include <mntent.h>",
     "runtime/ -> <mntent.h>: above the platform layers"),
    ("a tree walk in the engine", CORE + "engine/Planted.cpp", "#include <ftw.h>",
     "engine/ -> <ftw.h>: above the platform layers"),
    ("Xlib in a feature room", "main/src/tray/Planted.cpp", "#include <X11/Xlib.h>",
     "main/ -> <X11/Xlib.h>: above the platform layers"),
    ("Qt's native interfaces in a feature room", "main/src/tray/Planted.cpp",
     "#include <QtGui/qguiapplication_platform.h>",
     "main/ -> <QtGui/qguiapplication_platform.h>: above the platform layers"),
    # The store's door is closed by the build (scripts/tests/store_door_test.py); a source
    # of the program may not open it for itself.
    ("a feature room opening the store's door", "main/src/tray/Planted.cpp",
     "#undef PARVEL_STORE_CLOSED", "main/ names PARVEL_STORE_CLOSED"),
]

# Arrows the rules allow.
ALLOWED = [
    ("program through the core's public faces", "main/src/Planted.cpp",
     "\n".join('#include "%s%s"' % (CORE, door) for door in
               ("PVRuntimeInstance.h", "common/PVIContextNotificationListener.h",
                "PVSettings.h", "common/PVFile.h", "modules/parvel/PVSyncParvelAPI.h",
                "modules/local/PVSyncLocal.h")) + '\n#include "runtime/fs/OVPath.h"'),
    ("program platform layer to Linux, the X server and D-Bus",
     "main/src/platform/Planted.cpp",
     "#include <sys/stat.h>\n#include <unistd.h>\n#include <langinfo.h>\n"
     "#include <xcb/xcb.h>\n#include <QDBusConnection>\n#include <QtDBus/QDBusMessage>"),
    ("a header beside its source goes bare", "main/src/tray/Planted.cpp",
     '#include "PVTrayTexts.h"'),
    ("the program's composition to every floor", "main/src/app/Planted.cpp",
     "\n".join('#include "%s"' % header for header in (
         "mainwindow/PVUIMainWindow.h", "share/PVShareController.h", "tray/PVTrayTexts.h",
         "models/PVDataModelItem.h", "services/PVItemActions.h", "ui/PVUIServices.h",
         "platform/PVRealFiles.h"))),
    ("a feature room to the shared floors", "main/src/share/Planted.cpp",
     "\n".join('#include "%s"' % header for header in (
         "models/PVUIMainWindowModel.h", "services/PVSyncIndex.h", "hub/PVUIMainSignals.h",
         "dialogs/PVUIDialog.h", "desktop/PVDesktopFiles.h"))),
    ("a shared floor to another", "main/src/services/Planted.cpp",
     '#include "ui/PVUIServices.h"\n#include "models/PVDataModelItem.h"'),
    ("the top shared floor to every floor below it", "main/src/services/Planted.cpp",
     "\n".join('#include "%s"' % header for header in (
         "hub/PVQmlTypes.h", "dialogs/PVUIDialog.h", "models/PVSettingsHooks.h",
         "ui/PVWindowPlacement.h", "platform/PVRealFiles.h", "desktop/PVDesktopFiles.h"))),
    ("platform to Linux", "runtime/platform/Planted.cpp",
     "#include <sys/stat.h>\n#include <unistd.h>"),
    ("local module to common and storage", CORE + "modules/local/Planted.cpp",
     '#include "%scommon/PVRecordPath.h"\n#include "%sstorage/PVFileStorage.h"' % (CORE, CORE)),
    ("engine to storage and diff", CORE + "engine/Planted.cpp",
     '#include "%sstorage/PVFileStorage.h"\n#include "%sdiff/PVQueueCounter.h"' % (CORE, CORE)),
    ("a tree header in angle brackets through the include folders",
     "main/src/tray/Planted.cpp",
     "#include <runtime/fs/OVPath.h>\n#include <services/PVSyncIndex.h>"),
    ("the standard libraries and the dependencies above the platform",
     CORE + "engine/Planted.cpp",
     "#include <cmath>\n#include <stdint.h>\n#include <fmt/format.h>\n"
     "#include <nlohmann/json.hpp>\n#include <sqlite3.h>\n#include <unicode/unistr.h>"),
    ("the client library's protocols", "webdav/Planted.cpp",
     "#include <ne_request.h>\n#include <curl/curl.h>\n#include <libwebsockets.h>\n"
     "#include <openssl/x509.h>\n#include <expat.h>"),
    ("Qt in a feature room", "main/src/models/Planted.cpp",
     "#include <QString>\n#include <QtQml/qqml.h>\n#include <QtConcurrent/QtConcurrentRun>\n"
     "#include <QtQuickTest>"),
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
        for part in ("runtime", "webdav", CORE.rstrip("/"), "main/src"):
            shutil.copytree(os.path.join(TREE, part), os.path.join(cls.clean, part),
                            ignore=ignore)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base)

    @contextlib.contextmanager
    def planted(self, path, text):
        """The clean copy with one planted file, taken out again afterwards: the planted
        files are new ones, so each case sees the clean tree plus its own file only."""
        target = os.path.join(self.clean, path)
        made = []
        folder = os.path.dirname(target)
        while not os.path.isdir(folder):
            made.append(folder)
            folder = os.path.dirname(folder)
        self.assertFalse(os.path.exists(target), target)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with open(target, "w") as f:
            f.write("#pragma once\n" + text + "\n")
        try:
            yield self.clean
        finally:
            os.remove(target)
            for folder in made:
                os.rmdir(folder)

    def test_the_tree_keeps_the_rules(self):
        result = run(TREE)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertEqual(run(self.clean).returncode, 0)

    def test_a_wrong_include_fails_naming_its_arrow(self):
        for name, path, line, arrow in WRONG:
            with self.subTest(name):
                with self.planted(path, line) as tree:
                    result = run(tree)
                self.assertEqual(result.returncode, 1, result.stdout)
                self.assertIn(path, result.stdout)
                self.assertIn(arrow, result.stdout)
                self.assertEqual(len(result.stdout.strip().splitlines()), 2, result.stdout)

    def test_allowed_arrows_pass(self):
        for name, path, text in ALLOWED:
            with self.subTest(name):
                with self.planted(path, text) as tree:
                    result = run(tree)
                self.assertEqual(result.returncode, 0, result.stdout)


if __name__ == "__main__":
    unittest.main()
