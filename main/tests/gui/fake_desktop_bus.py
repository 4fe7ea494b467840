#!/usr/bin/python3
"""A small desktop of our own on the session bus, for the tray tests.

Plays, as asked, the StatusNotifierWatcher with a registered host (what a panel offers)
and the notification server, and logs what the program asks of them as JSON lines:

  {"event": "register_item", "service": ..., "sender": ...}
  {"event": "item_properties", "service": ..., "IconName": ..., "Title": ..., ...}
  {"event": "notify", "app_name": ..., "summary": ..., "body": ..., "hints": {...}, ...}

  fake_desktop_bus.py --log FILE [--watcher] [--notifications]

Runs until killed. Uses the Debian interpreter (python3-dbus, python3-gi).
"""
import argparse
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"
NOTIFY = "org.freedesktop.Notifications"

WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def plain(value):
    """A D-Bus value as JSON can hold it."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Byte, dbus.Int16, dbus.Int32, dbus.Int64, dbus.UInt16,
                          dbus.UInt32, dbus.UInt64, int)):
        return int(value)
    if isinstance(value, (dbus.Double, float)):
        return float(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        if isinstance(value, dbus.Array) and value.signature == "y":
            return "<%d bytes>" % len(value)
        return [plain(v) for v in value]
    return repr(value)


class Log:
    def __init__(self, path):
        self.path = path

    def write(self, **record):
        with open(self.path, "a", encoding="utf-8") as out:
            out.write(json.dumps(record, sort_keys=True) + "\n")


class Watcher(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/StatusNotifierWatcher")
        self.bus = bus
        self.log = log
        self.items = []

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        # The item names its bus name, or only its object path (then the sender is the name).
        name, path = (service, "/StatusNotifierItem")
        if service.startswith("/"):
            name, path = sender, service
        self.items.append(name)
        self.log.write(event="register_item", service=str(name), path=str(path),
                       sender=str(sender))
        self.StatusNotifierItemRegistered(name)
        GLib.timeout_add(200, self.read_item, name, path)

    def read_item(self, name, path):
        try:
            item = self.bus.get_object(name, path)
            values = item.GetAll(ITEM, dbus_interface=PROPS)
            record = {k: plain(v) for k, v in values.items() if k != "IconPixmap"}
            pixmaps = values.get("IconPixmap", [])
            record["IconPixmapCount"] = len(pixmaps)
            self.log.write(event="item_properties", service=str(name), **record)
        except dbus.DBusException as error:
            self.log.write(event="item_properties_failed", service=str(name),
                           error=str(error))
        return False

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        self.log.write(event="register_host", service=str(service))

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemRegistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="s")
    def StatusNotifierItemUnregistered(self, service):
        pass

    @dbus.service.signal(WATCHER, signature="")
    def StatusNotifierHostRegistered(self):
        pass

    # Qt reads the watcher's properties through an interface built from this description.
    @dbus.service.method("org.freedesktop.DBus.Introspectable", in_signature="",
                         out_signature="s")
    def Introspect(self):
        return WATCHER_XML

    def properties(self):
        return {
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
        }

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.properties()[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return self.properties()


class Notifications(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, "/org/freedesktop/Notifications")
        self.log = log
        self.next_id = 0

    @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.next_id += 1
        self.log.write(event="notify", app_name=str(app_name), app_icon=str(app_icon),
                       summary=str(summary), body=str(body), hints=plain(hints),
                       timeout=int(timeout), id=self.next_id)
        return dbus.UInt32(self.next_id)

    @dbus.service.method(NOTIFY, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body"]

    @dbus.service.method(NOTIFY, in_signature="u", out_signature="")
    def CloseNotification(self, notification_id):
        pass

    @dbus.service.method(NOTIFY, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("fake_desktop_bus", "Parvel tests", "1.0", "1.2")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--watcher", action="store_true")
    parser.add_argument("--notifications", action="store_true")
    args = parser.parse_args()
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = Log(args.log)
    keep = []
    if args.notifications:
        keep.append(Notifications(bus, log))
        keep.append(dbus.service.BusName(NOTIFY, bus))
    if args.watcher:
        watcher = Watcher(bus, log)
        keep.append(watcher)
        # The host first, so the watcher reports a host from its first moment.
        keep.append(dbus.service.BusName("org.kde.StatusNotifierHost-%d" % os.getpid(), bus))
        keep.append(dbus.service.BusName(WATCHER, bus))
        watcher.StatusNotifierHostRegistered()
    log.write(event="ready", watcher=args.watcher, notifications=args.notifications)
    GLib.MainLoop().run()


if __name__ == "__main__":
    sys.exit(main())
