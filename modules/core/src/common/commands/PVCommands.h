#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modules/core/src/common/PVFile.h"
#include "modules/core/src/common/commands/PVICommand.h"
#include "modules/core/src/common/commands/PVICommandVisitor.h"
#include "modules/core/src/common/commands/PVILocalCommand.h"
#include "modules/core/src/common/commands/PVILocalCommandVisitor.h"
#include "runtime/io/OVIInputStreamBase.h"

// The commands the sync engine puts on its two queues. Each carries the record of the
// item it acts on. A command is created on the heap with count 1 and handed to exactly
// one queue, which counts it through that queue's base (PVICommand or PVILocalCommand);
// either count reaching 0 destroys the whole object, so the other base's count is
// never used. A copy is a new command with counts of 1.
namespace pv {
namespace cmd {

using PVInputStream = ov::OVIInputStreamBase;

namespace internal {

// A record's stored path and, when it moves, its target.
inline std::vector<std::string> pathsOf(const PVFile& file) {
  std::vector<std::string> paths;
  if (!file.path.empty()) paths.push_back(file.path);
  if (!file.pathRename.empty()) paths.push_back(file.pathRename);
  return paths;
}

// A command without content that can travel on either queue.
template <class Derived>
class PVCBothSides : public PVICommand, public PVILocalCommand {
 public:
  explicit PVCBothSides(const PVFile& file) : file(file) {}
  PVCBothSides(const PVCBothSides& other)
      : PVICommand(other), PVILocalCommand(other), file(other.file) {}

  std::string getType() const override { return ""; }
  int64_t getSize() const override { return 512; }
  // The stored paths the command acts on: its item's, and a move's target.
  std::vector<std::string> lanePaths() const override { return internal::pathsOf(file); }
  // The token is not passed on: these operations do not wait on anything long.
  void accept(PVICommandVisitor* visitor, PVToken /*token*/) override {
    visitor->process(static_cast<const Derived&>(*this));
  }
  void accept(PVILocalCommandVisitor* visitor, PVToken /*token*/) override {
    visitor->process(static_cast<const Derived&>(*this));
  }

  PVFile file;
};

// After a content transfer, on either queue and whatever its outcome: releases the
// command's stream reference. The local file's own times are left as they are: an
// upload reads the file and never writes it (an editor or a build compares those
// times with what it last saw), and a download gives the server's time to the fetched
// file before that is renamed into place. Never throws.
OV_API void finishContentCommand(PVInputStream*& stream);

// A command carrying the content to transfer. It owns one reference to the stream.
template <class Derived>
class PVCContent : public PVICommand, public PVILocalCommand {
 public:
  // Takes over the caller's reference to `stream` (which may be null).
  PVCContent(const PVFile& file, PVInputStream* stream) : file(file), stream(stream) {}
  // The copy shares the stream and holds its own reference to it.
  PVCContent(const PVCContent& other)
      : PVICommand(other), PVILocalCommand(other), file(other.file), stream(other.stream) {
    if (stream) stream->retain();
  }
  ~PVCContent() override { finishContentCommand(stream); }

  std::string getType() const override { return "ud"; }
  std::vector<std::string> lanePaths() const override { return internal::pathsOf(file); }
  // The stream's fixed size, 0 when it has none. A download's size is the server's
  // word: one that arrives negative weighs nothing rather than a huge count.
  int64_t getSize() const override {
    const int64_t size = stream && stream->hasFixedSize() ? stream->getFixedSize() : 0;
    return size > 0 ? size : 0;
  }
  void accept(PVICommandVisitor* visitor, PVToken token) override {
    visitor->process(static_cast<const Derived&>(*this), token);
  }
  void accept(PVILocalCommandVisitor* visitor, PVToken token) override {
    visitor->process(static_cast<const Derived&>(*this), token);
  }

  PVFile file;
  PVInputStream* stream = nullptr;
};

}  // namespace internal

// Moves a file to the record's pending rename (pathRename, displayNameRename).
class OV_API PVCMoveFile : public internal::PVCBothSides<PVCMoveFile> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCMoveFile() override;
};

// Moves a directory with everything below it to the record's pending rename.
class OV_API PVCMovePath : public internal::PVCBothSides<PVCMovePath> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCMovePath() override;
};

// Deletes a path on the server; travels on the output queue only.
class OV_API PVCDeletePath : public PVICommand {
 public:
  explicit PVCDeletePath(const PVFile& file);
  PVCDeletePath(const PVCDeletePath& other);
  ~PVCDeletePath() override;

  std::string getType() const override { return ""; }
  int64_t getSize() const override { return 512; }
  void accept(PVICommandVisitor* visitor, PVToken token) override;

  PVFile file;
};

class OV_API PVCDeleteFile : public internal::PVCBothSides<PVCDeleteFile> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCDeleteFile() override;
};

// Replaces a file's content from the stream.
class OV_API PVCUpdateFile : public internal::PVCContent<PVCUpdateFile> {
 public:
  using PVCContent::PVCContent;
  ~PVCUpdateFile() override;
};

// Creates a file with the content of the stream.
class OV_API PVCCreateFile : public internal::PVCContent<PVCCreateFile> {
 public:
  using PVCContent::PVCContent;
  ~PVCCreateFile() override;
};

class OV_API PVCDeleteDir : public internal::PVCBothSides<PVCDeleteDir> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCDeleteDir() override;
};

// Renames or changes a directory.
class OV_API PVCUpdateDir : public internal::PVCBothSides<PVCUpdateDir> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCUpdateDir() override;
};

class OV_API PVCCreateDir : public internal::PVCBothSides<PVCCreateDir> {
 public:
  using PVCBothSides::PVCBothSides;
  ~PVCCreateDir() override;
};

}  // namespace cmd
}  // namespace pv
