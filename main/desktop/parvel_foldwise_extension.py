# Parvel Foldwise in the file manager: the verbs of the context menu and the state
# emblems of the items in the sync folder. One file serves Nautilus, Nemo and Caja
# (through their Python extension hosts); the program writes it, with its settings in
# "parvel_foldwise.json" beside it, while it runs, and removes both when it stops.
#
# An item whose state changes while it is shown (a hydration, an upload or download that
# begins or ends, an item made online-only, kept or marked in sync) is shown anew when the
# program's session-bus signal names it.
#
# The verbs start the program with the path as its own argument (an argument vector,
# never a shell command line), so any name reaches it unchanged.
import importlib
import json
import os
import subprocess
import sys

CONFIG_FILE = os.path.join(os.path.dirname(os.path.realpath(__file__)), "parvel_foldwise.json")

# The placeholder layer's record of an item: byte 0 the layout version, byte 1 the
# state bits, byte 2 the pin state.
ENTRY_ATTRIBUTE = "user.parvel.cf"
STATE_PLACEHOLDER = 1
STATE_IN_SYNC = 2
STATE_PARTIAL = 4
STATE_FETCHING = 8  # its content is being fetched (a hydration under way)
PIN_PINNED = 1

# The items of the sync folder whose upload or download is under way, as the program's
# signals last named them.
TRANSFERRING = set()


def load_config(path=CONFIG_FILE):
    try:
        with open(path, encoding="utf-8") as f:
            config = json.load(f)
    except (OSError, ValueError):
        return None
    if not isinstance(config, dict) or not config.get("executable") or not config.get("syncRoot"):
        return None
    return config


def inside_sync_root(path, root):
    root = root.rstrip("/") or "/"
    return path == root or path.startswith(root + "/")


def within_sync_root(path, root):
    """Whether `path` names an entry of the sync folder `root` as it stands: an absolute
    path without empty, "." or ".." parts below the root, whose folder is the sync folder
    or one inside it also when links are followed (the entry itself is never followed).
    What another program names (a signal on the session bus) is taken only so."""
    if not isinstance(path, str) or not inside_sync_root(path, root):
        return False
    root = root.rstrip("/") or "/"
    if path == root:
        return True
    below = path[len(root) + 1:] if root != "/" else path[1:]
    if any(part in ("", ".", "..") for part in below.split("/")):
        return False
    try:
        folder = os.path.realpath(os.path.dirname(path))
        return inside_sync_root(folder, os.path.realpath(root))
    except (OSError, ValueError):
        return False


def entry_of(path):
    """(state, pin) of the item's placeholder record, or None for a plain item."""
    try:
        record = os.getxattr(path, ENTRY_ATTRIBUTE, follow_symlinks=False)
    except OSError:
        return None
    if len(record) < 4 or record[0] not in (1, 2, 3) or not record[1] & STATE_PLACEHOLDER:
        return None
    return record[1], record[2]


def available_placeholder(path):
    """A placeholder whose content is on this device."""
    entry = entry_of(path)
    return entry is not None and not entry[0] & STATE_PARTIAL


def emblems_for(path, config, transferring=None):
    """The emblems of the item at `path`; `transferring` holds the items whose upload or
    download is under way (by default those the program's signals named so)."""
    if not config or not inside_sync_root(path, config["syncRoot"]):
        return []
    transferring = TRANSFERRING if transferring is None else transferring
    names = config.get("emblems", {})
    entry = entry_of(path)
    if path in transferring or (entry is not None and entry[0] & STATE_FETCHING):
        return [n for n in [names.get("syncing", "")] if n]
    if entry is None:
        return []
    state, pin = entry
    if state & STATE_PARTIAL:
        return [names.get("onlineOnly", "")]
    found = []
    if pin == PIN_PINNED:
        found.append(names.get("kept", ""))
    if state & STATE_IN_SYNC:
        found.append(names.get("inSync", ""))
    return [n for n in found if n]


def verbs_for(paths, directories, config):
    """The verbs that apply to every selected item: (id, title, option).

    `directories` holds the paths among `paths` that are folders."""
    if not config or not paths:
        return []
    root = config["syncRoot"]
    titles = config.get("titles", {})
    inside = [inside_sync_root(p, root) for p in paths]
    verbs = []
    if not any(inside):
        verbs.append(("ParvelFS", titles.get("move", "Move To Parvel"), "-move"))
    if all(inside):
        if all(p in directories for p in paths):
            verbs.append(("ParvelFS-Share", titles.get("share", "Share With Parvel User"),
                          "-share"))
        files = [p for p in paths if p not in directories]
        if len(files) == len(paths):
            available = [available_placeholder(p) for p in files]
            if all(available):
                verbs.append(("01CopyLink", titles.get("link", "Link copy"), "-share"))
                verbs.append(("02MakeAsCloud", titles.get("online", "Make online-only"),
                              "-placeholder"))
            if not any(available):
                verbs.append(("03MakeAsOffline", titles.get("offline", "Offline available"),
                              "-offline"))
    return verbs


