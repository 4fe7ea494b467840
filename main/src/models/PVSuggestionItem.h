#pragma once

#include <QObject>
#include <QString>

// One user the share dialog can suggest: e-mail address, display name, and the text the
// filter searches ("<first> <second>"). GUI thread.
class PVSuggestionItem : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString first READ first WRITE setFirst)
  Q_PROPERTY(QString second READ second WRITE setSecond)
  Q_PROPERTY(QString filterString READ filterString WRITE setFilterString)

 public:
  explicit PVSuggestionItem(QObject* parent = nullptr) : QObject(parent) {}

  QString first() const { return _first; }
  QString second() const { return _second; }
  QString filterString() const { return _filterString; }
  // Each writer stores only a value that differs (there is no notify signal).
  void setFirst(const QString& value) {
    if (_first != value) _first = value;
  }
  void setSecond(const QString& value) {
    if (_second != value) _second = value;
  }
  void setFilterString(const QString& value) {
    if (_filterString != value) _filterString = value;
  }

 private:
  QString _first;
  QString _second;
  QString _filterString;
};
