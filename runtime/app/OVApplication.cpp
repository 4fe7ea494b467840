/*
 * Tracks the current application object through one atomic pointer, which lets other threads read
 * it without a lock.
 */
#include "runtime/app/OVApplication.h"

#include <atomic>

namespace ov {
namespace {

std::atomic<OVApplication*> g_instance{nullptr};

}  // namespace

// Gives the constant storage, which it needs once code binds a reference to it or takes its
// address.
const int OVApplication::EXIT_ERROR_CODE_INIT;

OVApplication::OVApplication() { g_instance.store(this); }

OVApplication::OVApplication(const OVApplication&) {}

OVApplication& OVApplication::operator=(const OVApplication&) { return *this; }

OVApplication::~OVApplication() { g_instance.store(nullptr); }

OVApplication* OVApplication::getInstance() { return g_instance.load(); }

}  // namespace ov