# The program's session-bus signal with the paths of the items whose state changed (a
# hydration began or completed, an upload or download began or ended, an item made
# online-only, kept or marked in sync), and those among them whose transfer is under way.
SIGNAL_PATH = "/halden/orvane/parvel/Foldwise"
SIGNAL_INTERFACE = "halden.orvane.parvel.Foldwise.Items"
SIGNAL_MEMBER = "Changed"
# Asked once when the extension starts: the items under way at that moment.
BUS_NAME = "halden.orvane.parvel.Foldwise"
QUERY_PATH = "/halden/orvane/parvel/Foldwise/Items"
QUERY_METHOD = "Transferring"


def refresh_items(paths, config, lookup, transferring=(), under_way=None):
    """Asks the file manager to show the items at `paths` anew (their emblems are
    computed again): `lookup` gives the file manager's item of a path, or None. Those of
    `paths` in `transferring` are under way from now on, the others not (kept in
    `under_way`, by default TRANSFERRING)."""
    if not config:
        return []
    under_way = TRANSFERRING if under_way is None else under_way
    refreshed = []
    for path in paths:
        if not isinstance(path, str) or not inside_sync_root(path, config["syncRoot"]):
            continue
        if path in transferring:
            under_way.add(path)
        else:
            under_way.discard(path)
        item = lookup(path)
        if item is None:
            continue
        item.invalidate_extension_info()
        refreshed.append(path)
    return refreshed


class ProgramOnBus:
    """Who the program is on the session bus: the unique name that owns its bus name,
    followed as it comes and goes. Any client of the bus may send a signal of the
    program's interface; only the program's own are taken."""

    def __init__(self, bus, ask_owner=None):
        self.bus = bus
        self.owner = None
        self.ask_owner = ask_owner or self._ask_owner

    def _ask_owner(self):
        from gi.repository import GLib
        try:
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner",
                                       GLib.Variant("(s)", (BUS_NAME,)),
                                       GLib.VariantType.new("(s)"), 0, 5000, None)
            return reply.unpack()[0]
        except Exception:  # the program does not run: nobody's signals are its own
            return None

    def follow(self):
        from gi.repository import Gio

        def appeared(_bus, _name, owner):
            self.owner = owner

        def vanished(_bus, _name):
            self.owner = None

        return Gio.bus_watch_name_on_connection(self.bus, BUS_NAME,
                                                Gio.BusNameWatcherFlags.NONE,
                                                appeared, vanished)

    def sent(self, sender):
        """Whether `sender` (a unique name) is the program."""
        if self.owner is None:
            self.owner = self.ask_owner()
        return sender is not None and sender == self.owner


def listen(on_paths):
    """Calls `on_paths` with the paths of each of the program's signals and those of them
    under way (on the main loop of the file manager), first with the items under way when
    it starts, as the running program answers; the subscription, or None without a
    session bus. Signals of anyone else are dropped."""
    try:
        from gi.repository import Gio, GLib
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    except Exception:  # no GI, no session bus: the emblems show at the next look
        return None
    program = ProgramOnBus(bus)
    program.follow()

    def received(_bus, sender, _path, _interface, _member, parameters):
        if not program.sent(sender):
            return
        values = parameters.unpack()
        if values and isinstance(values[0], list):
            under_way = values[1] if len(values) > 1 and isinstance(values[1], list) else []
            on_paths(values[0], set(p for p in under_way if isinstance(p, str)))

    def answered(connection, result):
        try:
            values = connection.call_finish(result).unpack()
        except Exception:  # the program does not run: its signals tell when it does
            return
        under_way = [p for p in values[0] if isinstance(p, str)] if values else []
        if under_way:
            on_paths(under_way, set(under_way))

    # The connection lives as long as someone holds it: the subscription goes with it.
    _connections.append(bus)
    subscription = bus.signal_subscribe(None, SIGNAL_INTERFACE, SIGNAL_MEMBER, SIGNAL_PATH,
                                        None, Gio.DBusSignalFlags.NONE, received)
    # Asked after subscribing: a signal the program sends after its answer comes after it.
    bus.call(BUS_NAME, QUERY_PATH, SIGNAL_INTERFACE, QUERY_METHOD, None,
             GLib.VariantType.new("(as)"), Gio.DBusCallFlags.NO_AUTO_START, 5000, None,
             answered)
    return subscription


