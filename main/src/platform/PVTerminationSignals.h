#pragma once

#include <QObject>

class QSocketNotifier;

namespace pv {
namespace platform {

// Turns SIGTERM, SIGINT and SIGHUP (a session that ends, Ctrl+C, a closed terminal) into
// an orderly quit of the Qt event loop, so that the shutdown stops the runtime and the
// instance socket is removed, as after a quit from the tray. The handler only writes a
// byte to a pipe; the GUI thread reads it and quits.
//
// One instance at a time, made and destroyed on the GUI thread; the destructor puts the
// earlier handlers back.
class PVTerminationSignals : public QObject {
  Q_OBJECT

 public:
  explicit PVTerminationSignals(QObject* parent = nullptr);
  ~PVTerminationSignals() override;
  PVTerminationSignals(const PVTerminationSignals&) = delete;
  PVTerminationSignals& operator=(const PVTerminationSignals&) = delete;

  // The signal number that asked to quit; 0 until one came.
  int received() const { return _received; }

 Q_SIGNALS:
  void terminationRequested(int signalNumber);

 private:
  void onReadable();

  QSocketNotifier* _notifier = nullptr;  // Qt child
  int _received = 0;
};

}  // namespace platform
}  // namespace pv
