#pragma once

#include <cstdint>

#include "runtime/base/OVExport.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/database/OVDBAbstractExtractor.h"

namespace ov {
namespace db {

// Takes result rows into a caller's variable. The statement gives it the column
// reader of the current row (setExtractor) after each compilation and then calls
// extractRow once per row with the position of the extraction's first column.
class OV_API OVDBAbstractExtraction {
 public:
  OVDBAbstractExtraction() = default;
  OVDBAbstractExtraction(const OVDBAbstractExtraction&) = delete;
  OVDBAbstractExtraction& operator=(const OVDBAbstractExtraction&) = delete;
  virtual ~OVDBAbstractExtraction();

  // Result columns one row of this extraction consumes.
  virtual uint64_t columnsUsed() const = 0;
  virtual uint64_t rowsExtracted() = 0;
  virtual uint64_t rowCapacity() = 0;
  // Reads the current row starting at column `pos`; returns 1. Throws
  // OVNullPointerException when no column reader was set.
  virtual uint64_t extractRow(uint64_t pos) = 0;
  // Forgets that a row was taken; nothing in the base.
  virtual void resetExtracted();

  void setExtractor(const OVSharedPtr<OVDBAbstractExtractor>& extractor) { _extractor = extractor; }
  const OVSharedPtr<OVDBAbstractExtractor>& getExtractor() const { return _extractor; }

 protected:
  OVSharedPtr<OVDBAbstractExtractor> _extractor;
};

}  // namespace db
}  // namespace ov
