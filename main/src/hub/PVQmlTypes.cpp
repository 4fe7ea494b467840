/*
 * Registers the program's types with Qt's meta-type system and with QML, and builds the resource
 * paths that code and documents rely on. prepareEngine() leads to registerAllTypes(), which runs
 * the meta-type, hub and item registrations in turn. The last two both need the generated module,
 * whose registration is guarded so that it runs once however often they are called. Registration
 * has to come before a document that imports the types is loaded.
 */
#include "hub/PVQmlTypes.h"

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <string>

#include "dialogs/PVUIDialog.h"
#include "hub/PVUIHelper.h"
#include "models/PVDataModelItem.h"
#include "models/PVGenericListModel.h"
#include "models/PVListFilter.h"
#include "models/PVParvelUserProfileModel.h"
#include "models/PVParvelUserQuotaModel.h"
#include "models/PVSuggestionItem.h"
#include "ui/PVEnums.h"
#include "ui/PVUIStyle.h"

// Generated from the declarations in app/PVQmlModuleTypes.h.
void qml_register_types_Parvel_Models();

namespace pv {
namespace ui {

// The result is a resource file path starting with ":/", as QFile and QIcon take it, and not a
// "qrc:" URL. trayIconPath("TrayPause") gives ":/qml/images/icons/linux/universal/TrayPause.ico".
QString trayIconPath(const char* name, const QString& folder) {
  return QStringLiteral(":/qml/images/icons/") + folder + QLatin1Char('/') +
         QString::fromLatin1(name) + QStringLiteral(".ico");
}

// Returns a reference to a function static, so callers may hold on to it. The path ends in a
// slash; a relative name can be appended directly.
const QString& defaultSyncFolder() {
  static const QString folder = QDir::homePath() + QStringLiteral("/Parvel/");
  return folder;
}

// The text is the name by which Qt finds a type in string-based connections and in
// QMetaType::fromName(), so it has to match the spelling used there, namespace and alias included.
void registerMetaTypes() {
  qRegisterMetaType<std::string>("std::string");
  qRegisterMetaType<PVSSLCertificate>("PVSSLCertificate");
  qRegisterMetaType<PVSSLCertificate::PVSSLCertificateFailure>(
      "PVSSLCertificate::PVSSLCertificateFailure");
  qRegisterMetaType<PVDataModelItemPtr>("pv::ui::PVDataModelItemPtr");
  qRegisterMetaType<pv::ui::PVGenericListModel*>("pv::ui::PVGenericListModel*");
  qRegisterMetaType<PVListFilter*>("PVListFilter*");
  qRegisterMetaType<pv::ui::PVUIStyle*>("pv::ui::PVUIStyle*");
  qRegisterMetaType<pv::PVParvelUserProfileModel*>("pv::PVParvelUserProfileModel*");
  qRegisterMetaType<pv::PVParvelUserQuotaModel*>("pv::PVParvelUserQuotaModel*");
}

void registerModuleTypes() {
  // The generated function is called for its effect; the comma operator supplies `true` as the
  // value to store. A function static is initialised once, so later calls skip the registration.
  static const bool registered = (qml_register_types_Parvel_Models(), true);
  (void)registered;
}

void registerHubTypes() {
  registerModuleTypes();
  qmlRegisterType<PVEnums>("Parvel.Enums", 1, 0, "PVEnums");
  // qmlRegisterType() needs a type that can be constructed without arguments. PVUIDialog meets
  // this with its parent-only constructor, which creates no window.
  qmlRegisterType<PVUIDialog>("Parvel.Enums", 1, 0, "PVUIDialog");
}

void registerItemTypes() {
  registerModuleTypes();
  // Here the module and the type share one name, so a document imports DataModelItem 1.0 and then
  // uses DataModelItem.
  qmlRegisterType<PVDataModelItem>("DataModelItem", 1, 0, "DataModelItem");
}

void registerAllTypes() {
  registerMetaTypes();
  registerHubTypes();
  registerItemTypes();
}

// The engine is not used, because QML type registration holds for the whole process and not for
// one engine.
void prepareEngine(QQmlEngine&) {
  // The documents import what they use (the helper is the module's singleton "PVUIHelper").
  registerAllTypes();
}

QStringList builtResourcePaths() {
  QStringList paths;
  for (const char* document :
       {"DialogInfo.qml", "CertificateValidationDialog.qml", "PasswordDialog.qml", "MainWindow.qml",
        "ShareDialog.qml", "PermissionBox.qml"}) {
    paths << QStringLiteral(":/qml/") + QString::fromLatin1(document);
  }
  for (const char* component :
       {"qmldir", "PVDialog.qml", "CustomWindow.qml", "Fonts.qml", "Styles.qml", "Utils.qml",
        "PrimaryButton.qml", "SecondaryButton.qml"}) {
    paths << QStringLiteral(":/qml/components/") + QString::fromLatin1(component);
  }
  // PVFileTypeDirectory is the last type covered, itself included; an enumerator placed after it
  // would be missing from the list.
  for (int type = 0; type <= PVDataModelItem::PVFileTypeDirectory; ++type) {
    // Removing three characters keeps the colon: "qrc:/a.svg" becomes ":/a.svg", the same form as
    // the other entries.
    paths << PVDataModelItem::fileTypeIconUrl(type).toString().mid(3);  // "qrc" dropped
  }
  // Four folders with five icons each give 20 paths, so an icon added to one platform's folder is
  // expected in all four.
  for (const char* folder : {"win/universal", "linux/universal", "mac/dark", "mac/light"}) {
    for (const char* icon : {kTrayIcon, kTrayIconOff, kTrayPause, kTraySyncing, kTrayError}) {
      paths << trayIconPath(icon, QString::fromLatin1(folder));
    }
  }
  for (const char* font : {"Roboto-Regular.ttf", "Roboto-Medium.ttf", "Roboto-Bold.ttf"}) {
    paths << QStringLiteral(":/qml/fonts/") + QString::fromLatin1(font);
  }
  paths << QStringLiteral(":/qml/images/Icon.ico") << QStringLiteral(":/qml/images/logo_error.svg")
        << QStringLiteral(":/qml/images/window/background_share.svg");
  // These folder names carry their own slash, unlike the tray folders above, where trayIconPath()
  // adds it.
  for (const char* style : {"win/", "mac/", "unity/"}) {
    for (const char* button : {"close", "minimize", "maximize"}) {
      paths << QStringLiteral(":/qml/images/window/") + QString::fromLatin1(style) +
                   QString::fromLatin1(button) + QStringLiteral(".svg");
    }
  }
  return paths;
}

}  // namespace ui
}  // namespace pv
