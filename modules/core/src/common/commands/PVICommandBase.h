#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/base/OVRef.h"
#include "runtime/base/OVSharedPtr.h"
#include "runtime/threads/OVCancellationToken.h"

namespace pv {
namespace cmd {

// The cancellation token a queue hands to the command it executes.
using PVToken = ov::OVSharedPtr<ov::OVCancellationToken>;

// The counted part every command has once per queue base: a command that can travel on
// both queues carries two of these, each with its own count and progress slot, and is
// counted only through the base of the queue it was given to.
// A command is used by one thread at a time.
class OV_API PVICommandBase : public ov::OVRef {
 public:
  using ProgressSlot = std::function<void(double)>;

  ~PVICommandBase() override;

  // The category the queue counters count the command under: "ud" for content
  // transfers, "" otherwise.
  virtual std::string getType() const = 0;
  // The command's weight in bytes for progress figures.
  virtual int64_t getSize() const = 0;
  // The stored paths of the items the command acts on; a queue never runs two commands
  // on one item (or on an item and a folder holding it) at once. None by default.
  virtual std::vector<std::string> lanePaths() const { return {}; }
  // Stores a copy of `slot`; an empty function clears it.
  virtual void setSlotProgress(const ProgressSlot& slot);
  // Calls the slot with `progress` (0 to 1) when one is set.
  virtual void emitSignalProgress(double progress) const;

 protected:
  PVICommandBase();
  // A copy starts with its own count of 1 and a copy of the slot.
  PVICommandBase(const PVICommandBase& other);
  PVICommandBase& operator=(const PVICommandBase&) = delete;

 private:
  ProgressSlot _slot;
};

}  // namespace cmd
}  // namespace pv
