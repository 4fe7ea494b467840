#pragma once

#include <cstdint>
#include <functional>

#include "modules/core/src/storage/PVFileStorage.h"
#include "runtime/base/OVExport.h"

namespace pv {

// Hands every change mark of `store` newer than `since` (microseconds) to `refresh`,
// oldest first, and returns the newest time seen (at least `since`). The marks are
// copied under the store's mark mutex before the first refresh, so marks added
// meanwhile wait for the next replay; an exception of `refresh` ends the replay.
// When `stopped` (if given) holds before a mark, the replay ends there: the time
// returned is that of the last mark replayed, so the rest wait for the next replay.
OV_API int64_t replayJournal(PVFileStorage& store, int64_t since,
                             const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
                             const std::function<bool()>& stopped = {});

// The same, for a replay that runs again and again: a mark made after the previous
// replay copied the marks is replayed as well when its time is not newer than `since`
// (a thread that read the clock before that copy and stored its mark after it, or a
// clock set back). `markedSince` is the marking number the previous replay copied up
// to (0 before the first, which replays every mark); it moves to the latest one of this copy when
// the replay ends without a stop or a failure, and stays otherwise, so that no late mark is skipped
// by a replay cut short.
OV_API int64_t replayJournal(PVFileStorage& store, int64_t since, uint64_t& markedSince,
                             const std::function<void(const PVFileStorage::MemdbEntry&)>& refresh,
                             const std::function<bool()>& stopped = {});

}  // namespace pv
