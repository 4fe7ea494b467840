/*
 * Declares the text store that OVXMLHandler::addExtraction creates anew for each target it
 * registers.
 */
#pragma once

#include <map>
#include <string>

#include "runtime/xml/OVXMLAbstractExtractor.h"

namespace ov {
namespace xml {

// The runtime's extractor: an ordered map from relative element path to text.
class OV_API OVXMLExtractor : public OVXMLAbstractExtractor {
 public:
  OVXMLExtractor();
  ~OVXMLExtractor() override;

  bool getTree(const std::string& prefix, std::map<std::string, std::string>& tree) const override;
  bool get(const std::string& path, OVURI& value) const override;
  bool get(const std::string& path, uint64_t& value) const override;
  bool get(const std::string& path, int32_t& value) const override;
  bool get(const std::string& path, int64_t& value) const override;
  bool get(const std::string& path, bool& value) const override;
  bool get(const std::string& path, std::string& value) const override;
  bool has(const std::string& path) const override;
  void store(const std::string& path, const std::string& text) override;
  void set(const std::string& path, const std::string& text) override;
  void clear() override;

 private:
  // Null when the path has no text, which differs from an empty text. The pointer leads into
  // _values and must not be used after clear().
  const std::string* find(const std::string& path) const;

  // The ordering matters: getTree walks neighbouring keys and stops at the first one without the
  // prefix, which an unordered map would break.
  std::map<std::string, std::string> _values;
};

}  // namespace xml
}  // namespace ov
