/*
 * Converts a certificate between neon objects, OpenSSL X509 objects, DER, Base64 and PEM, and
 * reads and writes files of them. The filling functions form a chain: PEM is parsed to an X509,
 * which is encoded to DER and then to Base64; neon imports that text and fromNeSslCertificate sets
 * the fields. The object keeps the Base64 DER, from which getNeSSLCertificate, getX509 and
 * toX509String decode a new object on each call.
 */
#include "webdav/ssl/PVSSLCertificate.h"

#include <ne_string.h>
#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVFile.h"
#include "runtime/io/OVInputFilesStream.h"
#include "runtime/io/OVOutputFileStream.h"

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

struct X509Free {
  void operator()(X509* x509) const { X509_free(x509); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// A text that neon allocated, freed with free().
std::string takeNeonText(char* text) {
  // Null becomes an empty text, so callers see a failed neon call as an empty field.
  if (!text) return std::string();
  std::string out(text);
  std::free(text);
  return out;
}

bool readWholeFile(const std::string& path, std::string& content) {
  if (path.empty()) return false;
  ov::OVAutoPtr<ov::OVInputFilesStream> stream(
      new ov::OVInputFilesStream(ov::fs::OVFile(path), false));
  if (!stream->isValid()) return false;
  unsigned char buffer[8192];
  // Cleared only once the stream has opened; when opening fails, the caller's text stays as it
  // was.
  content.clear();
  for (;;) {
    const uint64_t count = stream->read(buffer, sizeof buffer);
    if (count == 0) break;
    content.append(reinterpret_cast<const char*>(buffer), count);
  }
  // A zero count ends the loop; asking again here makes a stream that turned invalid while reading
  // count as a failure.
  return stream->isValid();
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::strlen(prefix), prefix) == 0;
}

}  // namespace

// The braces zero both tm structs, which would otherwise be indeterminate; the other constructors
// delegate here so that a failed fill leaves defined values.
PVSSLCertificate::PVSSLCertificate() : notBefore{}, notAfter{} {}

PVSSLCertificate::PVSSLCertificate(const ne_ssl_certificate* certificate) : PVSSLCertificate() {
  fromNeSslCertificate(certificate, this);
}

PVSSLCertificate::PVSSLCertificate(const unsigned char* der, size_t length) : PVSSLCertificate() {
  fromBinaryData(der, length, this);
}

PVSSLCertificate::PVSSLCertificate(const std::string& base64) : PVSSLCertificate() {
  fromBase64(base64, this);
}

PVSSLCertificate::PVSSLCertificate(X509* x509) : PVSSLCertificate() { fromX509(x509, this); }

bool PVSSLCertificate::fromNeSslCertificate(const ne_ssl_certificate* certificate,
                                            PVSSLCertificate* out) {
  if (!certificate || !out) return false;
  // `out` is not cleared first: when neon has no identity, the one already in `out` stays.
  if (const char* identity = ne_ssl_cert_identity(certificate)) out->identity = identity;
  out->subjectName = takeNeonText(ne_ssl_readable_dname(ne_ssl_cert_subject(certificate)));
  out->issuerName = takeNeonText(ne_ssl_readable_dname(ne_ssl_cert_issuer(certificate)));
  out->base64Der = takeNeonText(ne_ssl_cert_export(certificate));
  // The times are read from an X509 decoded back from the text just exported, so the texts above
  // are already set if this step fails.
  X509Ptr x509(base642X509(out->base64Der));
  if (!x509) return false;
  // The tm holds GMT in the usual C form: years count from 1900 and months from 0, so January 2030
  // is tm_year 130 and tm_mon 0.
  ASN1_TIME_to_tm(X509_get0_notBefore(x509.get()), &out->notBefore);
  ASN1_TIME_to_tm(X509_get0_notAfter(x509.get()), &out->notAfter);
  return true;
}

bool PVSSLCertificate::fromBase64(const std::string& base64, PVSSLCertificate* out) {
  if (!out || base64.empty()) return false;
  // `base64` may be the very string `out->base64Der`, as it is when fromBinaryData calls. The
  // import finishes reading it before fromNeSslCertificate assigns that field, and this order has
  // to stay.
  ne_ssl_certificate* imported = ne_ssl_cert_import(base64.c_str());
  if (!imported) return false;
  const bool filled = fromNeSslCertificate(imported, out);
  ne_ssl_cert_free(imported);
  return filled;
}

