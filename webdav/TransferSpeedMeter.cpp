/*
 * Turns byte counts and clock ticks into a smoothed transfer speed. A transfer runs through begin,
 * addBytes and finish, all working on the slot at _index; finish then moves on round the ring. The
 * operations on the ring take _lock themselves, while speedLocked expects its caller to hold it.
 */
#include "webdav/TransferSpeedMeter.h"

#include <chrono>
#include <utility>

TransferSpeedMeter::TransferSpeedMeter(Clock clock) : _clock(std::move(clock)) {}

int64_t TransferSpeedMeter::systemTicks() {
  using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10000000>>;
  return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void TransferSpeedMeter::begin(ov::OVIStream* stream) {
  std::lock_guard<std::mutex> lock(_lock);
  _start = now();
  _bytes[_index] = 0;
  _elapsed[_index] = 0;
  _stream[_index] = stream;
}

void TransferSpeedMeter::addBytes(uint64_t count) {
  std::lock_guard<std::mutex> lock(_lock);
  _bytes[_index] += count;
  _elapsed[_index] = now() - _start;
}

double TransferSpeedMeter::speedLocked() {
  const int64_t elapsed = _elapsed[_index];
  if (elapsed <= 0) return _speed;
  const double sample =
      (static_cast<double>(_bytes[_index]) / 1024.0) / (static_cast<double>(elapsed) / 10000000.0);
  // With 1,048,576 bytes in 10,000,000 ticks the sample is 1024, so a speed of 0 becomes 256 and a
  // second call gives 448.
  _speed = (sample + 3 * _speed) * 0.25;
  return _speed;
}

double TransferSpeedMeter::speed() {
  std::lock_guard<std::mutex> lock(_lock);
  return speedLocked();
}

void TransferSpeedMeter::finish() {
  std::lock_guard<std::mutex> lock(_lock);
  _stream[_index] = nullptr;
  _elapsed[_index] = now() - _start;
  // Must come before the index moves, because speedLocked samples the current slot.
  speedLocked();
  _index = (_index + 1) % kSlots;
  _bytes[_index] = 0;
  _elapsed[_index] = 0;
  _stream[_index] = nullptr;
}

ov::OVIStream* TransferSpeedMeter::stream() {
  std::lock_guard<std::mutex> lock(_lock);
  return _stream[_index];
}

int64_t TransferSpeedMeter::lastElapsed() {
  std::lock_guard<std::mutex> lock(_lock);
  // Adding kSlots - 1 steps back one slot without going negative: index 0 gives 9.
  return _elapsed[(_index + kSlots - 1) % kSlots];
}

int TransferSpeedMeter::index() {
  std::lock_guard<std::mutex> lock(_lock);
  return _index;
}

void TransferSpeedMeter::reset() {
  std::lock_guard<std::mutex> lock(_lock);
  _start = 0;
  _elapsed.fill(0);
  _stream.fill(nullptr);
  _bytes.fill(0);
  _index = 0;
  _speed = 0;
}
