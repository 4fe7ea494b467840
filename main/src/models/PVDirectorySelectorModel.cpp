/*
 * Turns slash-separated paths into a tree of checkable directories and reads the unchecked ones
 * back as paths. A build runs as one model reset: beginBuild opens it and blocks the signals, and
 * buildTree or abandonBuild must follow, or the model stays silent. Unchecking during a build and
 * clicks through setChecked both go through setState, which keeps parents in step with their
 * children. setChecked also flips a flag that tells views to read the states again.
 */
#include "models/PVDirectorySelectorModel.h"

#include <QtQml/qqml.h>
#include <deque>

QDataStream& operator<<(QDataStream& out, const PVDirectorySelectorModelItem& item) {
  item.write(out);
  return out;
}

QDataStream& operator>>(QDataStream& in, PVDirectorySelectorModelItem& item) {
  item.read(in);
  return in;
}

namespace {

// An item without a check state reads as 0, Qt::Unchecked.
int stateOf(const QStandardItem* item) { return item->data(Qt::CheckStateRole).toInt(); }

}  // namespace

PVDirectorySelectorModel::PVDirectorySelectorModel(QObject* parent) : QStandardItemModel(parent) {
  setItemRoleNames({{kDirNameRole, "dirName"},
                    {Qt::CheckStateRole, "checkState"},
                    {kTreeModelDataRole, "treeModelData"}});
  // The model owns the prototype and clones it when it has to make an item itself, so such items
  // also pass the dynamic_casts below.
  setItemPrototype(new PVDirectorySelectorModelItem());
}

void PVDirectorySelectorModel::registerQmlTypes() {
  qmlRegisterType<PVDirectorySelectorModel>("Parvel.Models", 1, 0, "PVDirectorySelectorModel");
  qmlRegisterType<PVDirectorySelectorModelItem>("Parvel.Models", 1, 0,
                                                "PVDirectorySelectorModelItem");
}

void PVDirectorySelectorModel::setFlipFlop(bool value) {
  if (_flipFlop == value) return;
  _flipFlop = value;
  Q_EMIT flipFlopChanged();
}

QVariant PVDirectorySelectorModel::getChecked(const QModelIndex& index) const {
  if (!index.isValid()) return QVariant();
  return index.data(Qt::CheckStateRole);
}

bool PVDirectorySelectorModel::getEnabled(const QModelIndex& index) const {
  if (!index.isValid()) return false;
  const auto* item = dynamic_cast<const PVDirectorySelectorModelItem*>(itemFromIndex(index));
  return !item || !disabledPaths.contains(item->path.toUtf8());
}

void PVDirectorySelectorModel::setChecked(const QModelIndex& index, const QVariant& value) {
  if (!index.isValid()) return;
  QStandardItem* item = itemFromIndex(index);
  if (!item) return;
  const int current = stateOf(item);
  int wanted = value.toInt();
  if (wanted == current) return;
  if (wanted == Qt::PartiallyChecked)
    wanted = current == Qt::Unchecked ? Qt::Checked : Qt::Unchecked;
  if (wanted == current) return;
  setState(item, wanted, true, true);
  // The flag's value means nothing; flipping it fires flipFlopChanged once per change, however
  // many nodes setState touched.
  setFlipFlop(!_flipFlop);
}

// Sets one node, then its whole subtree with `down` and its ancestors with `up`. A parent is
// called with `down` false, since its new state would otherwise overwrite the siblings of the
// changed node.
void PVDirectorySelectorModel::setState(QStandardItem* item, int state, bool down, bool up) {
  item->setData(state, Qt::CheckStateRole);
  if (down) {
    for (int row = 0; row < item->rowCount(); ++row) setState(item->child(row), state, true, false);
  }
  if (!up) return;
  QStandardItem* parent = item->parent();  // null for a top-level node
  if (!parent) return;
  int combined = stateOf(parent->child(0));
  for (int row = 1; row < parent->rowCount(); ++row) {
    if (stateOf(parent->child(row)) != combined) {
      combined = Qt::PartiallyChecked;
      break;
    }
  }
  // With A/B and A/C both unchecked, A gets 1 rather than 0, so collectUnchecked reports those two
  // but not A.
  if (combined == Qt::Unchecked) combined = Qt::PartiallyChecked;
  setState(parent, combined, false, true);
}

