#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>
#include <mutex>
#include <vector>

#include "models/PVDataModelItem.h"

namespace pv {
struct PVFile;

namespace ui {

// The tray widget's recent files, newest first: one shared file item per row. Item
// reports move or insert rows at the top and keep at most kMaxReported rows unless the
// widget paged further (appendFiles).
//
// Rows are the reported items themselves (the holder is copied), so a later progress
// report of the same item changes the listed row through setItemProgress. Rows are
// identified by filePath, compared exactly (letter case matters).
//
// GUI thread only. The mutex is held only while appendFiles appends.
class PVUIWidgetDataModel : public QAbstractListModel {
  Q_OBJECT
  Q_PROPERTY(int count READ count NOTIFY countChanged)
  Q_PROPERTY(QString filterText READ filterText WRITE setFilterText NOTIFY filterTextChanged)

 public:
  using model_type_managed = PVDataModelItemPtr;
  static constexpr int kMaxReported = 15;

  enum Roles {
    FilenameRole = Qt::UserRole,  // 256
    FileTypeUrlRole,
    ModifiedBeforeRole,
    SyncPercentRole,
    ParentRole,
    SystemIconUrlRole,
  };

  explicit PVUIWidgetDataModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  // The role table's value; invalid for an invalid index, a row out of range or an
  // unknown role.
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override { return _roles; }

  int count() const { return int(_rows.size()); }
  QString filterText() const { return _filterText; }
  void setFilterText(const QString& text);

  // Replaces every row with items made from `files` (owned, synced, complete); the
  // list is emptied afterwards.
  void setFiles(std::vector<pv::PVFile>& files);
  // Appends items made from `files` (the next page); nothing for an empty list.
  void appendFiles(const std::vector<pv::PVFile>& files);
  // Moves a listed item to row 0, or inserts a new one there (dropping the last row
  // when kMaxReported rows or more are listed).
  void upsertItem(const model_type_managed& item);
  void removeItem(const model_type_managed& item);
  // Sets the listed row's own item's progress and announces the syncPercent role.
  void setItemProgress(const model_type_managed& item, double percent);
  // Announces the modifiedBefore role of every row, so the relative times are re-read.
  void refreshModifiedBefore();
  void clearFiles();
  // The first row whose item has the same filePath; -1 when none.
  int indexOf(const model_type_managed& item) const;
  model_type_managed itemAt(int row) const;

  // The row texts of an item, as the roles give them: "A\B\c.txt" is "c.txt" in
  // "A/B", the folder "A\B\" is "B" in "A/B", and "c.txt" is "c.txt" in "" (the top).
  static QString filenameOf(const PVDataModelItem& item);
  static QString parentOf(const PVDataModelItem& item);

 Q_SIGNALS:
  void countChanged(int count);
  void filterTextChanged();

 private:
  static model_type_managed makeItem(const pv::PVFile& file);

  std::mutex _mutex;
  QHash<int, QByteArray> _roles;
  QList<model_type_managed> _rows;
  QString _filterText;
};

}  // namespace ui
}  // namespace pv
