#include "runtime/database/OVIDBStatement.h"

#include <locale>
#include <streambuf>

#include "runtime/base/OVException.h"

namespace ov {
namespace db {

namespace {

OVIDBSessionProvider* retained(OVIDBSessionProvider* provider) {
  if (!provider) throw OVNullPointerException(0);
  provider->retain();
  return provider;
}

// Appends everything written to it to a string.
class TextBuffer : public std::streambuf {
 public:
  explicit TextBuffer(std::string& text) : _text(text) {}

 protected:
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof()))
      _text.push_back(traits_type::to_char_type(c));
    return traits_type::not_eof(c);
  }
  std::streamsize xsputn(const char* text, std::streamsize count) override {
    _text.append(text, static_cast<std::size_t>(count));
    return count;
  }

 private:
  std::string& _text;
};

}  // namespace

class OVIDBStatement::SqlStream {
 public:
  explicit SqlStream(std::string& text) : _buffer(text), _stream(&_buffer) {
    _stream.imbue(std::locale::classic());
  }
  std::ostream& stream() { return _stream; }

 private:
  TextBuffer _buffer;
  std::ostream _stream;
};

OVIDBStatement::OVIDBStatement(OVIDBSessionProvider* provider)
    : _extractions(1), _provider(retained(provider)) {
  if (!_provider->isConnected()) throw OVException(_provider->getConnectionString(), 0);
}

OVIDBStatement::~OVIDBStatement() = default;

std::ostream& OVIDBStatement::sqlStream() {
  if (!_stream) _stream = std::make_unique<SqlStream>(_sql);
  return _stream->stream();
}

void OVIDBStatement::appendSql(const char* text) {
  // Once there is a stream, its state (a failure, a width) decides as it would.
  if (_stream || !text) {
    sqlStream() << text;
  } else {
    _sql += text;
  }
}

void OVIDBStatement::appendSql(const std::string& text) {
  if (_stream) {
    sqlStream() << text;
  } else {
    _sql += text;
  }
}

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
