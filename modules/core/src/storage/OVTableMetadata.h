#pragma once

#include <map>
#include <string>

#include "runtime/base/OVExport.h"
#include "runtime/fs/OVPath.h"

namespace pv {

// Name/value pairs of a database file, kept in memory and written to its table
// "ovmeta" on request. The state database keeps its identity under "uuid".
// Each call opens its own short-lived connection to the file.
// Not thread-safe: one thread uses an object at a time.
class OV_API OVTableMetadata {
 public:
  OVTableMetadata();

  // Remembers `databaseFile`, creates "ovmeta" when missing and reads every pair
  // into memory (replacing what was held). Never throws: false when the file cannot
  // be opened or read (the map then holds whatever was read).
  bool init(const ov::fs::OVPath& databaseFile);
  // The value held for `name`, or `defaultValue` when there is none.
  std::string get(const std::string& name, const std::string& defaultValue) const;
  // Sets the value in memory only.
  void set(const std::string& name, const std::string& value);
  // The value held for `name`; when there is none, holds `value`, writes every pair
  // (commit) and returns `value`. Throws as commit does.
  std::string createIfNotExists(const std::string& name, const std::string& value);
  // Writes every pair held to the table, one statement per pair. Throws
  // ov::OVException when the file cannot be opened or a statement fails.
  void commit();

  const std::map<std::string, std::string>& values() const { return _values; }

 private:
  ov::fs::OVPath _path;
  std::map<std::string, std::string> _values;
};

}  // namespace pv
