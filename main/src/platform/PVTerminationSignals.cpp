/*
 * Carries a signal from its handler to the Qt event loop over a non-blocking socket pair: the
 * handler writes the number, the notifier wakes onReadable(), and that emits the number and quits.
 * The pair is process-wide, so gPipe[0] also tells whether an instance is in charge.
 */
#include "platform/PVTerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <cerrno>

#include "runtime/base/OVLog.h"

namespace pv {
namespace platform {

namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
int gPipe[2] = {-1, -1};
struct sigaction gPrevious[3];

void onSignal(int number) {
  // The interrupted code may be about to look at errno.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(number);
  // Async-signal-safe: one write; a full pipe already holds a request.
  [[maybe_unused]] ssize_t written = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

PVTerminationSignals::PVTerminationSignals(QObject* parent) : QObject(parent) {
  if (gPipe[0] != -1) return;  // another instance owns the handlers
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gPipe) != 0) {
    OV_LOG_ERROR_LINE("Termination signals are not handled: socketpair failed ({0})\n", errno);
    gPipe[0] = gPipe[1] = -1;
    return;
  }
  _notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &PVTerminationSignals::onReadable);
  // The handlers go in last, when the pair they write to exists.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &action, &gPrevious[i]);
}

PVTerminationSignals::~PVTerminationSignals() {
  // An instance that installed nothing has no notifier and must leave the other's handlers alone.
  if (!_notifier) return;
  // Handlers go back before the descriptors close, so that none writes to a closed one.
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &gPrevious[i], nullptr);
  delete _notifier;
  _notifier = nullptr;
  ::close(gPipe[0]);
  ::close(gPipe[1]);
  gPipe[0] = gPipe[1] = -1;
}

void PVTerminationSignals::onReadable() {
  unsigned char byte = 0;
  while (::read(gPipe[0], &byte, 1) == 1) _received = byte;
  if (_received == 0) return;
  OV_LOG_INFO_LINE("Signal {0} received, quitting\n", _received);
  Q_EMIT terminationRequested(_received);
  QCoreApplication::quit();
}

}  // namespace platform
}  // namespace pv
