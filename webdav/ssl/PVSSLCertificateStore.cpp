/*
 * Keeps one shared store of certificates: those of the system bundle, and those a user accepted,
 * keyed by domain and saved to a file when a path is set. The static functions first fetch the
 * store through getInstance and then lock instanceMutex, which guards both the pointer and the
 * store's contents. That order matters: getInstance takes the same non-recursive mutex, so calling
 * it with the lock held would deadlock.
 */
#include "webdav/ssl/PVSSLCertificateStore.h"

#include "runtime/platform/OVSystemRootStore.h"

std::shared_ptr<PVSSLCertificateStore> PVSSLCertificateStore::instance;
std::mutex PVSSLCertificateStore::instanceMutex;

// Both load results are ignored: a bundle or user file that cannot be read just leaves its
// collection empty.
PVSSLCertificateStore::PVSSLCertificateStore(const std::string& path) : _path(path) {
  loadSystemCertificates();
  loadUserCertificates();
}

void PVSSLCertificateStore::createInstance(const std::string& path) {
  // Built before the lock is taken, so other threads do not wait while the files are read. Callers
  // that already hold the previous store keep it alive through their shared_ptr.
  std::shared_ptr<PVSSLCertificateStore> store(new PVSSLCertificateStore(path));
  std::lock_guard<std::mutex> lock(instanceMutex);
  instance = store;
}

std::shared_ptr<PVSSLCertificateStore> PVSSLCertificateStore::getInstance() {
  std::lock_guard<std::mutex> lock(instanceMutex);
  // Created under the lock, so two first callers cannot each make a store. With no path, added
  // certificates live in memory only.
  if (!instance) instance.reset(new PVSSLCertificateStore(std::string()));
  return instance;
}

void PVSSLCertificateStore::addUserCertificate(const std::string& domain,
                                               const PVSSLCertificate& certificate) {
  auto store = getInstance();
  std::lock_guard<std::mutex> lock(instanceMutex);
  store->_userCertificates[domain] = certificate;
  // Rewrites the whole file, still under the lock so that two additions cannot write it at once.
  store->storeUserCertificates();
}

std::vector<PVSSLCertificate> PVSSLCertificateStore::getSystemCertificates() {
  auto store = getInstance();
  std::lock_guard<std::mutex> lock(instanceMutex);
  return std::vector<PVSSLCertificate>(store->_systemCertificates.begin(),
                                       store->_systemCertificates.end());
}

std::map<std::string, PVSSLCertificate> PVSSLCertificateStore::getUserCertificates() {
  auto store = getInstance();
  std::lock_guard<std::mutex> lock(instanceMutex);
  return store->_userCertificates;
}

bool PVSSLCertificateStore::isUserCertificateTrusted(const std::string& domain,
                                                     const PVSSLCertificate& certificate) {
  if (domain.empty()) return false;
  auto store = getInstance();
  std::lock_guard<std::mutex> lock(instanceMutex);
  const auto found = store->_userCertificates.find(domain);
  // The certificate must equal the one stored for this very domain; the overload below accepts a
  // match under any non-empty domain.
  return found != store->_userCertificates.end() && found->second == certificate;
}

bool PVSSLCertificateStore::isUserCertificateTrusted(const PVSSLCertificate& certificate) {
  auto store = getInstance();
  std::lock_guard<std::mutex> lock(instanceMutex);
  for (const auto& [domain, trusted] : store->_userCertificates) {
    if (!domain.empty() && trusted == certificate) return true;
  }
  return false;
}

bool PVSSLCertificateStore::loadSystemCertificates() {
  std::vector<PVSSLCertificate> bundle;
  if (!PVSSLCertificate::readX509CertFile(ov::platform::OVSystemRootStore::bundleFile(), bundle)) {
    return false;
  }
  for (const auto& certificate : bundle) loadSystemCertificate(certificate);
  return true;
}

void PVSSLCertificateStore::loadSystemCertificate(const PVSSLCertificate& certificate) {
  _systemCertificates.insert(certificate);
}

void PVSSLCertificateStore::loadSystemCertificate(const unsigned char* der, size_t length) {
  PVSSLCertificate certificate;
  PVSSLCertificate::fromBinaryData(der, length, &certificate);
  // fromBinaryData sets the Base64 text before it parses, so this test drops only input that gave
  // no text at all.
  if (!certificate.base64Der.empty()) loadSystemCertificate(certificate);
}

bool PVSSLCertificateStore::loadUserCertificates() {
  if (_path.empty()) return false;
  std::map<std::string, PVSSLCertificate> read;
  if (!PVSSLCertificate::readX509DomainCertFile(_path, read)) return false;
  // Reading goes into a local map first, because a refused file can leave entries in it; the
  // member changes only after a complete read.
  _userCertificates = std::move(read);
  return true;
}

bool PVSSLCertificateStore::storeUserCertificates() {
  if (_path.empty()) return false;
  return PVSSLCertificate::writeX509DomainCertFile(_path, _userCertificates);
}

namespace pv {
namespace ssl {

void addUserCertificate(const std::string& domain, const PVSSLCertificate& certificate) {
  PVSSLCertificateStore::addUserCertificate(domain, certificate);
}

}  // namespace ssl
}  // namespace pv