void PVDirectorySelectorModel::beginBuild() {
  if (_resetOpen) return;
  _resetOpen = true;
  // Comes before the blocking because its signal must still reach the views.
  beginResetModel();
  blockSignals(true);
}

void PVDirectorySelectorModel::finishReset() {
  // Unblocked first, or the signal of endResetModel would be lost and views would never learn that
  // the reset is over.
  blockSignals(false);
  _resetOpen = false;
  endResetModel();
}

void PVDirectorySelectorModel::abandonBuild() {
  if (_resetOpen) finishReset();
}

void PVDirectorySelectorModel::buildTree(const QStringList& paths,
                                         const QStringList& uncheckedPaths,
                                         const QSet<QByteArray>& disabled) {
  beginBuild();
  clear();
  disabledPaths = disabled;
  std::vector<QStandardItem*> toUncheck;
  for (const QString& path : paths) {
    const bool unchecked = uncheckedPaths.contains(path);
    QStandardItem* current = invisibleRootItem();
    QString full;
    const QStringList parts = path.split(QLatin1Char('/'));
    // For "A/B" `full` is "A", then "A/B"; a missing parent is created on the way.
    for (int m = 0; m < parts.size(); ++m) {
      if (m > 0) full += QLatin1Char('/');
      full += parts.at(m);
      QStandardItem* found = nullptr;
      for (int row = 0; row < current->rowCount(); ++row) {
        auto* child = dynamic_cast<PVDirectorySelectorModelItem*>(current->child(row));
        if (child && child->path == full) {
          found = child;
          break;
        }
      }
      if (!found) {
        auto* node = new PVDirectorySelectorModelItem();
        node->setCheckable(true);
        node->setEditable(true);
        node->setData(Qt::Checked, Qt::CheckStateRole);
        node->setData(parts.at(m), kDirNameRole);
        node->path = full;
        current->setAutoTristate(false);
        current->appendRow(node);
        if (current != invisibleRootItem()) current->setAutoTristate(true);
        found = node;
        if (unchecked) toUncheck.push_back(node);
      } else if (unchecked && m == parts.size() - 1) {
        // The node of an excluded path shows unchecked also when an earlier, longer
        // path made it: shown checked, the next Apply would download it.
        toUncheck.push_back(found);
      }
      current = found;
    }
  }
  // Runs backwards because a parent is usually listed before its children. With A and A/B both
  // excluded, A/B goes first and turns A partial, then A is unchecked and stays so; forwards, A/B
  // would turn A partial again.
  for (auto it = toUncheck.rbegin(); it != toUncheck.rend(); ++it) {
    setState(*it, Qt::Unchecked, true, true);
  }
  finishReset();
}

QStringList PVDirectorySelectorModel::collectUnchecked() const {
  QStringList result;
  std::deque<QStandardItem*> work;
  for (int row = 0; row < invisibleRootItem()->rowCount(); ++row) {
    work.push_back(invisibleRootItem()->child(row));
  }
  while (!work.empty()) {
    QStandardItem* item = work.front();
    work.pop_front();
    for (int row = 0; row < item->rowCount(); ++row) work.push_back(item->child(row));
    const auto* node = dynamic_cast<const PVDirectorySelectorModelItem*>(item);
    // A partial node is left out, while an unchecked one is listed along with its unchecked
    // descendants.
    if (node && stateOf(item) == Qt::Unchecked) result << node->path;
  }
  result.sort(Qt::CaseInsensitive);
  return result;
}
