#pragma once

#include <QObject>

#include "modules/core/src/common/PVUserQuota.h"

namespace pv {

// The account's storage quota for QML: bytes used and the quota limit (`available`;
// 0 means no limit), -1 each until a value arrives. GUI thread only; values from the
// account services reach it through PVParvelUserProfileModel, already on that thread.
class PVParvelUserQuotaModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(qlonglong used READ used NOTIFY usedChanged)
  Q_PROPERTY(qlonglong available READ available NOTIFY availableChanged)

 public:
  explicit PVParvelUserQuotaModel(QObject* parent = nullptr) : QObject(parent) {}
  // A parentless copy with the same values; emits usedChanged and availableChanged.
  PVParvelUserQuotaModel(const PVParvelUserQuotaModel& other);

  qlonglong used() const { return _quota.usedSize(); }
  qlonglong available() const { return _quota.availableSize(); }

  // Stores the value, then emits usedChanged and availableChanged.
  void setQuota(const pv::api::PVUserQuota& quota);

 Q_SIGNALS:
  void usedChanged();
  void availableChanged();

 private:
  pv::api::PVUserQuota _quota;
};

}  // namespace pv
