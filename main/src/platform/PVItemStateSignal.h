#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>

namespace pv {
struct PVFile;
}

// Tells the file managers which items of the sync folder changed state: a hydration that
// began or completed (inside the mount, seen by no other part of the program), a file
// made online only or kept on this device, an item marked in sync after its transfer,
// and an item whose upload or download begins or ends. Every change goes out, a tenth
// of a second later and together with the others of that moment, as the session-bus
// signal
//
//   path "/halden/orvane/parvel/Foldwise", interface "halden.orvane.parvel.Foldwise.Items",
//   member "Changed", two arguments: the items' paths as the user sees them (as), and
//   those among them whose upload or download is under way when the signal leaves (as)
//
// on which the file managers' extension shows those items anew (their emblems). A
// transfer is one change when it begins and one when it ends, whatever progress it
// reports between; one that begins and ends within the same tenth of a second goes out
// once, as not under way. An end without a begin (a deletion) changes nothing.
//
// A file manager that starts while items are under way asks for them once, with the
// method "Transferring" (-> as) of the object "/halden/orvane/parvel/Foldwise/Items",
// same interface, under the program's bus name (which the verb service owns).
//
// Lives on the GUI thread, where the method's calls arrive; `add` and the transfer
// observer may be called from any thread.
class PVItemStateSignal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "halden.orvane.parvel.Foldwise.Items")
 public:
  static constexpr const char* kPath = "/halden/orvane/parvel/Foldwise";
  static constexpr const char* kInterface = "halden.orvane.parvel.Foldwise.Items";
  static constexpr const char* kMember = "Changed";
  static constexpr const char* kQueryPath = "/halden/orvane/parvel/Foldwise/Items";

  // What one signal carries (see above), both lists sorted.
  using Sender = std::function<void(const QStringList& paths, const QStringList& transferring)>;
  // Where the item at `relative` ("Docs/a.txt", names joined by "/") lies as the user sees
  // it; empty when there is no sync folder. Called on the GUI thread.
  using Locator = std::function<QString(const QString& relative)>;
  // Told that the transfer of `file` begins (true) or ends (false); a null file with
  // false ends every transfer under way (the queues ran empty, the sync was paused).
  using TransferObserver = std::function<void(const pv::PVFile* file, bool transferring)>;

  // `send` by default puts the signal on the session bus.
  explicit PVItemStateSignal(Locator locate, Sender send = Sender(), QObject* parent = nullptr);
  // Stops observing the runtime's changes and leaves the bus.
  ~PVItemStateSignal() override;

  // Registers the object of the method on the session bus; false (logged) when it fails.
  bool publish();

  // Adds the item at `path` to the next signal.
  void add(const QString& path);
  // The observer of the items' transfers for the core's listener. It may be called from
  // any thread, also after this object is gone (it then does nothing).
  TransferObserver transferObserver() const;

 public Q_SLOTS:
  // The items under way now, as the user sees them, sorted.
  QStringList Transferring() const;

 private:
  // What the runtime's threads reach, also while the object goes away.
  struct Pending {
    std::mutex mutex;
    PVItemStateSignal* owner = nullptr;  // null once it is gone
    QSet<QString> paths;                 // as the user sees them
    QSet<QString> touched;               // relative paths whose transfer began or ended
    QHash<QString, int> transferring;    // relative path -> transfers under way
  };
  static void add(Pending& pending, const QString& path);
  static void transfer(Pending& pending, const pv::PVFile* file, bool transferring);
  // Under the lock: arms the gathering timer when `pending` was empty.
  static void schedule(Pending& pending, bool wasEmpty);
  void send();

  const Locator locate;
  const Sender sender;
  std::shared_ptr<Pending> pending = std::make_shared<Pending>();
  bool registered = false;
};
