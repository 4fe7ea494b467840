#include "runtime/database/OVIDBStatement.h"

#include <locale>

#include "runtime/base/OVException.h"

namespace ov {
namespace db {

namespace {

OVIDBSessionProvider* retained(OVIDBSessionProvider* provider) {
  if (!provider) throw OVNullPointerException(0);
  provider->retain();
  return provider;
}

}  // namespace

OVIDBStatement::OVIDBStatement(OVIDBSessionProvider* provider)
    : _extractions(1), _provider(retained(provider)) {
  _sql.imbue(std::locale::classic());
  if (!_provider->isConnected()) throw OVException(_provider->getConnectionString(), 0);
}

OVIDBStatement::~OVIDBStatement() = default;

void OVIDBStatement::addExtract(const OVSharedPtr<OVDBAbstractExtraction>& extraction) {
  extractions().push_back(extraction);
}

void OVIDBStatement::fixupExtraction() {
  for (auto& extraction : extractions()) {
    if (!extraction) throw OVNullPointerException(0);
    extraction->setExtractor(extractor());
  }
}

void OVIDBStatement::compile() {
  if (_state == ST_INITIALIZED || _state == ST_BOUND || _state == ST_RESET) {
    compileInternal();
    _state = ST_COMPILED;
    fixupExtraction();
  }
}

void OVIDBStatement::bind() {
  if (_state == ST_COMPILED) {
    bindInternal();
    _state = ST_BOUND;
  }
}

uint64_t OVIDBStatement::execute(bool&) {
  if (!_provider->isConnected()) {
    _state = ST_DONE;
    throw OVException(_provider->getConnectionString(), 0);
  }
  uint64_t total = 0;
  try {
    do {
      compile();
      uint64_t pass = 0;
      do {
        bind();
        while (hasNext()) pass += next();
      } while (canBind());
      total += pass;
    } while (canCompile());
  } catch (...) {
    // A failed run (a lock that outlasted the busy handler, a constraint) must not
    // leave the statement half-way for good: the next execution starts again from
    // the first SQL statement of the text.
    _state = ST_INITIALIZED;
    throw;
  }
  _state = ST_DONE;
  return total;
}

}  // namespace db
}  // namespace ov
