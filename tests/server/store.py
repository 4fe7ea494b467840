"""The server's file store: an in-memory tree of collections and files.

Paths are absolute, decoded text ("/webdav/alice/Documents/a b.txt"); a collection's
key carries no trailing slash except the root "/". Each node keeps its own
properties; ETags have the form "value:counter" where the counter grows with each
change of the node.
"""

import email.utils
import hashlib
import itertools
import time

DAV = "DAV:"
VENDOR = "urn:x-halden-orvane:parvel"

_item_ids = itertools.count(1000)


class Node:
    def __init__(self, path, collection, content=b"", mtime=None):
        self.path = path
        self.collection = collection
        self.content = content
        self.mtime = time.time() if mtime is None else mtime
        self.item_id = str(next(_item_ids))
        self.counter = 1
        self.content_type = None if collection else "application/octet-stream"
        self.displayname = None  # defaults to the last path component
        self.vendor_types = []  # local names of vendor resource types
        self.collection_owner = None
        self.collection_id = None
        self.public_url = None
        self.dead = {}  # (namespace, name) -> raw XML content of a property
        self._hashed = None  # the content `_hash` was taken of
        self._hash = None

    @property
    def name(self):
        return self.path.rstrip("/").rsplit("/", 1)[-1]

    def touch(self):
        self.counter += 1
        self.mtime = time.time()

    def etag(self):
        return '"%s:%d"' % (self.item_id, self.counter)

    def lastmodified(self):
        return email.utils.formatdate(self.mtime, usegmt=True)

    def filehash(self):
        # Kept with the content it was taken of, as a server keeps a file's hash beside it:
        # listing a large file does not read it through again. Content is bytes, never
        # changed in place, so a new body is a new object (anything else is hashed anew).
        if self._hashed is not self.content or not isinstance(self.content, bytes):
            self._hash = hashlib.sha256(self.content).hexdigest()
            self._hashed = self.content
        return self._hash


def normalize(path):
    """"/webdav/a/" and "/webdav/a" name the same node."""
    if len(path) > 1 and path.endswith("/"):
        path = path.rstrip("/") or "/"
    return path


def parent_of(path):
    path = normalize(path)
    if path == "/":
        return None
    return path.rsplit("/", 1)[0] or "/"


def _parent_key(path):
    """The key of the collection a node is filed under: its parent, normalized (a path
    with an empty segment, "/a//b", is filed under "/a" too, as a prefix test would)."""
    parent = parent_of(path)
    return None if parent is None else normalize(parent)


class NodeTable(dict):
    """The store's nodes by path, with the paths of each collection's members kept
    beside them, so that a listing reads a folder's members instead of every path of
    the tree (a tree of 200,000 entries is listed folder by folder)."""

    def __init__(self):
        super().__init__()
        self.members = {}

    def __setitem__(self, path, node):
        if path not in self:
            parent = _parent_key(path)
            if parent is not None:
                self.members.setdefault(parent, set()).add(path)
        super().__setitem__(path, node)

    def __delitem__(self, path):
        super().__delitem__(path)
        parent = _parent_key(path)
        if parent is not None:
            siblings = self.members.get(parent)
            if siblings is not None:
                siblings.discard(path)
                if not siblings:
                    del self.members[parent]

    def pop(self, path, *default):
        if path in self:
            node = self[path]
            del self[path]
            return node
        if default:
            return default[0]
        raise KeyError(path)

    def clear(self):
        super().clear()
        self.members.clear()

    def member_paths(self, path):
        return self.members.get(path, ())


class Store:
    def __init__(self):
        self.nodes = NodeTable()
        self.ensure_collection("/")

    def get(self, path):
        return self.nodes.get(normalize(path))

    def ensure_collection(self, path):
        path = normalize(path)
        node = self.nodes.get(path)
        if node is not None:
            return node
        parent = parent_of(path)
        if parent is not None:
            self.ensure_collection(parent)
        node = Node(path, True)
        self.nodes[path] = node
        return node

    def put_file(self, path, content, mtime=None):
        path = normalize(path)
        self.ensure_collection(parent_of(path))
        node = self.nodes.get(path)
        if node is None or node.collection:
            node = Node(path, False, content, mtime)
            self.nodes[path] = node
        else:
            node.content = content
            node.touch()
            if mtime is not None:
                node.mtime = mtime
        return node

    def remove(self, path):
        path = normalize(path)
        if path not in self.nodes:
            return
        doomed, pending = [], [path]
        while pending:
            key = pending.pop()
            doomed.append(key)
            pending.extend(self.nodes.member_paths(key))
        for key in doomed:
            del self.nodes[key]

    def children(self, path):
        path = normalize(path)
        prefix = path.rstrip("/") + "/"
        return sorted((self.nodes[k] for k in self.nodes.member_paths(path)
                       if k.startswith(prefix) and "/" not in k[len(prefix):] and k != path),
                      key=lambda n: n.path)

    def walk(self, path, depth):
        """The node at `path` and its members down to `depth` (0, 1 or None for
        infinity), parents before children, siblings in name order."""
        node = self.get(path)
        if node is None:
            return []
        out = [node]
        if node.collection and depth != 0:
            for child in self.children(node.path):
                out.extend(self.walk(child.path, None if depth is None else depth - 1))
        return out
