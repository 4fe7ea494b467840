#pragma once

#include <QMetaType>

#include "modules/core/src/common/PVRecordPath.h"

// An item of the sync folder travels through queued signals and QVariants by its record
// path (the item actions' requests, the hub's and the tray's share requests).
Q_DECLARE_METATYPE(pv::PVRecordPath)
