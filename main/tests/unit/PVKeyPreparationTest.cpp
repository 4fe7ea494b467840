// The password key is looked up off the GUI thread: against a session bus that takes
// connections and never answers (as a hung keyring does), reading the settings asks
// nothing, the event loop runs while the look-up waits, and once it has ended the
// stored password opens without asking the keyring again.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/PVKeyPreparation.h"
#include "modules/core/src/PVSettings.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/platform/OVDataProtection.h"
#include "runtime/platform/OVSecretKeyring.h"

namespace {

using ov::platform::OVDataProtection;
using ov::platform::OVSecretKeyring;

// A local socket that accepts connections and says nothing until released; after
// that it closes every connection at once. Counts the connections it took.
class SilentBus {
 public:
  explicit SilentBus(const std::string& path) : _path(path) {
    _listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    _ok = _listener >= 0 && path.size() < sizeof address.sun_path &&
          ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
          ::listen(_listener, 8) == 0;
    if (_ok) _thread = std::thread([this] { serve(); });
  }
  ~SilentBus() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
    release();
    if (_listener >= 0) ::close(_listener);
  }
  bool ok() const { return _ok; }
  int connections() const { return _connections.load(); }
  void release() {
    std::lock_guard<std::mutex> lock(_mutex);
    _released = true;
    for (int fd : _held) ::close(fd);
    _held.clear();
  }

 private:
  void serve() {
    while (!_stop) {
      pollfd entry{_listener, POLLIN, 0};
      if (::poll(&entry, 1, 100) <= 0) continue;
      int fd = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++_connections;
      std::lock_guard<std::mutex> lock(_mutex);
      if (_released) {
        ::close(fd);
      } else {
        _held.push_back(fd);
      }
    }
  }

  std::string _path;
  int _listener = -1;
  bool _ok = false;
  std::atomic<bool> _stop{false};
  std::atomic<int> _connections{0};
  std::mutex _mutex;
  bool _released = false;
  std::vector<int> _held;
  std::thread _thread;
};

// Runs the event loop until `done` holds or a generous deadline passes.
bool spinUntil(const std::function<bool()>& done) {
  QDeadlineTimer deadline(120000);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

TEST(PVKeyPreparationTest, AHungKeyringNeverHoldsTheEventLoopAndIsAskedOnce) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string folder = dir.path().toStdString();
  const std::string keyFile = folder + "/data/protect.key";
  const QString settingsPath = dir.path() + QStringLiteral("/settings.ini");

  // A password stored earlier, without a keyring (the key file holds the key).
  OVDataProtection::setKeyFile(keyFile);
  OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Never);
  const std::string sealed =
      ov::crypto::encryptString("stored password", ov::crypto::entropyPhrase());
  {
    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(("[Parvel]\nserver=https://127.0.0.1:1\nuserName=alice@parvel.test\nuserPass=" +
                sealed + "\n")
                   .c_str());
  }

  SilentBus bus(folder + "/bus");
  ASSERT_TRUE(bus.ok());
  const QByteArray savedBus = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  qputenv("DBUS_SESSION_BUS_ADDRESS",
          QByteArray("unix:path=") + QByteArray::fromStdString(folder) + QByteArrayLiteral("/bus"));
  const int savedTimeout = OVSecretKeyring::timeoutMs();
  // Far beyond the test's own steps: the look-up ends because the bus lets go. (A
  // settings read that asked the keyring would wait this long, then fail below.)
  OVSecretKeyring::setTimeoutMs(120000);
  OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::Always);

  // Reading the settings (what the runtime does when it is made) asks no keyring.
  pv::PVSettings settings(ov::fs::OVPath(settingsPath.toStdString()));
  EXPECT_EQ(settings.userName(), "alice@parvel.test");
  EXPECT_EQ(bus.connections(), 0);

  bool ready = false;
  PVKeyPreparation preparation;
  preparation.whenReady([&ready]() { ready = true; });
  ASSERT_TRUE(spinUntil([&bus]() { return bus.connections() == 1; }));
  // The keyring holds the look-up: the event loop still runs a timer meanwhile.
  bool ticked = false;
  bool readyAtTick = true;
  QTimer::singleShot(0, [&]() {
    ticked = true;
    readyAtTick = ready;
  });
  ASSERT_TRUE(spinUntil([&ticked]() { return ticked; }));
  EXPECT_FALSE(readyAtTick);
  EXPECT_FALSE(preparation.isReady());

  bus.release();
  ASSERT_TRUE(spinUntil([&ready]() { return ready; }));
  EXPECT_TRUE(preparation.isReady());
  // The key is resolved: opening and sealing the password ask the keyring no more.
  EXPECT_EQ(settings.getSettingsState() & pv::PVSettings::STATE_BAD_ACCOUNT, 0u);
  EXPECT_EQ(settings.userPass(), "stored password");
  EXPECT_FALSE(ov::crypto::encryptString("new", ov::crypto::entropyPhrase()).empty());
  EXPECT_EQ(bus.connections(), 1);

  // A later wait on a finished look-up still runs through the event loop.
  bool again = false;
  preparation.whenReady([&again]() { again = true; });
  EXPECT_FALSE(again);
  EXPECT_TRUE(spinUntil([&again]() { return again; }));

  OVSecretKeyring::setTimeoutMs(savedTimeout);
  OVDataProtection::setKeyringUse(OVDataProtection::KeyringUse::DefaultKeyFileOnly);
  OVDataProtection::setKeyFile("");
  if (savedBus.isNull()) {
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
  } else {
    qputenv("DBUS_SESSION_BUS_ADDRESS", savedBus);
  }
}

}  // namespace
