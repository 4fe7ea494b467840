#pragma once

#include <QMetaType>
#include <QString>
#include <QStringList>

#include "webdav/ssl/PVSSLCertificate.h"

class QQmlEngine;

Q_DECLARE_METATYPE(PVSSLCertificate)
Q_DECLARE_METATYPE(PVSSLCertificate::PVSSLCertificateFailure)

namespace pv {
namespace ui {

// What the program makes known to QML and to Qt's meta-type system before a document
// loads, and the constants several windows share. GUI thread; registering twice is
// harmless (windows register what their documents use, some types several times).

// Tray icon names; each names "<name>.ico" in the icon folders of the resources.
inline constexpr const char* kTrayIcon = "TrayIcon";        // synced or idle
inline constexpr const char* kTrayIconOff = "TrayIconOff";  // offline, signed out
inline constexpr const char* kTrayPause = "TrayPause";      // paused
inline constexpr const char* kTraySyncing = "TraySyncing";  // starting, pausing, syncing
inline constexpr const char* kTrayError = "TrayError";      // no state uses it
// ":/qml/images/icons/<platform>/<variant>/<name>.ico"; this desktop's folder is
// "linux/universal".
QString trayIconPath(const char* name, const QString& folder = QStringLiteral("linux/universal"));

// The home folder joined with "Parvel/", fixed at its first use.
const QString& defaultSyncFolder();

// The meta-types queued signals and QML properties need: std::string, the item holder,
// the certificate types, the pointer types of QML properties.
void registerMetaTypes();
// The QML module "Parvel.Models" 1.0 (its types are declared in app/PVQmlModuleTypes.h:
// the view and item models, PVEnums, and the helper as the singleton "PVUIHelper"), and
// beside it PVEnums and PVUIDialog under "Parvel.Enums" 1.0.
void registerHubTypes();
// The module, and the file item as "DataModelItem" 1.0 DataModelItem.
void registerItemTypes();
// Every registration above (what the QML tests load).
void registerAllTypes();
// Gives an engine what every document expects: the program's types (registerAllTypes).
void prepareEngine(QQmlEngine& engine);

// Every resource path the code builds: window documents, type icons, tray icons, fonts,
// the window artwork the dialogs use.
QStringList builtResourcePaths();

}  // namespace ui
}  // namespace pv
