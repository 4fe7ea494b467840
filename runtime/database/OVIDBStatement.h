#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtraction.h"
#include "runtime/database/OVDBAbstractExtractor.h"
#include "runtime/database/OVDBBinding.h"
#include "runtime/database/OVIDBSessionProvider.h"

namespace ov {
namespace db {

// The driver side of a statement: its SQL text, the values bound to its
// placeholders, its extractions, and the engine that compiles the text one SQL
// statement at a time, binds and steps it. Holds a count on its provider, so the
// connection stays open until the statement is gone. One thread at a time.
class OV_API OVIDBStatement : public OVRef {
 public:
  enum OVStatementState {
    ST_INITIALIZED = 0,
    ST_COMPILED = 1,
    ST_BOUND = 2,
    ST_PAUSED = 3,
    ST_DONE = 4,
    ST_RESET = 5,
  };

  using Extractions = std::vector<OVSharedPtr<OVDBAbstractExtraction>>;

  ~OVIDBStatement() override;

  // The column reader of the current row.
  virtual OVSharedPtr<OVDBAbstractExtractor> extractor() = 0;
  // Whether text remains to be compiled.
  virtual bool canCompile() const = 0;
  virtual void compileInternal() = 0;
  // Whether a row is ready; steps when needed.
  virtual bool hasNext() = 0;
  // Reads the ready row into the extractions; returns the rows handled (1).
  virtual uint64_t next() = 0;
  // Whether another binding pass of the compiled statement is wanted.
  virtual bool canBind() const = 0;
  virtual void bindInternal() = 0;

  // Runs the whole text: every statement in it, every row. Returns the rows handled.
  // Throws OVException with the connection string when the connection is closed
  // (state done); driver errors pass through and leave the statement initialized, so
  // that it can be executed again from the start of its text.
  uint64_t execute(bool& reset);

  // The text values and SQL pieces are written to. Formatting is the classic "C"
  // locale's whatever the process locale is, so numbers never get separators.
  std::ostream& sqlStream();
  // Appends a piece of SQL text exactly as `sqlStream() << text` does; a text alone
  // needs no stream, so most statements never make one.
  void appendSql(const char* text);
  void appendSql(const std::string& text);
  // The SQL text written so far.
  const std::string& sqlText() const { return _sql; }
  std::string toString() const { return _sql; }

  // Appends a value for the next placeholder of the text. The values stay where
  // they are until the statement is gone or gets more values, so a driver may let
  // the engine read them in place while it runs the statement.
  void addBinding(const OVDBBinding& binding) { _bindings.push_back(binding.value); }
  void addBinding(OVDBBinding&& binding) { _bindings.push_back(std::move(binding.value)); }
  void reserveBindings(std::size_t count) { _bindings.reserve(count); }
  const std::vector<OVDBBinding::Value>& bindings() const { return _bindings; }

  void addExtract(const OVSharedPtr<OVDBAbstractExtraction>& extraction);

  OVStatementState getState() const { return _state; }
  uint64_t currentDataSet() const { return _currentDataSet; }
  // Marks the statement for a fresh execution of its whole text.
  void reset() { _state = ST_RESET; }
  void setState(OVStatementState state) { _state = state; }

  OVIDBSessionProvider& provider() const { return *_provider; }

 protected:
  // Takes a count on `provider`. Throws OVNullPointerException for a null provider
  // and OVException with the connection string when it is not connected.
  explicit OVIDBStatement(OVIDBSessionProvider* provider);

  Extractions& extractions() { return _extractions.at(_currentDataSet); }
  // Hands every extraction of the current data set the current column reader.
  void fixupExtraction();

 private:
  class SqlStream;

  void compile();
  void bind();

  std::string _sql;
  // Made by the first value that needs formatting; writes into `_sql`.
  std::unique_ptr<SqlStream> _stream;
  std::vector<OVDBBinding::Value> _bindings;
  std::vector<Extractions> _extractions;
  OVAutoPtr<OVIDBSessionProvider> _provider;
  OVStatementState _state = ST_INITIALIZED;
  uint64_t _currentDataSet = 0;
};

}  // namespace db
}  // namespace ov
