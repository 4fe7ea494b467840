#!/usr/bin/python3
# Opens the GTK 3 file chooser, as any GTK program shows it, and prints the rows of its
# side pane once GIO has filled it: one line a row, "<label>\t<ejectable>\t<uri>".
# Then it prints "shown" and keeps the window up until its standard input closes, so
# that the caller can take a picture of it.
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402


def sidebar_of(widget):
    if type(widget).__name__ == "PlacesSidebar":
        return widget
    if isinstance(widget, Gtk.Container):
        for child in widget.get_children():
            found = sidebar_of(child)
            if found is not None:
                return found
    return None


def rows_of(widget, found):
    if widget.__gtype__.name == "GtkSidebarRow":
        found.append(widget)
        return found
    if isinstance(widget, Gtk.Container):
        for child in widget.get_children():
            rows_of(child, found)
    return found


def report(dialog):
    sidebar = sidebar_of(dialog)
    if sidebar is None:
        print("no side pane", file=sys.stderr)
        Gtk.main_quit()
        return False
    for row in rows_of(sidebar, []):
        if not row.get_visible():
            continue
        label = row.get_property("label") or ""
        ejectable = row.get_property("ejectable")
        uri = row.get_property("uri") or ""
        print("%s\t%s\t%s" % (label, "eject" if ejectable else "-", uri))
    print("shown", flush=True)
    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT,
                      GLib.IOCondition.IN | GLib.IOCondition.HUP, lambda *_: Gtk.main_quit())
    return False


def main():
    dialog = Gtk.FileChooserDialog(title="Open", action=Gtk.FileChooserAction.OPEN)
    dialog.add_button("Cancel", Gtk.ResponseType.CANCEL)
    dialog.add_button("Open", Gtk.ResponseType.OK)
    dialog.set_default_size(900, 600)
    if len(sys.argv) > 1:
        dialog.set_current_folder(sys.argv[1])
    dialog.connect("destroy", Gtk.main_quit)
    dialog.show_all()
    dialog.move(0, 0)
    # The side pane lists GIO's mounts once the volume monitor answered: a moment
    # after the window is up.
    GLib.timeout_add(2000, report, dialog)
    Gtk.main()


main()