bool PVSSLCertificate::fromBinaryData(const unsigned char* der, size_t length,
                                      PVSSLCertificate* out) {
  if (!der || length == 0 || !out) return false;
  out->base64Der = takeNeonText(ne_base64(der, length));
  return fromBase64(out->base64Der, out);
}

bool PVSSLCertificate::fromX509(X509* x509, PVSSLCertificate* out) {
  if (!x509) return false;
  // Starting from null makes i2d_X509 allocate the buffer itself; it then belongs to this function
  // and goes back through OPENSSL_free, not free.
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0 || !der) return false;
  const bool filled = fromBinaryData(der, static_cast<size_t>(length), out);
  OPENSSL_free(der);
  return filled;
}

bool PVSSLCertificate::fromX509String(const std::string& pem, PVSSLCertificate* out) {
  if (pem.empty()) return false;
  // The BIO reads straight from the memory of `pem` without copying it, so `pem` must stay
  // unchanged while the BIO is in use.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return false;
  X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  if (!x509) return false;
  return fromX509(x509.get(), out);
}

std::string PVSSLCertificate::neSSLCertificate2Base64(const ne_ssl_certificate* certificate) {
  if (!certificate) return std::string();
  return takeNeonText(ne_ssl_cert_export(certificate));
}

X509* PVSSLCertificate::base642X509(const std::string& base64) {
  if (base64.empty()) return nullptr;
  unsigned char* der = nullptr;
  const size_t length = ne_unbase64(base64.c_str(), &der);
  if (length == 0 || !der) return nullptr;
  // d2i_X509 advances the pointer it is given, so it gets a copy; `der` keeps the start of the
  // buffer, which free needs.
  const unsigned char* cursor = der;
  X509* x509 = d2i_X509(nullptr, &cursor, static_cast<long>(length));
  std::free(der);
  return x509;
}

// Null passes through the chain without a check here: it becomes an empty text, and base642X509
// turns that into null. x5092NeSSLCertificate works the same way.
X509* PVSSLCertificate::neSSLCertificate2X509(const ne_ssl_certificate* certificate) {
  return base642X509(neSSLCertificate2Base64(certificate));
}

std::string PVSSLCertificate::x5092Base64(X509* x509) {
  if (!x509) return std::string();
  unsigned char* der = nullptr;
  const int length = i2d_X509(x509, &der);
  if (length <= 0 || !der) return std::string();
  std::string out = takeNeonText(ne_base64(der, static_cast<size_t>(length)));
  // Two allocators meet here: takeNeonText has already freed neon's Base64 text, while the DER
  // buffer is OpenSSL's.
  OPENSSL_free(der);
  return out;
}

ne_ssl_certificate* PVSSLCertificate::base642NeSSLCertificate(const std::string& base64) {
  if (base64.empty()) return nullptr;
  return ne_ssl_cert_import(base64.c_str());
}

ne_ssl_certificate* PVSSLCertificate::x5092NeSSLCertificate(X509* x509) {
  return base642NeSSLCertificate(x5092Base64(x509));
}

void PVSSLCertificate::freeNeSSLCertificate(ne_ssl_certificate* certificate) {
  if (certificate) ne_ssl_cert_free(certificate);
}

void PVSSLCertificate::freeX509(X509* x509) {
  if (x509) X509_free(x509);
}

ne_ssl_certificate* PVSSLCertificate::getNeSSLCertificate() const {
  return base642NeSSLCertificate(base64Der);
}

X509* PVSSLCertificate::getX509() const { return base642X509(base64Der); }

std::string PVSSLCertificate::toX509String() const {
  X509Ptr x509(getX509());
  if (!x509) return std::string();
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_X509(bio.get(), x509.get()) != 1) return std::string();
  char* data = nullptr;
  // `data` points into memory the BIO owns, so the text is copied out before BioPtr frees it on
  // return.
  const long length = BIO_get_mem_data(bio.get(), &data);
  if (length <= 0 || !data) return std::string();
  return std::string(data, static_cast<size_t>(length));
}

