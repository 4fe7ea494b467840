-- A state database as an early release left it: the journal table in its first
-- form, extended by the columns of that time (collections, display name, resource
-- type) but without updated, created, parentId, itemId and the later columns.
CREATE TABLE IF NOT EXISTS files_journal (   pathReverse VARCHAR NOT NULL,    path VARCHAR NOT NULL,    dir VARCHAR NOT NULL,    isDirectory INTEGER NOT NULL,    hash VARCHAR NOT NULL,    localState INTEGER NOT NULL DEFAULT 0,    etag VARCHAR NOT NULL,    size INTEGER NOT NULL DEFAULT 0,    remoteState INTEGER NOT NULL DEFAULT 0,    modified DATETIME DEFAULT(STRFTIME('%Y-%m-%d %H:%M:%S', 'NOW')),    storeState INTEGER NOT NULL,    PRIMARY KEY (pathReverse));
ALTER TABLE files_journal ADD COLUMN collectionOwner VARCHAR NOT NULL DEFAULT '';
ALTER TABLE files_journal ADD COLUMN collectionId VARCHAR NOT NULL DEFAULT '';
ALTER TABLE files_journal ADD COLUMN shareLink VARCHAR NOT NULL DEFAULT '';
ALTER TABLE files_journal ADD COLUMN displayName VARCHAR NOT NULL DEFAULT '';
ALTER TABLE files_journal ADD COLUMN resourceType VARCHAR NOT NULL DEFAULT '';

INSERT INTO files_journal (pathReverse, path, dir, isDirectory, hash, localState, etag, size, remoteState, modified, storeState, displayName) VALUES
  ('\A', 'A\', '', 1, ':0', 1, '"e-a":0', 0, 2, '2020-01-02 03:04:05', 2, 'A'),
  ('\C\A', 'A\C\', 'A\', 1, ':0', 1, '"e-c":0', 0, 2, '2020-01-02 03:04:05', 2, 'C'),
  ('txt.x\C\A', 'A\C\x.txt', 'A\C\', 0, 'abc:1', 1, '"e-x":3', 12, 2, '2020-01-02 03:04:05', 2, 'x.txt'),
  ('txt.b\A', 'A\b.txt', 'A\', 0, 'def:0', 1, '"e-b":0', 5, 2, '2020-01-02 03:04:05', 2, 'b.txt'),
  ('\Q', 'Q\', '', 1, ':0', 1, '"e-q":0', 0, 2, '2020-01-02 03:04:05', 2, 'Q'),
  ('\b_%''o\Q', 'Q\o''%_b\', 'Q\', 1, ':0', 1, '"e-o":0', 0, 2, '2020-01-02 03:04:05', 2, 'o''%_b'),
  ('gol.y\b_%''o\Q', 'Q\o''%_b\y.log', 'Q\o''%_b\', 0, ':0', 1, '"e-y":0', 7, 2, '2020-01-02 03:04:05', 2, 'y.log'),
  ('txt.pot', 'top.txt', '', 0, 'fed:2', 1, '"e-t":1', 3, 2, '2020-01-02 03:04:05', 2, 'top.txt');
