#!/usr/bin/python3
"""A Secret Service on the session bus for the keychain's prompt paths, which a real daemon only
takes with a person at the screen: it offers only the plain transfer, keeps one collection that a
test may lock or leave out, and answers each prompt at once, dismissed when a test asks. Tests set
it up through /org/uvy/mock (Configure, AddItem, Prompts)."""

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = "org.freedesktop.secrets"
ROOT = "/org/freedesktop/secrets"
SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
PROMPT = "org.freedesktop.Secret.Prompt"
MOCK = "org.uvy.MockSecrets"
LOGIN = "/collection/login"


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class IsLocked(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.IsLocked"


class NoSuchObject(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.Secret.Error.NoSuchObject"


class State:
    def __init__(self):
        self.configure(False, True, False)

    def configure(self, locked, has_default, dismiss):
        self.collection = LOGIN if has_default else None
        self.locked = locked
        self.dismiss = dismiss
        self.items = {}  # relative path -> (attributes, label, secret)
        self.prompts = 0
        self.pending = {}  # prompt path -> (what it does when accepted, result)
        self.counter = 0

    def next_path(self, prefix):
        self.counter += 1
        return "%s/%d" % (prefix, self.counter)


state = State()


class Secrets(dbus.service.FallbackObject):
    def __init__(self, bus):
        super().__init__(bus, ROOT)

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo", rel_path_keyword="path")
    def OpenSession(self, algorithm, _input, path):
        if algorithm != "plain":
            raise NotSupported("only plain")
        return dbus.String("", variant_level=1), dbus.ObjectPath(ROOT + state.next_path("/session"))

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao", rel_path_keyword="path")
    def SearchItems(self, attributes, path):
        found = [ROOT + p for p, (attrs, _, _) in sorted(state.items.items())
                 if all(attrs.get(k) == v for k, v in attributes.items())]
        found = dbus.Array(found, signature="o")
        empty = dbus.Array([], signature="o")
        return (empty, found) if state.locked else (found, empty)

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo", rel_path_keyword="path")
    def Unlock(self, objects, path):
        if not state.locked:
            return dbus.Array(objects, signature="o"), dbus.ObjectPath("/")

        def unlock():
            state.locked = False
            return dbus.Array(objects, signature="o")
        return dbus.Array([], signature="o"), self.new_prompt(unlock)

    @dbus.service.method(SERVICE, in_signature="aoo", out_signature="a{o(oayays)}", rel_path_keyword="path")
    def GetSecrets(self, items, session, path):
        secrets = {}
        for item in items:
            rel = item[len(ROOT):]
            if rel in state.items and not state.locked:
                secrets[item] = (session, dbus.ByteArray(b""), dbus.ByteArray(state.items[rel][2]),
                                 "text/plain")
        return dbus.Dictionary(secrets, signature="o(oayays)")

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o", rel_path_keyword="path")
    def ReadAlias(self, name, path):
        if name == "default" and state.collection:
            return dbus.ObjectPath(ROOT + state.collection)
        return dbus.ObjectPath("/")

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo", rel_path_keyword="path")
    def CreateCollection(self, _properties, alias, path):
        def create():
            state.collection = LOGIN
            state.locked = False
            return dbus.ObjectPath(ROOT + LOGIN)
        return dbus.ObjectPath("/"), self.new_prompt(create)

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo", rel_path_keyword="path")
    def CreateItem(self, properties, secret, replace, path):
        if path != state.collection:
            raise NoSuchObject(path)
        if state.locked:
            raise IsLocked("the collection is locked")
        attrs = dict(properties["org.freedesktop.Secret.Item.Attributes"])
        label = str(properties["org.freedesktop.Secret.Item.Label"])
        rel = next((p for p, (a, _, _) in state.items.items() if a == attrs), None) if replace else None
        rel = rel or state.next_path(LOGIN)
        state.items[rel] = (attrs, label, bytes(secret[2]))
        return dbus.ObjectPath(ROOT + rel), dbus.ObjectPath("/")

    @dbus.service.method(ITEM, in_signature="", out_signature="o", rel_path_keyword="path")
    def Delete(self, path):
        if path not in state.items:
            raise NoSuchObject(path)
        del state.items[path]
        return dbus.ObjectPath("/")

    @dbus.service.method(PROMPT, in_signature="s", out_signature="", rel_path_keyword="path")
    def Prompt(self, _window, path):
        accepted = state.pending.pop(path)
        state.prompts += 1
        # Answered after the call returns, as a real prompt is.
        if state.dismiss:
            GLib.idle_add(lambda: self.Completed(True, dbus.String(""), rel_path=path) and False)
        else:
            GLib.idle_add(lambda: self.Completed(False, accepted(), rel_path=path) and False)

    @dbus.service.signal(PROMPT, signature="bv", rel_path_keyword="rel_path")
    def Completed(self, dismissed, result, rel_path=None):
        pass

    def new_prompt(self, accepted):
        rel = state.next_path("/prompt")
        state.pending[rel] = accepted
        return dbus.ObjectPath(ROOT + rel)


class Mock(dbus.service.Object):
    @dbus.service.method(MOCK, in_signature="bbb", out_signature="")
    def Configure(self, locked, has_default, dismiss):
        state.configure(bool(locked), bool(has_default), bool(dismiss))

    @dbus.service.method(MOCK, in_signature="a{ss}s", out_signature="")
    def AddItem(self, attributes, secret):
        state.items[state.next_path(LOGIN)] = (dict(attributes), "added", secret.encode())

    @dbus.service.method(MOCK, in_signature="", out_signature="u")
    def Prompts(self):
        return state.prompts


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    secrets = Secrets(bus)
    mock = Mock(bus, "/org/uvy/mock")
    name = dbus.service.BusName(BUS_NAME, bus)
    GLib.MainLoop().run()


if __name__ == "__main__":
    main()
