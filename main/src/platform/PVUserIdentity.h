#pragma once

// The identity the program runs as, for folders that must belong to this user alone.
namespace pv {
namespace platform {

// The real user id of the process. Never fails.
unsigned int currentUserId();

}  // namespace platform
}  // namespace pv