_connections = []


def run_verb(config, option, paths):
    """Starts the program once, with every selected item: it acts on each of them, and
    names those it refuses with the reason."""
    subprocess.Popen([config["executable"], option] + list(paths), close_fds=True,
                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)


# The ids of the verbs as the file managers that ask a command name them (pcmanfm-qt's
# file actions, through "ShowIfTrue").
VERB_IDS = {"move": "ParvelFS", "share": "ParvelFS-Share", "link": "01CopyLink",
            "online": "02MakeAsCloud", "offline": "03MakeAsOffline"}


def applies(verb, paths, config):
    """Whether the verb `verb` ("move", "share", ...) applies to every item at `paths`."""
    if verb not in VERB_IDS:
        return False
    directories = set(p for p in paths if os.path.isdir(p))
    return any(v[0] == VERB_IDS[verb] for v in verbs_for(paths, directories, config))


# The file managers that show emblems only from the GIO metadata of the items (Thunar,
# pcmanfm-qt) get them from this file run as the program's helper: "emblems" keeps the
# metadata "metadata::emblems" of every item of the sync folder as emblems_for has it,
# from the start and at each of the program's signals, until its standard input ends
# (the program stops, or is gone), and then takes away every one it set.
EMBLEMS_ATTRIBUTE = "metadata::emblems"


class MetadataEmblems:
    """The emblems of the items as GIO metadata; `store(path, names)` writes them (no
    names: none) and `stored(path)` reads them, by default through GIO."""

    def __init__(self, config, store=None, stored=None):
        self.config = config
        self.store = store or _store_emblems
        self.stored = stored or _stored_emblems
        self.shown = {}  # path -> the emblems set

    def show(self, path, transferring=None):
        """Shows the emblems of the item at `path`, a path from outside: only an entry of
        the sync folder gets any."""
        if within_sync_root(path, self.config["syncRoot"]):
            self._show(path, transferring)

    def _show(self, path, transferring=None):
        names = emblems_for(path, self.config, transferring)
        if names == self.shown.get(path, []):
            return
        if self.store(path, names):
            if names:
                self.shown[path] = names
            else:
                self.shown.pop(path, None)

    def show_tree(self):
        """Every item of the sync folder, the folder first; one whose metadata a run
        that ended without its clean-up left is taken back as well."""
        root = self.config["syncRoot"]
        self._show(root)
        # The walk follows no link: every path is an entry of the folder.
        for folder, folders, files in os.walk(root):
            for name in folders + files:
                path = os.path.join(folder, name)
                if emblems_for(path, self.config) or self.stored(path):
                    self.shown.setdefault(path, ["?"])
                    self._show(path)

    def clear(self):
        for path in list(self.shown):
            if self.store(path, []):
                self.shown.pop(path, None)


def _stored_emblems(path):
    try:
        from gi.repository import Gio
        info = Gio.File.new_for_path(path).query_info(
            EMBLEMS_ATTRIBUTE, Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, None)
        return info.get_attribute_stringv(EMBLEMS_ATTRIBUTE) or []
    except Exception:
        return []


def _store_emblems(path, names):
    try:
        from gi.repository import Gio
        item = Gio.File.new_for_path(path)
        if names:
            info = Gio.FileInfo()
            info.set_attribute_stringv(EMBLEMS_ATTRIBUTE, names)
            item.set_attributes_from_info(info, Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, None)
        else:
            item.set_attribute(EMBLEMS_ATTRIBUTE, Gio.FileAttributeType.INVALID, None,
                               Gio.FileQueryInfoFlags.NOFOLLOW_SYMLINKS, None)
        return True
    except Exception:  # gone meanwhile, or no metadata store: nothing to show it in
        return False


def run_emblems(config):
    from gi.repository import GLib
    emblems = MetadataEmblems(config)
    loop = GLib.MainLoop()

    def changed(paths, under_way):
        for path in paths:
            if within_sync_root(path, config["syncRoot"]):
                emblems.show(path, under_way)

    def ended(*_args):
        loop.quit()
        return False

    listen(changed)
    emblems.show_tree()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP | GLib.IOCondition.ERR,
                      lambda *_a: ended() if not os.read(sys.stdin.fileno(), 4096) else True)
    loop.run()
    emblems.clear()
    return 0


