#!/usr/bin/env python3
"""Checks the include arrows of the libraries and the program against the layering rules
written in the README ("Layering"). Reads every #include line of the sources under
runtime/, webdav/, modules/core/src/ and main/; tests and benchmarks are not checked.
Every include that names a file of the tree, quoted or in angle brackets, is found as
the build finds it (a quoted one beside the source first, then each through the include
folders: the tree's top, and main/src/ for the program) and its arrow is checked; a name
with ".." and a bare name of a header in another folder are refused, so every arrow names
its folder. A system header is checked against what each layer may include: above the
platform layers only the C++ and C standard libraries, Qt without its D-Bus and the
dependencies the README names. Prints one line per include that breaks a rule, naming
the arrow and the rule, and exits 1; exits 0 when every arrow is allowed.

The program's one door to the state store is closed by the compiler, not read here: the
program is built with PARVEL_STORE_CLOSED, under which the context's accessors of the
store do not compile (scripts/tests/store_door_test.py); this check only refuses a source
of the program that names the macro to open the door for itself.

Usage: check_layering.py [TREE]   (TREE defaults to the checkout holding this script)
"""

import os
import re
import sys

CORE = "modules/core/src/"
SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp")
INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*([<"])([^>"]+)[>"]', re.M)

# System headers that only the platform layer may include: the POSIX and Linux
# interfaces that stand in for the Windows services.
LINUX_HEADERS = re.compile(
    r"^(unistd\.h|fcntl\.h|dirent\.h|poll\.h|pwd\.h|grp\.h|pthread\.h|dlfcn\.h|"
    r"spawn\.h|signal\.h|strings\.h|resolv\.h|netdb\.h|ifaddrs\.h|termios\.h|syslog\.h|"
    r"sched\.h|semaphore\.h|fuse\.h|fuse3/.*|sys/.*|linux/.*|netinet/.*|arpa/.*|net/.*|"
    r"attr/.*|langinfo\.h|xcb/.*)$")

# Qt's D-Bus headers: the session bus is a Linux service too, reached by the program
# only from its platform layer.
DBUS_HEADERS = re.compile(r"^(QDBus\w*|QtDBus(/.*)?|qdbus\w*\.h)$")

# What the layers above the platform layers may include of the system: the C++ standard
# library, the C library's standard headers, Qt without its D-Bus and its platform native
# interfaces, and the dependencies the README names (fmt, nlohmann-json, SQLite, expat,
# OpenSSL, ICU, inih, CivetWeb, neon, libcurl, libwebsockets). Anything else is a system
# interface and goes through a platform layer.
STANDARD_HEADERS = frozenset("""
    algorithm any array atomic bitset cassert cctype cerrno cfenv cfloat charconv chrono
    cinttypes climits clocale cmath codecvt complex condition_variable csetjmp csignal
    cstdarg cstddef cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype deque
    exception execution filesystem forward_list fstream functional future initializer_list
    iomanip ios iosfwd iostream istream iterator limits list locale map memory
    memory_resource mutex new numeric optional ostream queue random ratio regex
    scoped_allocator set shared_mutex sstream stack stdexcept streambuf string string_view
    system_error thread tuple type_traits typeindex typeinfo unordered_map unordered_set
    utility valarray variant vector
    assert.h ctype.h errno.h fenv.h float.h inttypes.h limits.h locale.h math.h setjmp.h
    stdarg.h stddef.h stdint.h stdio.h stdlib.h string.h time.h uchar.h wchar.h wctype.h
    """.split())
DEPENDENCY_HEADERS = re.compile(
    r"^(fmt/.*|nlohmann/.*|sqlite3\.h|expat(_external)?\.h|openssl/.*|unicode/.*|ini\.h|"
    r"civetweb\.h|ne_\w+\.h|curl/.*|libwebsockets\.h|lws_config\.h)$")
QT_HEADERS = re.compile(r"^(Q[A-Z]\w*|Qt[A-Z]\w*/\w+(\.h)?|Qt[A-Z]\w*)$")
QT_NATIVE = re.compile(r"(_platform\.h$|^QtPlatformHeaders|/qpa/|^qpa/)")


def portable(included):
    """Whether the layers above the platform layers may include the system header."""
    if included in STANDARD_HEADERS or DEPENDENCY_HEADERS.match(included):
        return True
    return bool(QT_HEADERS.match(included)) and not QT_NATIVE.search(included)


# What main/ may not use of the core: the engine and the store behind it. The program
# reaches the core through the runtime instance, the context, the settings, the common
# records and interfaces, and the modules' account services; it is the composition root
# that installs both modules, so the modules' public headers are open to it.
MAIN_CLOSED = tuple(CORE + part for part in ("engine/", "diff/", "storage/"))

# The program's own platform layers: the only folders of main/ that include Linux headers.
MAIN_PLATFORM = ("main/src/platform/", "main/src/desktop/")

# The program's floors in main/src/: app/ composes (the entry, the application object,
# the hub); the feature rooms hold one window or part each; the shared floors serve them,
# stacked from the ground up: each includes only the floors below it.
MAIN_SRC = "main/src/"
MAIN_APP = "app"
MAIN_ROOMS = ("wizard", "preferences", "mainwindow", "share", "tray")
MAIN_SHARED = ("desktop", "platform", "ui", "models", "dialogs", "hub", "services")
MAIN_SHARED_ORDER = " < ".join(floor + "/" for floor in MAIN_SHARED)
# The macro under which the program's sources cannot name the store's accessors; only
# the build defines it (and leaves it out for the door, services/PVSyncIndex.cpp).
# The test programs' and the benchmarks' folders, which nothing checked here includes.
TEST_CODE = re.compile(r"(^|/)(tests|bench)/")

STORE_CLOSED = re.compile(r"\bPARVEL_STORE_CLOSED\b")


def area(path):
    """The layer a tree path belongs to, as the rules name it."""
    if path.startswith(CORE):
        rest = path[len(CORE):]
        parts = rest.split("/")
        if len(parts) == 1:
            return "core top"
        if parts[0] == "modules" and len(parts) > 2:
            return "modules/" + parts[1] + "/"
        return parts[0] + "/"
    if path.startswith("runtime/platform/"):
        return "runtime/platform/"
    return path.split("/")[0] + "/"


def is_core_module(a):
    return a.startswith("modules/")


def in_core(a):
    return a in ("core top", "common/", "storage/", "diff/", "engine/") or is_core_module(a)


# (source area test, include area test, rule text). A rule is broken by an include of
# the tree whose source area and included area both match.
RULES = [
    (lambda s: s in ("runtime/", "runtime/platform/"),
     lambda i: i == "webdav/" or in_core(i),
     "runtime/ includes nothing of webdav/ or modules/"),
    (lambda s: s == "webdav/",
     in_core,
     "webdav/ includes nothing of modules/"),
    (lambda s: s == "common/",
     lambda i: i in ("storage/", "diff/", "engine/", "core top") or is_core_module(i),
     "common/ includes nothing of storage/, diff/, engine/ or modules/"),
    (lambda s: s in ("diff/", "storage/"),
     lambda i: i in ("engine/", "core top") or is_core_module(i),
     "diff/ and storage/ include nothing above common/"),
    (lambda s: s == "engine/",
     is_core_module,
     "engine/ never includes modules/"),
    (lambda s: s == "modules/local/",
     lambda i: i in ("modules/parvel/", "engine/"),
     "modules/local/ never includes modules/parvel/ or engine/"),
    (lambda s: s != "main/",
     lambda i: i == "main/",
     "the libraries include nothing of main/ (the program stands on them, not they on it)"),
]


def sources(tree):
    roots = ["runtime", "webdav", CORE.rstrip("/"), "main"]
    for root in roots:
        top = os.path.join(tree, root)
        if not os.path.isdir(top):
            continue  # a partial copy of the tree checks what it holds
        for folder, dirs, files in os.walk(top):
            rel_folder = os.path.relpath(folder, tree).replace(os.sep, "/")
            dirs[:] = sorted(d for d in dirs if d not in ("tests", "build") and
                             not d.startswith("build-"))
            for name in sorted(files):
                if name.endswith(SOURCE_SUFFIXES):
                    yield rel_folder + "/" + name


def main_folder(path):
    """The folder of main/src/ a tree path lies in ("app", "share", ...; "" for the
    top of main/src/), or None outside main/src/."""
    if not path.startswith(MAIN_SRC):
        return None
    rest = path[len(MAIN_SRC):].split("/")
    return rest[0] if len(rest) > 1 else ""


def unnamed_main_folder(folder):
    """Whether a folder of main/src/ is in none of the layering rules' lists (so that
    nothing says what it may include)."""
    return folder not in ("", MAIN_APP) + MAIN_ROOMS + MAIN_SHARED


def main_rule(source_folder, include_folder):
    """The rule of the program's floors an include from one folder of main/src/ to
    another breaks, or None."""
    if source_folder == include_folder or source_folder in (MAIN_APP, ""):
        return None
    if source_folder in MAIN_SHARED and (include_folder in MAIN_ROOMS or
                                         include_folder == MAIN_APP):
        return "the shared floors (%s) include no feature room and no app/" % (
            ", ".join(floor + "/" for floor in MAIN_SHARED))
    if (source_folder in MAIN_SHARED and include_folder in MAIN_SHARED and
            MAIN_SHARED.index(include_folder) > MAIN_SHARED.index(source_folder)):
        return "a shared floor includes only the floors below it (%s)" % MAIN_SHARED_ORDER
    if source_folder in MAIN_ROOMS and include_folder in MAIN_ROOMS:
        return "no feature room includes another"
    if include_folder in (MAIN_APP, ""):
        return "only app/ composes: nothing else of the program includes it"
    return None


def include_roots(source):
    """The include folders of the tree the build searches for the source's includes:
    the tree's top (every library has it), and main/src/ for the program."""
    return ("", MAIN_SRC) if source.startswith("main/") else ("",)


def resolve(tree, source, included, quoted):
    """The tree path an include names, searched as the build does: a quoted one beside
    the source first, then each through the include folders; None when the tree holds
    no such file (a header the build generates, or one of a library outside the tree)."""
    beside = (os.path.dirname(source) + "/",) if quoted else ()
    for folder in beside + include_roots(source):
        candidate = os.path.normpath(folder + included).replace(os.sep, "/")
        if os.path.isfile(os.path.join(tree, candidate)):
            return candidate
    return None


def system_rule(source, src_area, included):
    """The rule an include of a system header (none of the tree's files) breaks, or
    None."""
    platform = src_area == "runtime/platform/" or source.startswith(MAIN_PLATFORM)
    if LINUX_HEADERS.match(included) and not platform:
        return ("only runtime/platform/ includes Linux headers (main/src/platform/ and "
                "main/src/desktop/ for the program)")
    if DBUS_HEADERS.match(included) and not source.startswith(MAIN_PLATFORM):
        return "only the program's platform layer (main/src/platform/, main/src/desktop/) talks D-Bus"
    if not platform and not portable(included):
        return ("above the platform layers only the standard libraries, Qt (not its D-Bus) "
                "and the README's dependencies are included; a system interface goes "
                "through runtime/platform/ (main/src/platform/, main/src/desktop/)")
    return None


def check(tree):
    broken = []
    checked = list(sources(tree))
    by_name = {}
    for path in checked:
        by_name.setdefault(os.path.basename(path), []).append(path)
    for source in checked:
        with open(os.path.join(tree, source), encoding="utf-8", errors="replace") as f:
            text = f.read()
        in_main = source.startswith("main/")
        src_area = area(source)
        folder = main_folder(source)
        if folder is not None and unnamed_main_folder(folder):
            broken.append("%s: %s%s/ is a folder of the program that no layering rule names "
                          "(app/, a feature room or a shared floor: add it to a list)"
                          % (source, MAIN_SRC, folder))
        if in_main:
            for m in STORE_CLOSED.finditer(text):
                broken.append("%s:%d: main/ names PARVEL_STORE_CLOSED: only the build opens the "
                              "store's door, for services/PVSyncIndex alone"
                              % (source, text.count("\n", 0, m.start()) + 1))
        for line_no, (kind, included) in (
                (text.count("\n", 0, m.start()) + 1, m.groups())
                for m in INCLUDE.finditer(text)):
            where = "%s:%d" % (source, line_no)
            quoted = kind == '"'
            if ".." in included.split("/"):
                broken.append('%s: %s -> %s: an include names its file from the include '
                              "folders, never with .." % (
                                  where, src_area, ('"%s"' if quoted else "<%s>") % included))
                continue
            target = resolve(tree, source, included, quoted)
            if target is None and TEST_CODE.search(included):
                target = included  # a copy of the tree without its tests names them too
            if target is None:
                named = by_name.get(os.path.basename(included), [])
                if quoted and "/" not in included and named:
                    broken.append('%s: %s -> "%s" (%s): a header of another folder is named '
                                  "with its folder (only one beside the source goes bare)"
                                  % (where, src_area, included, " or ".join(named)))
                elif not quoted:
                    rule = system_rule(source, src_area, included)
                    if rule:
                        broken.append("%s: %s -> <%s>: %s" % (where, src_area, included, rule))
                continue
            if (not target.startswith(("runtime/", "webdav/", "modules/", "main/")) or
                    TEST_CODE.search(target)):
                broken.append("%s: %s -> %s: the libraries and the program include nothing of "
                              "the tests or the benchmarks" % (where, src_area, target))
                continue
            if in_main:
                if target.startswith(MAIN_CLOSED):
                    broken.append("%s: main/ -> %s: main/ never reaches the engine, the "
                                  "queues or the store" % (where, target))
                include_folder = main_folder(target)
                if folder is not None and include_folder is not None:
                    rule = main_rule(folder, include_folder)
                    if rule:
                        broken.append("%s: %s%s/ -> %s%s/ (%s): %s" % (
                            where, MAIN_SRC, folder, MAIN_SRC, include_folder, target, rule))
                continue
            inc_area = area(target)
            if inc_area == src_area:
                continue
            for source_test, include_test, rule in RULES:
                if source_test(src_area) and include_test(inc_area):
                    broken.append("%s: %s -> %s (%s): %s" % (where, src_area, inc_area, target,
                                                             rule))
                    break
    return broken


def main(argv):
    tree = argv[1] if len(argv) > 1 else os.path.dirname(
        os.path.dirname(os.path.abspath(__file__)))
    broken = check(tree)
    for line in broken:
        print(line)
    if broken:
        print("%d include(s) break the layering rules (see README, Layering)" % len(broken))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
