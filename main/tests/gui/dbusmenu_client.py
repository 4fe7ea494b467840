#!/usr/bin/python3
"""A client of a status item's menu, as a panel is: reads the item's "Menu" object path,
then speaks com.canonical.dbusmenu to it over the session bus.

  dbusmenu_client.py SERVICE layout         prints "<id> <label>" per entry ("-" for a
                                            separator), after AboutToShow of the root
  dbusmenu_client.py SERVICE click LABEL    sends Event "clicked" to the entry LABEL;
                                            fails when there is none

Uses the Debian interpreter (python3-dbus).
"""
import sys
import time

import dbus

ITEM = "org.kde.StatusNotifierItem"
MENU = "com.canonical.dbusmenu"


def menu_of(bus, service):
    item = bus.get_object(service, "/StatusNotifierItem")
    path = item.Get(ITEM, "Menu", dbus_interface="org.freedesktop.DBus.Properties")
    if not path or path == "/NO_DBUSMENU":
        sys.exit("the item exports no menu (Menu = %r)" % str(path))
    return dbus.Interface(bus.get_object(service, path), MENU)


def entries(menu):
    """The root's children: (id, label, type) in order."""
    menu.AboutToShow(dbus.Int32(0))
    _revision, layout = menu.GetLayout(dbus.Int32(0), dbus.Int32(-1), dbus.Array([], signature="s"))
    found = []
    for child in layout[2]:
        ident, props = int(child[0]), child[1]
        found.append((ident, str(props.get("label", "")), str(props.get("type", "standard"))))
    # What every host asks for the entries it shows.
    menu.GetGroupProperties(dbus.Array([dbus.Int32(i) for i, _, _ in found], signature="i"),
                            dbus.Array([], signature="s"))
    return found


def main():
    service, command = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    menu = menu_of(bus, service)
    found = entries(menu)
    if command == "layout":
        for ident, label, kind in found:
            print(ident, "-" if kind == "separator" else label.replace("&", ""))
        return
    if command == "click":
        wanted = sys.argv[3]
        for ident, label, kind in found:
            if kind != "separator" and label.replace("&", "") == wanted:
                menu.Event(dbus.Int32(ident), "clicked", dbus.Int32(0, variant_level=1),
                           dbus.UInt32(int(time.time())))
                return
        sys.exit("no entry %r among %r" % (wanted, [label for _, label, _ in found]))
    sys.exit("unknown command " + command)


if __name__ == "__main__":
    main()