def main(arguments):
    """"applies <verb> <path>...": prints "true" and ends with 0 when the verb applies,
    else prints "false" and ends with 1;
    "emblems": runs as the program's helper for the emblems (above)."""
    if arguments[:1] == ["emblems"]:
        config = load_config()
        return run_emblems(config) if config else 1
    if len(arguments) < 2 or arguments[0] != "applies":
        print("usage: applies <verb> <path>...", file=sys.stderr)
        return 2
    paths = [os.path.abspath(p) for p in arguments[2:]]
    # A file-action condition answers with the output "true"; pcmanfm-qt looks at the
    # exit status alone: both say the same.
    answer = applies(arguments[1], paths, load_config())
    print("true" if answer else "false")
    return 0 if answer else 1


# The file managers whose Python extension hosts load this file: the name of their GI
# binding, the versions of it they load, and the names their processes go by.
HOSTS = (("Nautilus", ("4.0", "3.0"), ("nautilus",)),
         ("Nemo", ("3.0",), ("nemo", "nemo-desktop")),
         ("Caja", ("2.0",), ("caja",)))


def _process_name():
    try:
        with open("/proc/self/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return ""


def host_name(modules=None, process=None):
    """The file manager that loaded this module, or None.

    Each host imports its own binding ("gi.repository.Nemo", ...) before it loads any
    extension, and only its own: that one is the host. Several bindings may be
    installed side by side, so whether a binding can be imported says nothing; when
    more than one is already imported (never inside a file manager), the process's name
    decides among them, and without a match there is no host."""
    modules = sys.modules if modules is None else modules
    process = _process_name() if process is None else process
    loaded = [h for h in HOSTS if "gi.repository." + h[0] in modules]
    if len(loaded) == 1:
        return loaded[0][0]
    for name, _versions, processes in loaded or HOSTS:
        if process in processes:
            return name
    return None


def _host():
    """The module of the file manager that loaded this one (Nautilus, Nemo or Caja) and
    GObject, or None outside a file manager."""
    name = host_name()
    if name is None:
        return None
    try:
        import gi
        if gi.get_required_version(name) is None:
            versions = next(h[1] for h in HOSTS if h[0] == name)
            for version in versions:
                try:
                    gi.require_version(name, version)
                    break
                except ValueError:
                    continue
        repository = importlib.import_module("gi.repository")
        return getattr(repository, name), importlib.import_module("gi.repository.GObject")
    except (ValueError, ImportError, AttributeError):
        return None


_HOST = _host()

if _HOST is not None:
    FileManager, GObject = _HOST

    def _local_path(item):
        location = item.get_location()
        return location.get_path() if location is not None else None

    def lookup_item(path):
        """The file manager's item of `path` (the one it shows, when it has it)."""
        from gi.repository import Gio
        return FileManager.FileInfo.create_for_uri(Gio.File.new_for_path(path).get_uri())

    class ParvelFoldwiseExtension(GObject.GObject, FileManager.MenuProvider,
                                  FileManager.InfoProvider):
        def __init__(self):
            super().__init__()
            # A state that changed while the item is shown: its emblems are computed
            # again at once, not at the next reload.
            self._subscription = listen(
                lambda paths, under_way: refresh_items(paths, load_config(), lookup_item,
                                                       under_way))

        def get_file_items(self, *args):
            # Nautilus 43 passes (files); Nautilus 42, Nemo and Caja (window, files).
            config = load_config()
            items = args[-1]
            paths, directories = [], set()
            for item in items:
                path = _local_path(item)
                if path is None:
                    return []
                paths.append(path)
                if item.is_directory():
                    directories.add(path)
            menu = []
            for verb_id, title, option in verbs_for(paths, directories, config):
                entry = FileManager.MenuItem(name="ParvelFoldwise::" + verb_id, label=title,
                                             icon=config.get("icon", ""))
                entry.connect("activate", lambda _m, o=option, p=list(paths):
                              run_verb(config, o, p))
                menu.append(entry)
            return menu

        def get_background_items(self, *args):
            return []

        def update_file_info(self, item):
            path = _local_path(item)
            if path is None:
                return
            for name in emblems_for(path, load_config()):
                item.add_emblem(name)


if __name__ == "__main__" and _HOST is None:
    sys.exit(main(sys.argv[1:]))
