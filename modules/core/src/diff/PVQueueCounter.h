#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "modules/core/src/diff/PVQueueDispatcherStateListener.h"

namespace pv {

// The progress counter of one command queue, installed as its dispatcher's state
// listener. Keeps the pending transfers per command type, the bytes still to move,
// the bytes of the current batch and a ring of five samples (bytes moved and time
// taken by the last commands, the current one included) for a rate estimate.
//
// A command's weight is its getSize() and its category its getType(); "ud" marks a
// file-content transfer. Each queued command is counted with the type and size it had
// when queued and counted out once with those same figures, when it finishes, fails
// or leaves the queue otherwise (commandDropped); so a size that changes while the
// command runs, or a command that never runs, leaves nothing behind. Figures carry
// over stops and batches; resetTotal() rebases the batch on what remains.
//
// Several commands of one queue may run at once (a long transfer beside the rest): the
// current sample holds what all of them have moved so far, over the longest time any of
// them has run, and each one's end takes its own figures into the window.
//
// A running command that moves nothing for kStalledAfter, or for three times the pace
// at which it moved so far when that is longer (a slow transfer reports in big steps),
// counts as stalled; the queue is stalled while every running command is.
//
// Thread-safe: every operation takes the counter's mutex for its whole work.
template <class Dispatcher>
class PVQueueCounter : public PVQueueDispatcherStateListener<typename Dispatcher::CommandPtr> {
 public:
  using CommandPtr = typename Dispatcher::CommandPtr;
  // Current time in 100-nanosecond units of any steady clock.
  using Clock = std::function<int64_t()>;

  static constexpr int kSamples = 5;
  static constexpr double kTicksPerSecond = 10000000.0;
  // How long a running command may move nothing before it counts as stalled.
  static constexpr int64_t kStalledAfter = 15 * 10000000LL;

  // `clock` is injectable for tests; the default is the steady clock.
  explicit PVQueueCounter(Clock clock = steadyTicks) : _clock(std::move(clock)) {}
  PVQueueCounter(const PVQueueCounter&) = delete;
  PVQueueCounter& operator=(const PVQueueCounter&) = delete;
  ~PVQueueCounter() override = default;

  void commandQueued(const CommandPtr& command) override {
    const std::string type = command->getType();
    const uint64_t size = command->getSize();
    std::lock_guard<std::mutex> lock(_mutex);
    ++_pendingByType[type];
    // Sizes come from the server and the disk: the sums stop at the largest figure
    // instead of wrapping round to a small one.
    _remainingBytes = saturatingAdd(_remainingBytes, size);
    _totalBytes = saturatingAdd(_totalBytes, size);
    _counted.emplace(identity(command), Counted{type, size});
  }

  void commandStarted(const CommandPtr& command) override {
    std::lock_guard<std::mutex> lock(_mutex);
    _startTime = _clock();
    _running[identity(command)] = Running{_startTime, 0, 0, _startTime, 0};
    refreshCurrent();
  }

  // `fraction` comes from the command's transfer: anything outside 0..1 (a share of a
  // zero size, a stream longer than announced) counts as its nearest end, and a value
  // that is no number as nothing moved.
  void commandProgress(const CommandPtr& command, double fraction) override {
    const uint64_t size = command->getSize();
    if (!(fraction > 0.0)) fraction = 0.0;
    if (fraction > 1.0) fraction = 1.0;
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _running.find(identity(command));
    if (it == _running.end())
      it = _running.emplace(identity(command), Running{_startTime, 0, 0, _startTime, 0}).first;
    const int64_t now = _clock();
    const uint64_t moved = static_cast<uint64_t>(static_cast<double>(size) * fraction);
    if (moved > it->second.moved) {
      it->second.lastMove = now;
      ++it->second.moves;
    }
    it->second.moved = moved;
    it->second.elapsed = now - it->second.start;
    refreshCurrent();
  }

  void commandFinished(const CommandPtr& command) override { done(command); }
  void commandFailed(const CommandPtr& command) override { done(command); }
  void commandDropped(const CommandPtr& command) override {
    std::lock_guard<std::mutex> lock(_mutex);
    countOut(command);
    // A dropped command that was running may never report its end.
    if (_running.erase(identity(command)) > 0) refreshCurrent();
  }

