#pragma once

// The C++ types of the QML module "Parvel.Models" 1.0, declared here (not in the classes)
// so that the models and windows stay free of QML registration: the build generates the
// module's type description from these declarations (qmllint checks the documents
// against it) and its registration function, which registerModuleTypes() calls.

#include <QtQml/qqmlregistration.h>
#include <QJSEngine>
#include <QObject>
#include <QQmlEngine>

#include "dialogs/PVUIDialog.h"
#include "hub/PVUIHelper.h"
#include "models/PVDataModelItem.h"
#include "models/PVDirectorySelectorModel.h"
#include "models/PVGenericListModel.h"
#include "models/PVListFilter.h"
#include "models/PVMenuItemModel.h"
#include "models/PVParvelUserProfileModel.h"
#include "models/PVParvelUserQuotaModel.h"
#include "models/PVSettingsViewModel.h"
#include "models/PVShareModelItem.h"
#include "models/PVSuggestionItem.h"
#include "models/PVUIMainWindowModel.h"
#include "models/PVUIMenuDataModel.h"
#include "models/PVUIWidgetDataModel.h"
#include "models/PVUIWidgetModel.h"
#include "share/PVShareDialogModel.h"
#include "ui/PVEnums.h"
#include "ui/PVUIStyle.h"
#include "wizard/PVUILoginViewModel.h"

namespace pv {
namespace ui {
namespace qml {

// The process-wide helper, the same object in every engine (never deleted by one).
struct PVUIHelperSingleton {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIHelper)
  QML_NAMED_ELEMENT(PVUIHelper)
  QML_SINGLETON

 public:
  static pv::ui::PVUIHelper* create(QQmlEngine*, QJSEngine*) {
    pv::ui::PVUIHelper* helper = pv::ui::PVUIHelper::instance();
    QJSEngine::setObjectOwnership(helper, QJSEngine::CppOwnership);
    return helper;
  }
};

struct PVEnumsType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVEnums)
  QML_NAMED_ELEMENT(PVEnums)
};

struct PVUIWidgetModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIWidgetModel)
  QML_NAMED_ELEMENT(PVUIWidgetModel)
};

struct PVUIWidgetDataModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIWidgetDataModel)
  QML_NAMED_ELEMENT(PVUIWidgetDataModel)
};

struct PVUIMenuDataModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIMenuDataModel)
  QML_NAMED_ELEMENT(PVUIMenuDataModel)
  QML_UNCREATABLE("made by the widget model")
};

struct PVMenuItemModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVMenuItemModel)
  QML_NAMED_ELEMENT(PVMenuItemModel)
};

struct PVParvelUserProfileModelType {
  Q_GADGET
  QML_FOREIGN(pv::PVParvelUserProfileModel)
  QML_NAMED_ELEMENT(PVParvelUserProfileModel)
};

struct PVParvelUserQuotaModelType {
  Q_GADGET
  QML_FOREIGN(pv::PVParvelUserQuotaModel)
  QML_NAMED_ELEMENT(PVParvelUserQuotaModel)
};

struct PVSettingsViewModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVSettingsViewModel)
  QML_NAMED_ELEMENT(PVSettingsViewModel)
};

struct PVUILoginViewModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUILoginViewModel)
  QML_NAMED_ELEMENT(PVUILoginViewModel)
  QML_UNCREATABLE("made by the sign-in wizard")
};

struct PVDirectorySelectorModelType {
  Q_GADGET
  QML_FOREIGN(PVDirectorySelectorModel)
  QML_NAMED_ELEMENT(PVDirectorySelectorModel)
};

struct PVDirectorySelectorModelItemType {
  Q_GADGET
  QML_FOREIGN(PVDirectorySelectorModelItem)
  QML_NAMED_ELEMENT(PVDirectorySelectorModelItem)
};

struct PVUIMainWindowModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIMainWindowModel)
  QML_NAMED_ELEMENT(PVUIMainWindowModel)
};

struct PVGenericListModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVGenericListModel)
  QML_NAMED_ELEMENT(PVGenericListModel)
};

struct PVShareModelItemType {
  Q_GADGET
  QML_FOREIGN(PVShareModelItem)
  QML_NAMED_ELEMENT(PVShareModelItem)
};

struct PVShareDialogModelType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVShareDialogModel)
  QML_NAMED_ELEMENT(PVShareDialogModel)
  QML_UNCREATABLE("made by the share controller")
};

struct PVListFilterType {
  Q_GADGET
  QML_FOREIGN(PVListFilter)
  QML_NAMED_ELEMENT(PVListFilter)
};

struct PVSuggestionItemType {
  Q_GADGET
  QML_FOREIGN(PVSuggestionItem)
  QML_NAMED_ELEMENT(PVSuggestionItem)
};

// The file item and the dialog runner are made in C++ (QML makes them under their own
// module names, "DataModelItem" and "Parvel.Enums", see registerItemTypes and
// registerHubTypes); here the documents read their enumerations.
struct PVDataModelItemType {
  Q_GADGET
  QML_FOREIGN(PVDataModelItem)
  QML_NAMED_ELEMENT(PVDataModelItem)
  QML_UNCREATABLE("made from a file record")
};

struct PVUIDialogType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIDialog)
  QML_NAMED_ELEMENT(PVUIDialog)
  QML_UNCREATABLE("runs from C++")
};

struct PVUIStyleType {
  Q_GADGET
  QML_FOREIGN(pv::ui::PVUIStyle)
  QML_ANONYMOUS
};

}  // namespace qml
}  // namespace ui
}  // namespace pv
