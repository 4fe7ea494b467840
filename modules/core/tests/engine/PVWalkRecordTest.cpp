#include <gtest/gtest.h>

#include <string>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/engine/PVWalkRecord.h"

namespace {

// A record with every field set to a value of its own (one text longer than 127 bytes,
// one with a zero byte), so that a field lost or mixed up in packing shows.
pv::PVFile everyField() {
  pv::PVFile r;
  r.localUid = "uid-1";
  r.pathReverse = "txt.a\\b";
  r.path = "b\\a.txt";
  r.dir = "b\\";
  r.absolutePath = "/sync/B/A.txt";
  r.pathOrig = "B\\A.txt";
  r.dirOrig = "B\\";
  r.pathRename = "b\\c.txt";
  r.displayNameRename = "C.txt";
  r.itemId = "item-7";
  r.parentId = "parent-8";
  r.size = 1234567890123;
  r.etag = pv::PVHash("etag-value", 3);
  r.hash = pv::PVHash(std::string(200, 'h'), 4);
  r.isDirectory = true;
  r.localState = pv::PVFile::ON_MOVED;
  r.remoteState = pv::PVFile::ON_MODIFIED;
  r.modified = "2026-01-02 03:04:05";
  r.collectionOwner = "owner";
  r.collectionId = std::string("col\0id", 6);
  r.shareLink = "https://example.invalid/s/1";
  r.displayName = "A.txt";
  r.resourceType = "<account-root/>";
  r.updated = "2026-01-02 03:04:06";
  r.created = "2026-01-02 03:04:07";
  r.isAccountRoot = true;
  r.isFileCollection = true;
  r.isUploadCollection = true;
  r.isPlaceholder = 2;
  r.storeState = pv::PVFile::STORE_DOWNLOAD_QUEUED;
  r.stampDevice = 11;
  r.stampSize = 12;
  r.stampModifiedNs = -13;
  r.stampChangedNs = 14;
  return r;
}

void expectSame(const pv::PVFile& a, const pv::PVFile& b) {
  EXPECT_EQ(a.localUid, b.localUid);
  EXPECT_EQ(a.pathReverse, b.pathReverse);
  EXPECT_EQ(a.path, b.path);
  EXPECT_EQ(a.dir, b.dir);
  EXPECT_EQ(a.absolutePath, b.absolutePath);
  EXPECT_EQ(a.pathOrig, b.pathOrig);
  EXPECT_EQ(a.dirOrig, b.dirOrig);
  EXPECT_EQ(a.pathRename, b.pathRename);
  EXPECT_EQ(a.displayNameRename, b.displayNameRename);
  EXPECT_EQ(a.itemId, b.itemId);
  EXPECT_EQ(a.parentId, b.parentId);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.etag, b.etag);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.isDirectory, b.isDirectory);
  EXPECT_EQ(a.localState, b.localState);
  EXPECT_EQ(a.remoteState, b.remoteState);
  EXPECT_EQ(a.modified, b.modified);
  EXPECT_EQ(a.collectionOwner, b.collectionOwner);
  EXPECT_EQ(a.collectionId, b.collectionId);
  EXPECT_EQ(a.shareLink, b.shareLink);
  EXPECT_EQ(a.displayName, b.displayName);
  EXPECT_EQ(a.resourceType, b.resourceType);
  EXPECT_EQ(a.updated, b.updated);
  EXPECT_EQ(a.created, b.created);
  EXPECT_EQ(a.isAccountRoot, b.isAccountRoot);
  EXPECT_EQ(a.isFileCollection, b.isFileCollection);
  EXPECT_EQ(a.isUploadCollection, b.isUploadCollection);
  EXPECT_EQ(a.isPlaceholder, b.isPlaceholder);
  EXPECT_EQ(a.storeState, b.storeState);
  EXPECT_EQ(a.stampDevice, b.stampDevice);
  EXPECT_EQ(a.stampSize, b.stampSize);
  EXPECT_EQ(a.stampModifiedNs, b.stampModifiedNs);
  EXPECT_EQ(a.stampChangedNs, b.stampChangedNs);
}

}  // namespace

// The packed record gives back every field as read, for a full record and for an
// empty one; the kept fields start as the record's own.
TEST(PVWalkRecordTest, ARecordReadsBackAsItWasPacked) {
  for (const pv::PVFile& record : {everyField(), pv::PVFile()}) {
    const pv::PVWalkRecord packed(record);
    expectSame(packed.read(), record);
    expectSame(packed.current(), record);
    EXPECT_EQ(packed.path, record.path);
    EXPECT_EQ(packed.modified, record.modified);
    EXPECT_EQ(packed.localState, record.localState);
    EXPECT_EQ(packed.remoteState, record.remoteState);
    EXPECT_EQ(packed.isDirectory, record.isDirectory);
    EXPECT_EQ(packed.isSystemDir(), record.isSystemDir());
  }
}

// What the checks before the walk change shows in the record handed on, never in the
// record as read (the versions of a row are told apart by that one).
TEST(PVWalkRecordTest, TheKeptFieldsChangeOnlyTheCurrentRecord) {
  pv::PVWalkRecord packed(everyField());
  packed.localState = pv::PVFile::ON_UNKNOWN;
  packed.remoteState = pv::PVFile::ON_DELETED;
  packed.modified = "2027-01-01 00:00:00";
  const pv::PVFile now = packed.current();
  EXPECT_EQ(now.localState, pv::PVFile::ON_UNKNOWN);
  EXPECT_EQ(now.remoteState, pv::PVFile::ON_DELETED);
  EXPECT_EQ(now.modified, "2027-01-01 00:00:00");
  EXPECT_EQ(now.updated, everyField().updated);
  expectSame(packed.read(), everyField());
}