bool PVSSLCertificate::readX509CertFile(const std::string& path,
                                        std::vector<PVSSLCertificate>& out) {
  std::string content;
  if (!readWholeFile(path, content)) return false;
  BioPtr bio(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
  if (!bio) return false;
  for (;;) {
    // Each read goes on where the previous one stopped in the BIO. The first null ends the loop,
    // and what was appended to `out` before it stays.
    X509Ptr x509(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!x509) break;
    PVSSLCertificate certificate;
    if (fromX509(x509.get(), &certificate)) out.push_back(certificate);
  }
  ERR_clear_error();  // the end of the bundle leaves a "no start line" error queued
  return true;
}

// Walks the text line by line in two states. Outside a block each line becomes the candidate
// domain, replacing the one before; inside, lines collect in `pem` until the end marker, where the
// pair is stored and both are cleared.
bool PVSSLCertificate::readX509DomainCertFile(const std::string& path,
                                              std::map<std::string, PVSSLCertificate>& out) {
  std::string content;
  if (!readWholeFile(path, content)) return false;
  std::string domain;
  std::string pem;
  bool inBlock = false;
  size_t at = 0;
  while (at < content.size()) {
    size_t end = content.find('\n', at);
    // A last line without LF runs to the end of the text; `at` then lands one past the size, which
    // ends the loop.
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(at, end - at);
    at = end + 1;
    // The file is written with CR LF; only that one CR belongs to the line end, so a
    // domain keeps any other trailing character.
    if (!line.empty() && line.back() == '\r') line.pop_back();

    if (line.size() >= 10 && startsWith(line, "-----BEGIN")) {
      if (inBlock) return false;
      inBlock = true;
      // Lines are joined again with LF alone, whatever line end the file had.
      pem = line + "\n";
    } else if (line.size() >= 8 && startsWith(line, "-----END")) {
      if (!inBlock) return false;
      pem += line;
      inBlock = false;
      PVSSLCertificate certificate;
      if (!domain.empty() && fromX509String(pem, &certificate)) out[domain] = certificate;
      domain.clear();
      pem.clear();
    } else if (inBlock) {
      pem += line + "\n";
    } else {
      // The empty line after an entry also lands here and leaves the domain empty, until the next
      // domain line overwrites it.
      domain = line;
    }
  }
  return true;
}

bool PVSSLCertificate::writeX509DomainCertFile(const std::string& path,
                                               const std::map<std::string, PVSSLCertificate>& map) {
  if (path.empty()) return false;
  std::string text;
  for (const auto& [domain, certificate] : map) {
    // A domain the reader would take for more than one line or for a marker line would
    // make it refuse the whole file, and every other entry with it.
    if (domain.find('\n') != std::string::npos || startsWith(domain, "-----BEGIN") ||
        startsWith(domain, "-----END")) {
      continue;
    }
    const std::string pem = certificate.toX509String();
    if (pem.empty()) continue;
    text += domain + "\r\n";
    // OpenSSL ends each PEM line with LF alone; the file's lines end in CR LF.
    for (char c : pem) {
      if (c == '\n') text += '\r';
      text += c;
    }
    // The PEM text already ends its last line, so this adds the empty line between entries.
    text += "\r\n";
  }
  ov::OVAutoPtr<ov::OVOutputFileStream> stream(
      new ov::OVOutputFileStream(ov::fs::OVFile(path), false));
  if (!stream->isValid()) return false;
  const bool written = stream->write(text.data(), text.size());
  // Closing is a statement of its own so that it happens even when the write failed; success needs
  // both results.
  const bool closed = stream->close();
  return written && closed;
}

// Stricter than operator==, which looks at the Base64 DER alone: two certificates are equivalent
// in this order only when all four texts match.
bool operator<(const PVSSLCertificate& left, const PVSSLCertificate& right) {
  if (left.identity != right.identity) return left.identity < right.identity;
  if (left.subjectName != right.subjectName) return left.subjectName < right.subjectName;
  if (left.issuerName != right.issuerName) return left.issuerName < right.issuerName;
  return left.base64Der < right.base64Der;
}
