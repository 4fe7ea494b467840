#!/usr/bin/python3
# The file managers' extension as the program wrote it, listening on the session bus as
# it does inside Nautilus, Nemo or Caja. The file manager's part is played by an item
# that prints, when the extension asks for it to be shown anew, the emblems the
# extension then gives it: "refresh\t<path>\t<emblem,...>". Prints "listening" once
# subscribed; runs until its standard input closes.
# Usage: fm_listener.py EXTENSION_FILE
import importlib.util
import sys

from gi.repository import GLib

spec = importlib.util.spec_from_file_location("parvel_foldwise", sys.argv[1])
ext = importlib.util.module_from_spec(spec)
spec.loader.exec_module(ext)


class Shown:
    def __init__(self, path):
        self.path = path

    def invalidate_extension_info(self):
        emblems = ext.emblems_for(self.path, ext.load_config())
        print("refresh\t%s\t%s" % (self.path, ",".join(emblems)), flush=True)


loop = GLib.MainLoop()
if ext.listen(lambda paths, under_way: ext.refresh_items(paths, ext.load_config(), Shown,
                                                         under_way)) is None:
    sys.exit("no session bus")
GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                  GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: loop.quit())
print("listening", flush=True)
loop.run()
