#!/usr/bin/env python3
"""The file-manager extension as the program writes it: which verbs each selection
gets, which emblem each item shows, and that a verb hands every path to the program
unchanged, whatever characters its name holds.

Usage: fm_extension_test.py EXTENSION_FOLDER
EXTENSION_FOLDER holds parvel_foldwise.py and parvel_foldwise.json as written by the
program's writer (the gtest of the writer makes it); the test rewrites the JSON to point
at its own folders."""
import importlib.util
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

FOLDER = sys.argv.pop(1)


def load_extension():
    spec = importlib.util.spec_from_file_location("parvel_foldwise",
                                                  os.path.join(FOLDER, "parvel_foldwise.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


ext = load_extension()


def record(state, pin):
    # Layout version 3, state, pin, identity length 0, the three stamps, the attribute bits.
    return bytes([3, state, pin, 0]) + bytes(28)


class ExtensionTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        base = self.tmp.name
        self.root = os.path.join(base, "Parvel")
        self.outside = os.path.join(base, "elsewhere")
        os.makedirs(os.path.join(self.root, "Docs"))
        os.makedirs(self.outside)
        with open(os.path.join(FOLDER, "parvel_foldwise.json"), encoding="utf-8") as f:
            self.config = json.load(f)
        self.config["syncRoot"] = self.root
        self.config_path = os.path.join(base, "config.json")
        with open(self.config_path, "w", encoding="utf-8") as f:
            json.dump(self.config, f)
        self.items = {}
        for name, state, pin in [("online.txt", 1 | 4, 0),      # placeholder, content on server
                                 ("synced.txt", 1 | 2, 0),      # available, in sync
                                 ("kept.txt", 1 | 2, 1),        # available, pinned
                                 ("fetching.txt", 1 | 4 | 8, 0),  # being fetched
                                 ("plain.txt", None, None)]:    # not a placeholder
            path = os.path.join(self.root, name)
            open(path, "w").close()
            if state is not None:
                os.setxattr(path, "user.parvel.cf", record(state, pin))
            self.items[name] = path
        self.out_file = os.path.join(self.outside, "out.txt")
        open(self.out_file, "w").close()

    def tearDown(self):
        self.tmp.cleanup()

    def test_config_written_by_the_program_loads(self):
        config = ext.load_config(self.config_path)
        self.assertIsNotNone(config)
        self.assertTrue(os.path.isabs(config["executable"]))
        self.assertIsNone(ext.load_config(os.path.join(self.tmp.name, "missing.json")))

    def test_verbs_per_selection(self):
        docs = os.path.join(self.root, "Docs")
        cases = [
            ("file outside", [self.out_file], set(), ["ParvelFS"]),
            ("folder outside", [self.outside], {self.outside}, ["ParvelFS"]),
            ("folder inside", [docs], {docs}, ["ParvelFS-Share"]),
            ("sync root itself", [self.root], {self.root}, ["ParvelFS-Share"]),
            ("available placeholder", [self.items["synced.txt"]], set(),
             ["01CopyLink", "02MakeAsCloud"]),
            ("online-only placeholder", [self.items["online.txt"]], set(), ["03MakeAsOffline"]),
            ("plain file inside", [self.items["plain.txt"]], set(), ["03MakeAsOffline"]),
            ("mixed inside and outside", [self.out_file, self.items["synced.txt"]], set(), []),
            ("mixed availability", [self.items["synced.txt"], self.items["online.txt"]], set(),
             []),
            ("name that only starts like the root", [self.root + "-copy"], set(), ["ParvelFS"]),
        ]
        for name, paths, dirs, expected in cases:
            with self.subTest(name):
                verbs = ext.verbs_for(paths, dirs, self.config)
                self.assertEqual([v[0] for v in verbs], expected)

    def test_verbs_asked_as_a_command(self):
        # pcmanfm-qt's file actions run the extension with the verb and the selected
        # paths, each one argument, and show the verb on the answer "true" (its output,
        # and its exit status 0).
        folder = os.path.join(self.tmp.name, "host")
        os.makedirs(folder)
        shutil.copy(os.path.join(FOLDER, "parvel_foldwise.py"), folder)
        shutil.copy(self.config_path, os.path.join(folder, "parvel_foldwise.json"))
        odd = os.path.join(self.root, "it's a $name; rm -rf x.txt")
        open(odd, "w").close()
        os.setxattr(odd, "user.parvel.cf", record(1 | 2, 0))
        docs = os.path.join(self.root, "Docs")
        cases = [
            ("move", [self.out_file], "true"),
            ("move", [self.items["synced.txt"]], "false"),
            ("share", [docs], "true"),
            ("share", [self.items["synced.txt"]], "false"),
            ("link", [self.items["synced.txt"], odd], "true"),
            ("online", [odd], "true"),
            ("online", [self.items["online.txt"]], "false"),
            ("offline", [self.items["online.txt"]], "true"),
            ("offline", [self.items["synced.txt"]], "false"),
            ("offline", [self.items["online.txt"], self.out_file], "false"),
            ("unknown", [self.out_file], "false"),
            ("move", [], "false"),
        ]
        for verb, paths, expected in cases:
            with self.subTest(verb=verb, paths=paths):
                done = subprocess.run(
                    [sys.executable, os.path.join(folder, "parvel_foldwise.py"), "applies", verb]
                    + paths, capture_output=True, text=True, timeout=60)
                self.assertEqual(done.stdout.strip(), expected, done.stderr)
                # pcmanfm-qt looks only at the exit status.
                self.assertEqual(done.returncode, 0 if expected == "true" else 1)
        done = subprocess.run([sys.executable, os.path.join(folder, "parvel_foldwise.py")],
                              capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 2)
        self.assertEqual(done.stdout, "")

    def test_emblems_kept_as_metadata_while_the_program_runs(self):
        # Thunar and pcmanfm-qt read an item's emblems from its GIO metadata: the helper
        # sets them for every item with one, follows each change, and takes them all back
        # at the end, also those a run that never cleaned up left on an item.
        names = self.config["emblems"]
        store = {os.path.join(self.root, "Docs"): ["left-over"]}

        def write(path, emblems):
            if emblems:
                store[path] = list(emblems)
            else:
                store.pop(path, None)
            return True

        helper = ext.MetadataEmblems(self.config, write, lambda p: store.get(p, []))
        helper.show_tree()
        self.assertEqual(store, {
            self.items["online.txt"]: [names["onlineOnly"]],
            self.items["synced.txt"]: [names["inSync"]],
            self.items["kept.txt"]: [names["kept"], names["inSync"]],
            self.items["fetching.txt"]: [names["syncing"]],
        })
        # The program's signal: the download of online.txt under way, then done.
        path = self.items["online.txt"]
        helper.show(path, {path})
        self.assertEqual(store[path], [names["syncing"]])
        os.setxattr(path, "user.parvel.cf", record(1 | 2, 0))
        helper.show(path, set())
        self.assertEqual(store[path], [names["inSync"]])
        os.removexattr(self.items["synced.txt"], "user.parvel.cf")
        helper.show(self.items["synced.txt"], set())
        self.assertNotIn(self.items["synced.txt"], store)
        helper.clear()
        self.assertEqual(store, {})

    def test_emblems(self):
        names = self.config["emblems"]
        # (item, under way, emblems): an item being uploaded, downloaded or fetched shows
        # that alone, whatever its record says (a new file has none yet).
        cases = [("online.txt", False, [names["onlineOnly"]]),
                 ("synced.txt", False, [names["inSync"]]),
                 ("kept.txt", False, [names["kept"], names["inSync"]]),
                 ("plain.txt", False, []),
                 ("fetching.txt", False, [names["syncing"]]),
                 ("online.txt", True, [names["syncing"]]),
                 ("synced.txt", True, [names["syncing"]]),
                 ("kept.txt", True, [names["syncing"]]),
                 ("plain.txt", True, [names["syncing"]])]
        for item, under_way, expected in cases:
            with self.subTest(item=item, under_way=under_way):
                transferring = {self.items[item]} if under_way else set()
                self.assertEqual(ext.emblems_for(self.items[item], self.config, transferring),
                                 expected)
        self.assertEqual(ext.emblems_for(self.out_file, self.config, {self.out_file}), [])
        # The emblem names the program writes are icons it installs.
        self.assertEqual(names["syncing"], "halden.orvane.parvel.Foldwise-syncing")

    def test_emblems_only_inside_the_sync_folder_whatever_a_signal_names(self):
        # A signal may come from any client of the session bus: what it names gets
        # emblems only as an entry of the sync folder, its folder looked at with links
        # followed.
        names = self.config["emblems"]
        secret = os.path.join(self.outside, "settings.ini")
        open(secret, "w").close()
        os.symlink(self.outside, os.path.join(self.root, "link"))
        os.symlink(secret, os.path.join(self.root, "file-link"))
        cases = [
            ("an item of the sync folder", self.items["synced.txt"], True),
            ("the sync folder itself", self.root, True),
            ("a link in it, not followed", os.path.join(self.root, "file-link"), True),
            ("climbing out with ..", os.path.join(self.root, "..", "elsewhere", "settings.ini"),
             False),
            ("climbing out below a folder", os.path.join(self.root, "Docs", "..", "..",
                                                         "elsewhere", "settings.ini"), False),
            ("through a linked folder", os.path.join(self.root, "link", "settings.ini"), False),
            ("a dot", os.path.join(self.root, ".", "synced.txt"), False),
            ("a double slash", self.root + "//synced.txt", False),
            ("a relative path", os.path.relpath(self.items["synced.txt"]), False),
            ("not a text", 7, False),
            ("outside", secret, False),
        ]
        for label, path, shown in cases:
            with self.subTest(label):
                store = {}

                def write(p, emblems):
                    store[p] = list(emblems)
                    return True

                helper = ext.MetadataEmblems(self.config, write, lambda p: [])
                helper.show(path, {path})
                self.assertEqual(store, {path: [names["syncing"]]} if shown else {})

    def test_only_the_programs_signals_are_taken(self):
        asked = []

        def owner():
            asked.append(1)
            return ":1.7"

        program = ext.ProgramOnBus(None, owner)
        self.assertFalse(program.sent(":1.9"))
        self.assertTrue(program.sent(":1.7"))
        self.assertFalse(program.sent(None))
        self.assertEqual(len(asked), 1, "the owner is asked once, then followed")
        self.assertFalse(ext.ProgramOnBus(None, lambda: None).sent(":1.7"))

    def test_items_named_by_the_program_are_shown_anew(self):
        shown = []

        class Item:
            def __init__(self, path):
                self.path = path

            def invalidate_extension_info(self):
                shown.append(self.path)

        known = {self.items["online.txt"], self.items["synced.txt"], self.out_file}
        paths = [self.items["online.txt"], self.items["synced.txt"], self.out_file,
                 self.items["plain.txt"], 7]
        refreshed = ext.refresh_items(paths, self.config,
                                      lambda p: Item(p) if p in known else None)
        # Only items of the sync folder the file manager has; nothing without settings.
        self.assertEqual(shown, [self.items["online.txt"], self.items["synced.txt"]])
        self.assertEqual(refreshed, shown)
        self.assertEqual(ext.refresh_items(paths, None, Item), [])

    def test_items_stay_syncing_from_the_signal_of_their_begin_to_that_of_their_end(self):
        class Item:
            def __init__(self, path):
                self.path = path

            def invalidate_extension_info(self):
                pass

        under_way = set()
        syncing = [self.config["emblems"]["syncing"]]
        synced, plain = self.items["synced.txt"], self.items["plain.txt"]
        # (signal's paths, those under way, items shown as syncing afterwards)
        steps = [([synced, plain, self.out_file], {synced, plain, self.out_file},
                  {synced, plain}),
                 ([plain], set(), {synced}),       # plain.txt's transfer ended
                 ([plain], {plain}, {synced, plain}),
                 ([synced, plain], set(), set())]
        for number, (paths, transferring, expected) in enumerate(steps):
            with self.subTest(step=number):
                ext.refresh_items(paths, self.config, Item, transferring, under_way)
                self.assertEqual(under_way, expected)
                for path in (synced, plain):
                    shown = ext.emblems_for(path, self.config, under_way)
                    self.assertEqual(shown == syncing, path in expected, path)

    def test_paths_reach_the_program_unchanged(self):
        log = os.path.join(self.tmp.name, "argv.jsonl")
        recorder = os.path.join(self.tmp.name, "recorder")
        with open(recorder, "w") as f:
            f.write("#!/usr/bin/env python3\nimport json, sys\n"
                    "with open(%r, 'a') as f:\n    f.write(json.dumps(sys.argv[1:]) + '\\n')\n"
                    % log)
        os.chmod(recorder, 0o755)
        config = dict(self.config, executable=recorder)
        nasty = ['a "quoted" name.txt', "it's here.txt", "two  spaces .txt", "line\nbreak.txt",
                 "$(touch pwned).txt", "`id`; rm -rf x.txt", "back\\slash %F %u.txt"]
        paths = [os.path.join(self.outside, n) for n in nasty]
        # The whole selection in one run, for every verb.
        ext.run_verb(config, "-placeholder", paths)
        ext.run_verb(config, "-move", paths)
        expected = [["-placeholder"] + paths, ["-move"] + paths]
        deadline = time.monotonic() + 60
        seen = []
        while time.monotonic() < deadline:
            if os.path.exists(log):
                with open(log) as f:
                    seen = [json.loads(line) for line in f]
                if len(seen) >= len(expected):
                    break
            time.sleep(0.05)
        self.assertCountEqual(seen, expected)
        self.assertFalse(os.path.exists(os.path.join(os.getcwd(), "pwned")))


# Each file manager's Python host loads its own GI binding, then the extensions from their
# folder, as these lines do (the hosts' loaders run the same steps in C).
HOST_LOADER = r"""
import json, sys
sys.path = [p for p in sys.path if p]
import gi
gi.require_version(sys.argv[1], sys.argv[2])
host = __import__("gi.repository." + sys.argv[1], fromlist=[sys.argv[1]])
sys.path.insert(0, sys.argv[3])
module = __import__("parvel_foldwise")
cls = getattr(module, "ParvelFoldwiseExtension", None)
print(json.dumps({
    "menu": cls is not None and issubclass(cls, host.MenuProvider),
    "info": cls is not None and issubclass(cls, host.InfoProvider),
    "bases": [b.__module__ + "." + b.__name__ for b in (cls.__mro__ if cls else [])],
}))
"""

HOST_BINDINGS = [("Nautilus", "4.0"), ("Nemo", "3.0"), ("Caja", "2.0")]
# The Python the file managers embed: Debian's own.
HOST_PYTHON = "/usr/bin/python3"


class HostTest(unittest.TestCase):
    """With the Python bindings of all three file managers installed side by side, the
    extension serves the one that loaded it."""

    def test_every_binding_is_installed(self):
        # The test below means something only with all three present (scripts/bootstrap).
        for name, version in HOST_BINDINGS:
            with self.subTest(name):
                run = subprocess.run([HOST_PYTHON, "-c",
                                      "import gi; gi.require_version(%r, %r); "
                                      "from gi.repository import %s" % (name, version, name)],
                                     capture_output=True, text=True, timeout=120)
                self.assertEqual(run.returncode, 0, run.stderr)

    def test_the_extension_binds_to_the_host_that_loads_it(self):
        for name, version in HOST_BINDINGS:
            with self.subTest(name):
                run = subprocess.run([HOST_PYTHON, "-c", HOST_LOADER, name, version, FOLDER],
                                     capture_output=True, text=True, timeout=120,
                                     env=dict(os.environ, PYTHONDONTWRITEBYTECODE="1"))
                self.assertEqual(run.returncode, 0, run.stderr)
                found = json.loads(run.stdout.strip().splitlines()[-1])
                self.assertTrue(found["menu"] and found["info"], found["bases"])

    def test_host_is_told_by_the_loaded_binding_then_the_process(self):
        nautilus, nemo, caja = ("gi.repository." + n for n, _ in HOST_BINDINGS)
        cases = [
            ("Nemo's binding loaded", {nemo: 1}, "python3", "Nemo"),
            ("Caja's binding loaded", {caja: 1}, "python3", "Caja"),
            ("Nautilus's binding loaded", {nautilus: 1}, "nemo", "Nautilus"),
            ("two loaded, the process decides", {nautilus: 1, nemo: 1}, "nemo", "Nemo"),
            ("two loaded, another process", {nautilus: 1, nemo: 1}, "caja", None),
            ("none loaded, the desktop's process", {}, "nemo-desktop", "Nemo"),
            ("none loaded, no file manager", {}, "python3", None),
        ]
        for label, modules, process, expected in cases:
            with self.subTest(label):
                self.assertEqual(ext.host_name(modules, process), expected)


if __name__ == "__main__":
    unittest.main()