  // 0 while the samples hold no bytes; otherwise the remaining bytes at the rate of
  // the sample window, truncated toward zero, and at most the largest 64-bit count.
  int64_t remainingSeconds() override {
    std::lock_guard<std::mutex> lock(_mutex);
    double bytes = 0;
    double ticks = 0;
    for (int i = 0; i < kSamples; ++i) {
      bytes += static_cast<double>(_sampleBytes[i]);
      ticks += static_cast<double>(_sampleTimes[i]);
    }
    if (bytes == 0) return 0;
    const double seconds = static_cast<double>(_remainingBytes) / bytes * ticks / kTicksPerSecond;
    if (!(seconds > 0.0)) return 0;
    // 2^63 is the first double beyond the int64 range.
    if (seconds >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(seconds);
  }

  // Queued and not yet finished content transfers.
  int32_t pendingTransfers() override {
    std::lock_guard<std::mutex> lock(_mutex);
    auto it = _pendingByType.find("ud");
    return it == _pendingByType.end() ? 0 : it->second;
  }

  // What remains, less what the executing command has already moved; never negative.
  double remainingKiB() override {
    std::lock_guard<std::mutex> lock(_mutex);
    return remainingKiBLocked();
  }

  double totalKiB() override {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<double>(_totalBytes) / 1024.0;
  }

  void resetTotal() override {
    std::lock_guard<std::mutex> lock(_mutex);
    _totalBytes = _remainingBytes;
  }

  // Both figures of one moment: a command queued between two separate reads would
  // make the result negative.
  double processedKiB() override {
    std::lock_guard<std::mutex> lock(_mutex);
    return static_cast<double>(_totalBytes) / 1024.0 - remainingKiBLocked();
  }

  bool stalled() override {
    std::lock_guard<std::mutex> lock(_mutex);
    if (_running.empty()) return false;
    const int64_t now = _clock();
    for (const auto& entry : _running) {
      const Running& running = entry.second;
      const int64_t pace =
          running.moves > 0 ? (running.lastMove - running.start) / running.moves : 0;
      if (now - running.lastMove < std::max(kStalledAfter, 3 * pace)) return false;
    }
    return true;
  }

  static int64_t steadyTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }

 private:
  struct Counted {
    std::string type;
    uint64_t size;
  };
  // A command that runs: when it started, what it has moved, for how long; when it last
  // moved something and how many times it did.
  struct Running {
    int64_t start;
    uint64_t moved;
    int64_t elapsed;
    int64_t lastMove;
    int32_t moves;
  };

  // The current sample from the running commands. Under _mutex.
  void refreshCurrent() {
    uint64_t moved = 0;
    int64_t elapsed = 0;
    for (const auto& entry : _running) {
      moved = saturatingAdd(moved, entry.second.moved);
      elapsed = std::max(elapsed, entry.second.elapsed);
    }
    _sampleBytes[_sampleIndex] = moved;
    _sampleTimes[_sampleIndex] = elapsed;
  }

  static const void* identity(const CommandPtr& command) {
    return static_cast<const void*>(command.get());
  }

  static uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
  }

  double remainingKiBLocked() const {
    const uint64_t current = _sampleBytes[_sampleIndex];
    return current >= _remainingBytes ? 0.0
                                      : static_cast<double>(_remainingBytes - current) / 1024.0;
  }

  // Takes the command's figures as counted at queue time out of the totals, once: a
  // canceled command is reported finished and later runs again, and a cleared one may
  // still report its end. Under _mutex.
  void countOut(const CommandPtr& command) {
    auto it = _counted.find(identity(command));
    if (it == _counted.end()) return;
    int32_t& pending = _pendingByType[it->second.type];
    if (pending > 0) --pending;
    const uint64_t size = it->second.size;
    _remainingBytes = size >= _remainingBytes ? 0 : _remainingBytes - size;
    _counted.erase(it);
  }

  void done(const CommandPtr& command) {
    const uint64_t size = command->getSize();
    std::lock_guard<std::mutex> lock(_mutex);
    countOut(command);
    int64_t start = _startTime;
    auto it = _running.find(identity(command));
    if (it != _running.end()) {
      start = it->second.start;
      _running.erase(it);
    }
    // The sample holds what the command moved, whatever it weighed when queued.
    _sampleBytes[_sampleIndex] = size;
    _sampleTimes[_sampleIndex] = _clock() - start;
    _sampleIndex = (_sampleIndex + 1) % kSamples;
    refreshCurrent();
  }

  Clock _clock;
  std::mutex _mutex;
  int64_t _startTime = 0;
  std::array<int64_t, kSamples> _sampleTimes{};
  std::array<uint64_t, kSamples> _sampleBytes{};
  uint64_t _remainingBytes = 0;
  uint64_t _totalBytes = 0;
  int32_t _sampleIndex = 0;
  std::map<std::string, int32_t> _pendingByType;
  // The commands counted in and not yet out, by identity; a command queued twice has
  // two entries.
  std::multimap<const void*, Counted> _counted;
  // The commands running now, by identity.
  std::map<const void*, Running> _running;
};

}  // namespace pv
