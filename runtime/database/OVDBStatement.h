#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtraction.h"
#include "runtime/database/OVDBBinding.h"
#include "runtime/database/OVIDBStatement.h"

namespace ov {
namespace db {

class OVDBSession;

// The statement handle callers hold. Copies share the statement but each copy has
// its own mutex, which serialises execute() per handle.
//
//   std::string name; int64_t id = 0;
//   session << "SELECT name FROM t WHERE id = ? AND kind = ?" << param(id) << param(kind)
//           << into(name) << now;
//
// Values streamed with plain `<<` become part of the SQL text; values from outside
// the program go through param() instead so they can never change the statement.
class OV_API OVDBStatement {
 public:
  explicit OVDBStatement(const OVAutoPtr<OVIDBStatement>& impl);
  // A new statement of the session's connection.
  explicit OVDBStatement(OVDBSession& session);
  OVDBStatement(const OVDBStatement& other);
  OVDBStatement& operator=(const OVDBStatement& other);
  ~OVDBStatement();

  void swap(OVDBStatement& other) noexcept;

  // Writes the value's text form into the SQL text (integers in decimal, text as
  // given). Throws OVNullPointerException without a statement.
  template <class T>
  OVDBStatement& operator<<(const T& value) {
    if constexpr (std::is_same<std::decay_t<T>, std::string>::value ||
                  std::is_same<std::decay_t<T>, const char*>::value ||
                  std::is_same<std::decay_t<T>, char*>::value) {
      checkedImpl()->appendSql(value);
    } else {
      checkedImpl()->sqlStream() << value;
    }
    return *this;
  }
  OVDBStatement& operator<<(const OVSharedPtr<OVDBAbstractExtraction>& extraction) {
    return addExtract(extraction);
  }
  OVDBStatement& operator<<(const OVDBBinding& binding) { return bind(binding); }
  OVDBStatement& operator<<(OVDBBinding&& binding) { return bind(std::move(binding)); }
  OVDBStatement& operator<<(OVDBStatement& (*manipulator)(OVDBStatement&)) {
    return manipulator(*this);
  }

  OVDBStatement& addExtract(const OVSharedPtr<OVDBAbstractExtraction>& extraction);
  // Appends a value for the next "?" of the text.
  OVDBStatement& bind(const OVDBBinding& binding);
  OVDBStatement& bind(OVDBBinding&& binding);

  // Runs the statement and returns the rows handled. A finished statement runs
  // again from the start of its text. Throws OVException "Statement still
  // executing." when a previous run stopped half-way (it threw), and whatever the
  // driver throws. `reset` has no effect.
  uint64_t execute(bool reset = true);

  // Replaces the statement by a new, empty one of `session`.
  OVDBStatement& reset(OVDBSession& session);

  bool initialized() const;
  bool paused() const;
  bool done() const;
  std::string toString() const { return checkedImpl()->toString(); }

  OVIDBStatement* impl() const { return _impl.get(); }

 private:
  OVIDBStatement* checkedImpl() const;

  std::mutex _mutex;
  OVAutoPtr<OVIDBStatement> _impl;
};

// Manipulator that executes the statement: `session << "DELETE FROM t" << now;`.
OV_API OVDBStatement& now(OVDBStatement& statement);

}  // namespace db
}  // namespace ov
