/*
 * Packs a PVFile into a single string and rebuilds it from there, keeping a few fields beside the
 * string as plain members. The constructor writes a fixed block of numbers and flags, then each
 * text behind its length; read takes them out in the same order, and current lays the plain
 * members over the result. The block is a raw copy of a struct, so the packed form suits only the
 * program that made it and is no format for storage or exchange.
 */
#include "modules/core/src/engine/PVWalkRecord.h"

#include <cstdint>
#include <cstring>

namespace pv {

namespace {

// The record's numbers and flags, copied as one block.
struct Scalars {
  // Copied byte for byte, so only plain values may be added here; a string or an owning pointer
  // would not survive the copy. A new field needs a line in both the constructor and read.
  int64_t size;
  uint64_t stampDevice;
  uint64_t stampSize;
  int64_t stampModifiedNs;
  int64_t stampChangedNs;
  int32_t etagCounter;
  int32_t hashCounter;
  int32_t localState;
  int32_t remoteState;
  int32_t isPlaceholder;
  int32_t storeState;
  bool isDirectory;
  bool isAccountRoot;
  bool isFileCollection;
  bool isUploadCollection;
};

// Every text field but the path, in one order for packing and unpacking.
template <class Record, class Each>
void eachText(Record& record, Each each) {
  // Packing and unpacking both run through this list, so the order may change freely, but a text
  // left out comes back as a new PVFile has it. The path is absent because the constructor keeps
  // it as a member.
  each(record.localUid);
  each(record.pathReverse);
  each(record.dir);
  each(record.absolutePath);
  each(record.pathOrig);
  each(record.dirOrig);
  each(record.pathRename);
  each(record.displayNameRename);
  each(record.itemId);
  each(record.parentId);
  each(record.etag.value);
  each(record.hash.value);
  each(record.modified);
  each(record.collectionOwner);
  each(record.collectionId);
  each(record.shareLink);
  each(record.displayName);
  each(record.resourceType);
  each(record.updated);
  each(record.created);
}

// A length as 7 bits a byte, low bits first.
void putLength(std::string& out, size_t length) {
  // The high bit says that more bytes follow. For 300 the first byte is 44 with the high bit set,
  // 0xAC, and the second is 2; a length of 0 still takes one byte.
  while (length >= 0x80) {
    out.push_back(static_cast<char>((length & 0x7F) | 0x80));
    length >>= 7;
  }
  out.push_back(static_cast<char>(length));
}

// Leaves `at` on the first byte of the text. From 0xAC and 0x02 it adds 44 and 2 shifted by 7,
// which is 256, and returns 300.
size_t takeLength(const std::string& in, size_t& at) {
  size_t length = 0;
  for (int shift = 0; at < in.size(); shift += 7) {
    const auto byte = static_cast<unsigned char>(in[at++]);
    length |= static_cast<size_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  return length;
}

}  // namespace

// The states, modified and isDirectory are held twice, here and in the packed string; the path is
// held only here.
PVWalkRecord::PVWalkRecord(const PVFile& record)
    : path(record.path),
      modified(record.modified),
      localState(record.localState),
      remoteState(record.remoteState),
      isDirectory(record.isDirectory),
      systemDir(record.isSystemDir()) {
  Scalars scalars{};
  scalars.size = record.size;
  scalars.stampDevice = record.stampDevice;
  scalars.stampSize = record.stampSize;
  scalars.stampModifiedNs = record.stampModifiedNs;
  scalars.stampChangedNs = record.stampChangedNs;
  scalars.etagCounter = record.etag.counter;
  scalars.hashCounter = record.hash.counter;
  scalars.localState = static_cast<int32_t>(record.localState);
  scalars.remoteState = static_cast<int32_t>(record.remoteState);
  scalars.isPlaceholder = record.isPlaceholder;
  scalars.storeState = static_cast<int32_t>(record.storeState);
  scalars.isDirectory = record.isDirectory;
  scalars.isAccountRoot = record.isAccountRoot;
  scalars.isFileCollection = record.isFileCollection;
  scalars.isUploadCollection = record.isUploadCollection;
  size_t length = sizeof scalars;
  // Two bytes hold a length up to 16383. A longer text merely makes the string grow past this
  // estimate.
  eachText(record, [&length](const std::string& text) { length += text.size() + 2; });
  packed.reserve(length);
  packed.append(reinterpret_cast<const char*>(&scalars), sizeof scalars);
  eachText(record, [this](const std::string& text) {
    putLength(packed, text.size());
    packed.append(text);
  });
}

PVFile PVWalkRecord::read() const {
  PVFile record;
  record.path = path;
  // Too short to hold the block, the string yields a record with nothing but its path set.
  if (packed.size() < sizeof(Scalars)) return record;
  Scalars scalars;
  // Copied out rather than read in place, because the string's bytes need not be aligned for the
  // struct.
  std::memcpy(&scalars, packed.data(), sizeof scalars);
  record.size = scalars.size;
  record.stampDevice = scalars.stampDevice;
  record.stampSize = scalars.stampSize;
  record.stampModifiedNs = scalars.stampModifiedNs;
  record.stampChangedNs = scalars.stampChangedNs;
  record.etag.counter = scalars.etagCounter;
  record.hash.counter = scalars.hashCounter;
  record.localState = static_cast<PVFile::State>(scalars.localState);
  record.remoteState = static_cast<PVFile::State>(scalars.remoteState);
  record.isPlaceholder = scalars.isPlaceholder;
  record.storeState = static_cast<PVFile::StoreState>(scalars.storeState);
  record.isDirectory = scalars.isDirectory;
  record.isAccountRoot = scalars.isAccountRoot;
  record.isFileCollection = scalars.isFileCollection;
  record.isUploadCollection = scalars.isUploadCollection;
  size_t at = sizeof scalars;
  eachText(record, [this, &at](std::string& text) {
    // takeLength moves `at` past the length bytes, so it has to run before the text is cut out at
    // `at`.
    const size_t length = takeLength(packed, at);
    text.assign(packed, at, length);
    at += length;
  });
  return record;
}

PVFile PVWalkRecord::current() const {
  PVFile record = read();
  // read gives the values as they were packed; where a member has changed since, the member wins.
  // systemDir is not written back, as it was computed by isSystemDir() and not copied from a
  // field.
  record.path = path;
  record.modified = modified;
  record.localState = localState;
  record.remoteState = remoteState;
  record.isDirectory = isDirectory;
  return record;
}

}  // namespace pv
