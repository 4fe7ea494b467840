/*
 * Walks a directory tree depth first, giving a folder before its contents, with a stack of
 * directory iterators whose top stands on the current entry. The constructor already stands on the
 * first entry, and next() moves on from there until an empty OVFile marks the end. A folder that
 * cannot be read sets a lasting failed flag, but the walk continues.
 */
#include "runtime/fs/OVRecursiveDirectoryIterator.h"

namespace ov {
namespace fs {

OVRecursiveDirectoryIterator::OVRecursiveDirectoryIterator() = default;

OVRecursiveDirectoryIterator::OVRecursiveDirectoryIterator(const OVPath& path)
    : _state(new OVDFSIterator<OVDirectoryIteratorItem>()) {
  OVDirectoryIterator root(path);
  if (root.failed()) _state->failed = true;
  if (root != OVDirectoryIterator()) {
    _entry = *root;
    _state->stack.push_back(root);
  }
}

OVRecursiveDirectoryIterator::OVRecursiveDirectoryIterator(
    const OVRecursiveDirectoryIterator& other) = default;

OVRecursiveDirectoryIterator& OVRecursiveDirectoryIterator::operator=(
    const OVRecursiveDirectoryIterator& other) = default;

OVRecursiveDirectoryIterator::~OVRecursiveDirectoryIterator() = default;

const OVFile& OVRecursiveDirectoryIterator::next() {
  if (!_state || _state->stack.empty()) {
    _entry = OVFile();
    return _entry;
  }
  std::deque<OVDirectoryIterator>& stack = _state->stack;
  const OVDirectoryIterator end;
  const OVFile& current = *stack.back();
  // Links are not entered: one pointing to a folder above it would make the walk endless.
  if (!current.isLink() && current.isDirectory()) {
    OVDirectoryIterator child(stack.back().path());
    if (child.failed()) _state->failed = true;
    if (child != end) {
      _entry = *child;
      stack.push_back(child);
      return _entry;
    }
  }
  // An exhausted folder is popped and its parent advanced, repeatedly if that one is finished too.
  for (;;) {
    OVDirectoryIterator& top = stack.back();
    ++top;
    if (top != end) {
      _entry = *top;
      return _entry;
    }
    if (top.failed()) _state->failed = true;
    stack.pop_back();
    if (stack.empty()) {
      _entry = OVFile();
      return _entry;
    }
  }
}

bool OVRecursiveDirectoryIterator::failed() const { return _state && _state->failed; }

}  // namespace fs
}  // namespace ov
