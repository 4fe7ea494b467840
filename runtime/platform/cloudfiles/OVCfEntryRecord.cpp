/*
 * Turns a placeholder's record into the bytes of its extended attribute and back. Encoding appends
 * the fields in one fixed order; decoding takes version and identity length from the first four
 * bytes, works out from them which total lengths are possible, and reads the fields only when the
 * text has one of those. The integer helpers check no bounds themselves and rely on that test.
 * They shift byte by byte, so the stored form does not depend on the machine's byte order.
 */
#include "runtime/platform/cloudfiles/OVCfEntryRecord.h"

#include <algorithm>

#include "runtime/platform/fs/OVNativeFile.h"

namespace ov {
namespace platform {
namespace cloudfiles {

namespace {

void putUint64(std::string& text, uint64_t value) {
  for (int i = 0; i < 8; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t getUint64(const std::string& text, size_t at) {
  uint64_t value = 0;
  for (int i = 0; i < 8; ++i) {
    // The step through uint8_t matters where char is signed: a byte 0x80 would otherwise widen to
    // a negative number and set all the bits above it.
    value |= static_cast<uint64_t>(static_cast<uint8_t>(text[at + i])) << (8 * i);
  }
  return value;
}

void putUint32(std::string& text, uint32_t value) {
  for (int i = 0; i < 4; ++i) text.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t getUint32(const std::string& text, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<uint32_t>(static_cast<uint8_t>(text[at + i])) << (8 * i);
  }
  return value;
}

}  // namespace

void OVCfEntryRecord::setContentAbsent(bool absent) {
  namespace nfs = ov::platform::fs;
  const uint32_t content = nfs::kAttributeRecallOnDataAccess | nfs::kAttributeOffline;
  attributes = absent ? (attributes | content) : (attributes & ~content);
}

std::string OVCfEntryRecord::encode(const OVCfEntryRecord& entry) {
  std::string text;
  text.push_back(static_cast<char>(kVersion));
  text.push_back(static_cast<char>(entry.state));
  text.push_back(static_cast<char>(entry.pin));
  // The length has one byte to live in, so a 300-byte identity is stored as 255 and decodes as its
  // first 255 bytes.
  size_t idLength = std::min<size_t>(entry.identity.size(), 255);
  text.push_back(static_cast<char>(idLength));
  text.append(reinterpret_cast<const char*>(entry.identity.data()), idLength);
  putUint64(text, entry.stampSize);
  putUint64(text, static_cast<uint64_t>(entry.stampModifiedNs));
  putUint64(text, static_cast<uint64_t>(entry.stampChangeNs));
  putUint32(text, entry.attributes);
  if (entry.heldMode != 0) putUint32(text, entry.heldMode);
  return text;
}

bool OVCfEntryRecord::decode(const std::string& text, OVCfEntryRecord& entry) {
  if (text.size() < 4) return false;
  const uint8_t version = static_cast<uint8_t>(text[0]);
  if (version != kVersion && version != kVersionWithoutAttributes &&
      version != kVersionWithoutChangeTime) {
    return false;
  }
  size_t idLength = static_cast<uint8_t>(text[3]);
  const size_t tailLength = version == kVersion                    ? 28
                            : version == kVersionWithoutAttributes ? 24
                                                                   : 16;
  // With a 16-byte identity, version 3 takes 48 bytes, or 52 with the held mode; version 2 takes
  // 44 and version 1 takes 36.
  const bool held = version == kVersion && text.size() == 4 + idLength + tailLength + 4;
  if (text.size() != 4 + idLength + tailLength && !held) return false;
  entry.version = version;
  entry.state = static_cast<uint8_t>(text[1]);
  entry.pin = static_cast<uint8_t>(text[2]);
  entry.identity.assign(text.begin() + 4, text.begin() + 4 + static_cast<long>(idLength));
  entry.stampSize = getUint64(text, 4 + idLength);
  entry.stampModifiedNs = static_cast<int64_t>(getUint64(text, 12 + idLength));
  // A version 1 tail ends at offset 20+N, so reading a change time there would run past the text.
  entry.stampChangeNs = version == kVersionWithoutChangeTime
                            ? -1
                            : static_cast<int64_t>(getUint64(text, 20 + idLength));
  // Only decoding drops the rewriting bit; encode writes it as given, so it shows in the raw bytes
  // alone.
  entry.attributes =
      version == kVersion ? getUint32(text, 28 + idLength) & ~kAttributeRewriting : 0;
  entry.heldMode = held ? getUint32(text, 32 + idLength) : 0;
  return (entry.state & kStatePlaceholder) != 0;
}

}  // namespace cloudfiles
}  // namespace platform
}  // namespace ov
