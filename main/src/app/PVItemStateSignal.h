#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <memory>
#include <mutex>

// Tells the file managers which items of the sync folder changed state: a hydration that
// completed (inside the mount, seen by no other part of the program), a file made online
// only or kept on this device, an item marked in sync after its transfer. Every change
// the runtime reports on the sync folder's files goes out, a tenth of a second later and
// together with the others of that moment, as the session-bus signal
//
//   path "/halden/orvane/parvel/Foldwise", interface "halden.orvane.parvel.Foldwise.Items",
//   member "Changed", one argument: the items' paths as the user sees them (as)
//
// on which the file managers' extension shows those items anew (their emblems).
//
// Lives on the GUI thread; `add` may be called from any thread.
class PVItemStateSignal : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kPath = "/halden/orvane/parvel/Foldwise";
  static constexpr const char* kInterface = "halden.orvane.parvel.Foldwise.Items";
  static constexpr const char* kMember = "Changed";

  explicit PVItemStateSignal(QObject* parent = nullptr);
  // Stops observing the runtime's changes.
  ~PVItemStateSignal() override;

  // Adds the item at `path` to the next signal.
  void add(const QString& path);

 private:
  // What the runtime's threads reach, also while the object goes away.
  struct Pending {
    std::mutex mutex;
    PVItemStateSignal* owner = nullptr;  // null once it is gone
    QSet<QString> paths;
  };
  static void add(Pending& pending, const QString& path);
  void send();

  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
};
