#pragma once

#include <optional>
#include <string>
#include <vector>

#include "runtime/base/OVExport.h"

// The bytes of a multi-status answer cut at the children of its root element: what
// comes before the first child (the XML declaration and the root's start tag), each
// child element whole, and what follows the last child (the root's end tag). A child
// that is not well-formed can then be left out and the rest read as one document.
//
// The cut only finds tags (comments, CDATA sections, processing instructions and
// quoted attribute values are stepped over); whether a part is well-formed is for an
// XML parser to say.
struct OV_API PVMultiStatusParts {
  std::string head;
  std::vector<std::string> children;
  std::string tail;

  // Nothing when the tags of `body` do not nest into one closed root element (an
  // answer cut short, a stray end tag, a second root).
  static std::optional<PVMultiStatusParts> split(const std::string& body);
  // The raw text of the first element named `local` (any prefix) in `part`, up to the
  // next tag; empty when there is none.
  static std::string textOf(const std::string& part, const std::string& local);
};
