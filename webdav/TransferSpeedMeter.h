#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "runtime/base/OVExport.h"

namespace ov {
class OVIStream;
}

// Measures one direction of a client's transfers: a ring of the last ten transfers,
// of which the current slot feeds a smoothed speed in KiB per second. Times are
// 100-nanosecond ticks of the system clock.
//
// Thread-safe: every operation takes the meter's lock, so the progress report may read
// the speed while a transfer on another thread adds bytes.
class OV_API TransferSpeedMeter {
 public:
  using Clock = std::function<int64_t()>;

  // All slots empty, index 0, speed 0. `clock` gives the current time in ticks; the
  // system clock when empty.
  explicit TransferSpeedMeter(Clock clock = Clock());
  TransferSpeedMeter(const TransferSpeedMeter&) = delete;
  TransferSpeedMeter& operator=(const TransferSpeedMeter&) = delete;

  // Starts a transfer of `stream` (not owned; the caller keeps it alive until finish)
  // in the current slot.
  void begin(ov::OVIStream* stream);
  // Counts `count` more bytes in the current slot.
  void addBytes(uint64_t count);
  // The smoothed speed: the current slot's rate r advances it to (r + 3 * speed) / 4.
  // Every call advances the smoothing; a slot without elapsed time leaves it as it is.
  double speed();
  // Ends the current transfer, updates the speed and moves to the next slot.
  void finish();

  // The stream of the current slot; null between transfers.
  ov::OVIStream* stream();
  // The elapsed ticks of the slot just left (the last finished transfer).
  int64_t lastElapsed();
  int index();
  // Resets every slot, the index and the speed.
  void reset();

  static int64_t systemTicks();

 private:
  double speedLocked();
  int64_t now() const { return _clock ? _clock() : systemTicks(); }

  static constexpr int kSlots = 10;
  std::mutex _lock;
  Clock _clock;
  int64_t _start = 0;
  std::array<int64_t, kSlots> _elapsed{};
  std::array<ov::OVIStream*, kSlots> _stream{};
  std::array<uint64_t, kSlots> _bytes{};
  int _index = 0;
  double _speed = 0;
};
