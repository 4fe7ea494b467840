/*
 * Forwards a handle's calls to the statement it shares with its copies, throwing when it holds
 * none. Text, bindings and extractions are collected first, then execute checks the state and runs
 * them. Because the state lives in the shared statement, a run through one copy shows in the
 * others.
 */
#include "runtime/database/OVDBStatement.h"

#include "runtime/database/OVDBSession.h"

namespace ov {
namespace db {

OVDBStatement::OVDBStatement(const OVAutoPtr<OVIDBStatement>& impl) : _impl(impl) {}

OVDBStatement::OVDBStatement(OVDBSession& session) : _impl(session.createStatement()) {}

// Leaves the mutex out: std::mutex cannot be copied, and the new handle gets its own.
OVDBStatement::OVDBStatement(const OVDBStatement& other) : _impl(other._impl) {}

OVDBStatement& OVDBStatement::operator=(const OVDBStatement& other) {
  if (this != &other) {
    // Declared before the lock, so the handle's hold on the old statement is dropped only after
    // the mutex is unlocked.
    OVAutoPtr<OVIDBStatement> impl(other._impl);
    std::lock_guard<std::mutex> lock(_mutex);
    _impl.swap(impl);
  }
  return *this;
}

OVDBStatement::~OVDBStatement() = default;

void OVDBStatement::swap(OVDBStatement& other) noexcept { _impl.swap(other._impl); }

OVIDBStatement* OVDBStatement::checkedImpl() const {
  if (!_impl) throw OVNullPointerException(0);
  return _impl.get();
}

OVDBStatement& OVDBStatement::addExtract(const OVSharedPtr<OVDBAbstractExtraction>& extraction) {
  checkedImpl()->addExtract(extraction);
  return *this;
}

OVDBStatement& OVDBStatement::bind(const OVDBBinding& binding) {
  checkedImpl()->addBinding(binding);
  return *this;
}

OVDBStatement& OVDBStatement::bind(OVDBBinding&& binding) {
  checkedImpl()->addBinding(std::move(binding));
  return *this;
}

uint64_t OVDBStatement::execute(bool reset) {
  std::lock_guard<std::mutex> lock(_mutex);
  OVIDBStatement* impl = checkedImpl();
  switch (impl->getState()) {
    case OVIDBStatement::ST_INITIALIZED:
    case OVIDBStatement::ST_PAUSED:
      break;
    // A finished statement is reset before it runs again; a paused one is executed without a
    // reset.
    case OVIDBStatement::ST_DONE:
      impl->reset();
      break;
    default:
      throw OVException("Statement still executing.", 0);
  }
  return impl->execute(reset);
}

OVDBStatement& OVDBStatement::reset(OVDBSession& session) {
  // Created before the lock and the swap, so a failure here leaves the old statement in place.
  OVAutoPtr<OVIDBStatement> fresh = session.createStatement();
  std::lock_guard<std::mutex> lock(_mutex);
  _impl.swap(fresh);
  return *this;
}

bool OVDBStatement::initialized() const {
  return checkedImpl()->getState() == OVIDBStatement::ST_INITIALIZED;
}

bool OVDBStatement::paused() const {
  return checkedImpl()->getState() == OVIDBStatement::ST_PAUSED;
}

bool OVDBStatement::done() const { return checkedImpl()->getState() == OVIDBStatement::ST_DONE; }

OVDBStatement& now(OVDBStatement& statement) {
  statement.execute(true);
  return statement;
}

}  // namespace db
}  // namespace ov
