#pragma once

#include <QFuture>
#include <QObject>
#include <functional>

// Resolves the key of the protected strings (ov::platform::OVDataProtection::prepare) on a
// worker thread. The first look-up asks the login keyring over D-Bus and may wait for it
// up to the keyring's deadline; once resolved, the key is held in memory and protecting
// or opening a password no longer asks the keyring. The GUI thread therefore starts this
// early and runs what reads the stored password only once it is ready.
//
// Lives on the GUI thread (created, used and destroyed there). The worker holds no
// reference to this object, so destroying it while the look-up runs is safe: the
// pending continuations are dropped.
class PVKeyPreparation : public QObject {
 public:
  explicit PVKeyPreparation(QObject* parent = nullptr);
  ~PVKeyPreparation() override;
  PVKeyPreparation(const PVKeyPreparation&) = delete;
  PVKeyPreparation& operator=(const PVKeyPreparation&) = delete;

  // Starts the look-up on Qt's thread pool; later calls do nothing.
  void start();
  // True once the look-up has ended (whatever it found: failures are logged and raised
  // again by the next use of the key).
  bool isReady() const;
  // Runs `next` on this object's thread once the look-up has ended: through the event
  // loop, also when it has ended already. Starts the look-up when it has not started.
  void whenReady(std::function<void()> next);

 private:
  QFuture<void> _future;
  bool _started = false;
};
