#pragma once

#include <string>
#include <vector>

#include "runtime/base/OVException.h"
#include "runtime/xml/OVXMLAbstractExtraction.h"

namespace ov {
namespace xml {

// How an extraction fills a T from the texts of one element. Specialise it for
// each target type:
//   template <> struct OVXMLExtractionTraits<MyRecord> {
//     static void fill(const OVXMLAbstractExtractor& texts, MyRecord& target);
//   };
// A path the element did not contain should leave the target's default value.
template <class T>
struct OVXMLExtractionTraits;

// A plain text target takes the trimmed text of the element itself.
template <>
struct OVXMLExtractionTraits<std::string> {
  static void fill(const OVXMLAbstractExtractor& texts, std::string& target) {
    texts.get(std::string(), target);
  }
};

// An extraction filling one target value, owned by the caller, which must outlive
// the parse. Each extract() starts the target from the default value and fills it,
// so the last occurrence wins.
template <class T>
class OVXMLExtraction : public OVXMLAbstractExtraction {
 public:
  OVXMLExtraction(T& target, OVSharedPtr<OVXMLAbstractExtractor> extractor,
                  const T& defaultValue = T())
      : OVXMLAbstractExtraction(extractor), _target(&target), _default(defaultValue) {}

  int extract(const std::string&) override {
    if (!_extractor) throw OVNullPointerException(0);
    *_target = _default;
    OVXMLExtractionTraits<T>::fill(*_extractor, *_target);
    return 1;
  }

 private:
  T* _target;
  T _default;
};

// A list extraction: every occurrence appends a copy of the default element and
// fills it.
template <class T, class A>
class OVXMLExtraction<std::vector<T, A>> : public OVXMLAbstractExtraction {
 public:
  OVXMLExtraction(std::vector<T, A>& target, OVSharedPtr<OVXMLAbstractExtractor> extractor,
                  const T& defaultValue = T())
      : OVXMLAbstractExtraction(extractor), _target(&target), _default(defaultValue) {}

  int extract(const std::string&) override {
    if (!_extractor) throw OVNullPointerException(0);
    _target->push_back(_default);
    OVXMLExtractionTraits<T>::fill(*_extractor, _target->back());
    return 1;
  }

 private:
  std::vector<T, A>* _target;
  T _default;
};

}  // namespace xml
}  // namespace ov
