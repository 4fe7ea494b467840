#include "runtime/crypto/OVDigest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/crypto/OVInvalidHashException.h"
#include "runtime/crypto/OVSHA256Ctx.h"
#include "runtime/io/OVIInputStreamBase.h"

namespace ov {
namespace crypto {

namespace {

bool digest(const EVP_MD* type, const std::string& text, OVHash& hash) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), out, &size, type, nullptr) != 1) return false;
  hash.assign(out, size);
  return true;
}

}  // namespace

bool md5(const std::string& text, OVHash& hash) { return digest(EVP_md5(), text, hash); }

std::string md5(const std::string& text) {
  OVHash hash;
  if (!md5(text, hash)) return std::string();
  return hash.toHex();
}

bool sha256(const std::string& text, OVHash& hash) { return digest(EVP_sha256(), text, hash); }

std::string sha256(OVIInputStreamBase* stream, int32_t chunkSize) {
  if (!stream) return std::string();
  // Released on every path, exceptions of the stream included.
  OVAutoPtr<OVIInputStreamBase> held(stream);
  if (!stream->isValid() || chunkSize <= 0) return std::string();
  stream->reset();
  // A small stream needs no whole chunk: the buffer is only as large as the content
  // announced (reading goes on until the stream ends, whatever it announced), and it is
  // not zeroed, since every byte used is read into it first. A stream that announces no
  // size (an empty file does the same) is read in 64 KiB pieces.
  size_t size = static_cast<size_t>(chunkSize);
  const int64_t announced = stream->hasFixedSize() ? stream->getFixedSize() : 0;
  const int64_t wanted = announced > 0 ? announced + 1 : 65536;
  if (wanted >= 0 && wanted < chunkSize) size = std::max<size_t>(static_cast<size_t>(wanted), 4096);
  size = std::min(size, static_cast<size_t>(chunkSize));
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[size]);
  try {
    OVSHA256Ctx ctx;
    for (;;) {
      const uint64_t n = stream->read(buffer.get(), size);
      if (n == 0) break;
      ctx.update(buffer.get(), n);
    }
    if (!stream->isValid()) return std::string();
    ctx.finish();
    return ctx.digest.toHex();
  } catch (const OVInvalidHashException&) {
    return std::string();
  }
}

bool uuid(OVHash& hash) {
  return uuidfmt(hash, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

bool uuidfmt(OVHash& hash, const char* pattern) {
  char* text = reinterpret_cast<char*>(hash.allocate(37));
  unsigned char b[16] = {};
  const bool random = RAND_bytes(b, sizeof b) == 1;

  unsigned version = static_cast<unsigned>(b[6]) | (static_cast<unsigned>(b[7]) << 8);
  version = (version & 0x0FFFu) | 0x4000u;
  b[6] = static_cast<unsigned char>(version & 0xff);
  b[7] = static_cast<unsigned char>(version >> 8);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);

  const unsigned first = static_cast<unsigned>(b[0]) | (static_cast<unsigned>(b[1]) << 8) |
                         (static_cast<unsigned>(b[2]) << 16) | (static_cast<unsigned>(b[3]) << 24);
  const unsigned second = static_cast<unsigned>(b[4]) | (static_cast<unsigned>(b[5]) << 8);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  unsigned u[16];
  for (int i = 0; i < 16; ++i) u[i] = b[i];
  std::snprintf(text, 38, pattern, first, second, version, u[8], u[9], u[10], u[11], u[12], u[13],
                u[14], u[15]);
#pragma GCC diagnostic pop
  hash.size = std::strlen(text);
  return random;
}

}  // namespace crypto
}  // namespace ov
