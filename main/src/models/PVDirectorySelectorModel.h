#pragma once

#include <QDataStream>
#include <QModelIndex>
#include <QObject>
#include <QSet>
#include <QStandardItem>
#include <QStandardItemModel>
#include <QStringList>
#include <QVariant>

// One directory of the selective-sync tree: its name in role 256 ("dirName"), its check
// state in Qt::CheckStateRole as an int (0 unchecked, 1 partial, 2 checked), its full
// path ("A/B") in `path`.
class PVDirectorySelectorModelItem : public QObject, public QStandardItem {
  Q_OBJECT

 public:
  PVDirectorySelectorModelItem() = default;
  QStandardItem* clone() const override { return new PVDirectorySelectorModelItem(); }

  QString path;
};

QDataStream& operator<<(QDataStream& out, const PVDirectorySelectorModelItem& item);
QDataStream& operator>>(QDataStream& in, PVDirectorySelectorModelItem& item);

// The account's directories as a tree with a tri-state check box per directory; the
// unchecked directories are the folders left out of synchronisation.
//
// A directory is Checked only when all its subdirectories are; a directory whose
// subdirectories are all unchecked stays PartiallyChecked (its own files still sync)
// until the directory itself is unchecked.
//
// GUI thread only (the listing behind a build runs elsewhere; its result is built
// here). Views learn of check changes through
// `flipFlopChanged`.
class PVDirectorySelectorModel : public QStandardItemModel {
  Q_OBJECT
  Q_PROPERTY(bool flipFlop READ flipFlop WRITE setFlipFlop NOTIFY flipFlopChanged)

 public:
  static constexpr int kDirNameRole = 256;
  static constexpr int kTreeModelDataRole = 258;

  explicit PVDirectorySelectorModel(QObject* parent = nullptr);
  // Both types under "Parvel.Models" 1.0; registering again is harmless.
  static void registerQmlTypes();

  bool flipFlop() const { return _flipFlop; }
  void setFlipFlop(bool value);

  Q_INVOKABLE QVariant getChecked(const QModelIndex& index) const;
  // Sets the node's state with propagation down and up. A request for the partial state
  // toggles the node as a whole (checked when it was unchecked, else unchecked).
  Q_INVOKABLE void setChecked(const QModelIndex& index, const QVariant& value);
  Q_INVOKABLE bool getEnabled(const QModelIndex& index) const;

  // Rebuilds the tree from `paths` ("A", "A/B"; parents may be missing), unchecking the
  // directories in `uncheckedPaths` (case-sensitive). The check boxes of `disabled` paths
  // are disabled.
  //
  // Paths that must show unchecked are unchecked whether their node was created by them
  // or by an earlier, longer path, so an excluded directory never shows as included.
  //
  // GUI thread. Ends the reset beginBuild() opened (it opens one itself when none is
  // open): the rows change with the signals blocked, then the signals are unblocked and
  // the reset ended, so views read the model again only once it is whole.
  void buildTree(const QStringList& paths, const QStringList& uncheckedPaths,
                 const QSet<QByteArray>& disabled);
  // Begins a model reset and blocks the signals unless one is already open: a second
  // request while a build is pending does not nest resets.
  void beginBuild();
  // Ends an open reset without changing the rows (a listing that failed).
  void abandonBuild();
  Q_INVOKABLE bool isBuilding() const { return _resetOpen; }

  // Paths of every unchecked node, sorted case-insensitively.
  QStringList collectUnchecked() const;

 Q_SIGNALS:
  void flipFlopChanged();

 private:
  static void setState(QStandardItem* item, int state, bool down, bool up);
  void finishReset();

  QSet<QByteArray> disabledPaths;
  bool _flipFlop = false;
  bool _resetOpen = false;
};
