#pragma once

#include <cstdint>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/crypto/OVHash.h"

namespace ov {

class OVIInputStreamBase;

namespace crypto {

// The 16 MD5 bytes of `text` into `hash`; false only when OpenSSL fails.
OV_API bool md5(const std::string& text, OVHash& hash);
// MD5 of `text` as 32 lower-case hexadecimal digits; empty when OpenSSL fails.
OV_API std::string md5(const std::string& text);
// The 32 SHA-256 bytes of `text` into `hash`; false only when OpenSSL fails.
OV_API bool sha256(const std::string& text, OVHash& hash);

// SHA-256 of everything `stream` yields from its start, read in `chunkSize` pieces,
// as 64 lower-case hexadecimal digits. Takes over one count of `stream` and releases
// it before returning. Empty text when the stream is null or invalid, when a read
// fails (the stream turns invalid) and when OpenSSL fails, never a digest of part of
// the data.
OV_API std::string sha256(OVIInputStreamBase* stream, int32_t chunkSize);

// A random version-4 UUID text ("xxxxxxxx-xxxx-4xxx-[89ab]xxx-xxxxxxxxxxxx") into
// `hash` (zero-terminated, size 36). False when the random generator failed; the
// text is written anyway and must not be used then.
OV_API bool uuid(OVHash& hash);
// As uuid, formatted with the printf `pattern`, which takes eleven unsigned values:
// the first four bytes as one 32-bit number, two 16-bit numbers, then eight bytes.
// At most 37 characters are kept. `pattern` is the program's own constant.
OV_API bool uuidfmt(OVHash& hash, const char* pattern);

}  // namespace crypto
}  // namespace ov
