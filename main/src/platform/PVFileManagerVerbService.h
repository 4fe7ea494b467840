#pragma once

#include <QObject>
#include <QStringList>
#include <functional>
#include <string>
#include <vector>

// Answers Dolphin, on the session bus, whether one of the program's verbs applies to
// the items selected there (see pv::desktop::PVFileManagerVerbs): the object
// PVFileManagerVerbs::kBusPath with the interface kBusInterface under the name kBusName,
// which this object owns while it lives. Each method takes the selected items' URLs
// and answers by the verbs' conditions, read from the disk at the moment of the call;
// an item that is not a local file applies to no verb.
//
// Lives on the GUI thread, where the calls arrive.
class PVFileManagerVerbService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "halden.orvane.parvel.Foldwise.Verbs")
 public:
  // `syncRoot` gives the sync folder as native text (empty while there is none).
  explicit PVFileManagerVerbService(std::function<std::string()> syncRoot,
                                    QObject* parent = nullptr);
  // Leaves the bus.
  ~PVFileManagerVerbService() override;

  // Registers the object and takes the name; false (logged) when either fails.
  bool publish();

  // The ids of the verbs that apply to the items at `urls`.
  std::vector<std::string> verbsFor(const QStringList& urls) const;

 public Q_SLOTS:
  bool MoveApplies(const QStringList& urls) const;
  bool ShareApplies(const QStringList& urls) const;
  bool LinkApplies(const QStringList& urls) const;
  bool OnlineApplies(const QStringList& urls) const;
  bool OfflineApplies(const QStringList& urls) const;

 private:
  bool applies(const char* id, const QStringList& urls) const;

  std::function<std::string()> syncRoot;
  bool registered = false;
  bool named = false;
};
