/*
 * Both constructor and setQuota replace the whole quota before either signal goes out, so no slot
 * sees a half-updated pair.
 */
#include "models/PVParvelUserQuotaModel.h"

namespace pv {

PVParvelUserQuotaModel::PVParvelUserQuotaModel(const PVParvelUserQuotaModel& other)
    : QObject(nullptr), _quota(other._quota) {
  Q_EMIT usedChanged();
  Q_EMIT availableChanged();
}

void PVParvelUserQuotaModel::setQuota(const pv::api::PVUserQuota& quota) {
  _quota = quota;
  Q_EMIT usedChanged();
  Q_EMIT availableChanged();
}

}  // namespace pv
