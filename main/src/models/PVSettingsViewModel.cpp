/*
 * Copies the user's settings between a PVSettings record and the values the QML pages edit.
 * loadSettings feeds the flags, account data and sync path through the setters, whose signals
 * update the bindings; storeSettings writes them back and tidies the server address. The language
 * is held as an index into a list rebuilt from the translation files at each call, so the
 * translations folder has to be set before loadSettings looks a code up. Loading makes the
 * record's sync mode both the edited and the committed one, while storeSettings leaves it out.
 */
#include "models/PVSettingsViewModel.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include "modules/core/src/PVSettings.h"
#include "runtime/crypto/OVProtectedString.h"
#include "runtime/fs/OVPath.h"
#include "runtime/utils/OVURI.h"
#include "ui/PVTranslations.h"

namespace pv {
namespace ui {

namespace {

// The code of a translation file: its name without the extension and without
// everything up to the first "_"; mapped to the language code, empty when skipped.
QString codeOf(const QString& fileName) {
  // For "parvel_pt_BR.qm" the last "." cuts the name to "parvel_pt_BR", then the first "_" leaves
  // "pt_BR", so a region suffix survives.
  QString code = fileName.left(fileName.lastIndexOf(QLatin1Char('.')));
  code = code.mid(code.indexOf(QLatin1Char('_')) + 1);
  if (code == QLatin1String("dk")) return QStringLiteral("da");
  if (code == QLatin1String("jp")) return QStringLiteral("ja");
  if (code == QLatin1String("kr")) return QStringLiteral("ko");
  // Korean comes from the "kr" file; a file already named "ko" gets an empty code, which
  // languageCodes drops.
  if (code == QLatin1String("ko")) return QString();
  if (code == QLatin1String("cn")) return QStringLiteral("zh");
  return code;
}

QStringList translationFiles() {
  const QString folder = PVSettingsViewModel::translationsFolder();
  // QDir takes an empty name as the current directory, so without this check unrelated files there
  // could be listed.
  if (folder.isEmpty()) return QStringList();
  return QDir(folder).entryList(QStringList{QStringLiteral("*_*.qm")});
}

template <typename T, typename Signal>
void assign(PVSettingsViewModel* self, T& member, const T& value, Signal signal) {
  // Stopping at an equal value keeps a binding that writes back what it was just told from
  // looping. The member is set before the signal, so a slot calling the getter reads the new
  // value.
  if (member == value) return;
  member = value;
  Q_EMIT(self->*signal)(value);
}

bool flag(const PVSettings& settings, const char* key) {
  // A missing key or one of another type reads as true.
  return settings.getFlag("Common", key);
}

}  // namespace

PVSettingsViewModel::PVSettingsViewModel(QObject* parent) : QObject(parent) {}

QString PVSettingsViewModel::translationsFolder() { return PVTranslations::programFolder(); }

void PVSettingsViewModel::setTranslationsFolder(const QString& folder) {
  PVTranslations::setProgramFolder(folder);
}

QStringList PVSettingsViewModel::languageCodes() const {
  QStringList codes;
  for (const QString& file : translationFiles()) {
    const QString code = codeOf(file);
    // Files ending in "_dk" and "_da" both map to "da"; keeping one of them gives each language a
    // single index.
    if (!code.isEmpty() && !codes.contains(code)) codes << code;
  }
  // The texts are written in English: it is there without a file of its own.
  if (!codes.contains(QLatin1String("en"))) codes.prepend(QStringLiteral("en"));
  return codes;
}

QStringList PVSettingsViewModel::languageNames() const {
  // These split run-together names: "NorwegianBokmal" becomes "Norwegian Bokmal". A name that
  // already has the space gets a second one from the first pattern, and the last pattern reduces
  // it to one again.
  static const QRegularExpression words(QStringLiteral("(.)([A-Z][a-z]+)"));
  static const QRegularExpression camel(QStringLiteral("([a-z0-9])([A-Z])"));
  static const QRegularExpression spaces(QStringLiteral("[ ]{2,}"));
  QStringList names;
  // One name is added per code in the same order, so an index picked in the names list is valid
  // for languageCodes too.
  for (const QString& code : languageCodes()) {
    QString name = QLocale::languageToString(QLocale(code).language());
    name.replace(words, QStringLiteral("\\1 \\2"));
    name.replace(camel, QStringLiteral("\\1 \\2"));
    name.replace(spaces, QStringLiteral(" "));
    names << name;
  }
  return names;
}

QString PVSettingsViewModel::selectedLanguageCode() const {
  const QStringList codes = languageCodes();
  // The setter takes any index and the folder's content can change between calls, so the range is
  // checked here and English is the fallback.
  return _selectedLanguage >= 0 && _selectedLanguage < codes.size() ? codes.at(_selectedLanguage)
                                                                    : QStringLiteral("en");
}

void PVSettingsViewModel::loadSettings(const PVSettings& settings) {
  setNotificationsEnabled(flag(settings, "notifications"));
  setFinderIntegrationEnabled(flag(settings, "finderIntegration"));
  setStartupEnabled(flag(settings, "startup"));
  setConflictResolveEnabled(flag(settings, "serverwins"));
  setEmail(QString::fromStdString(settings.userName()));
  setPassword(QString::fromStdString(settings.userPass()));
  setServer(QString::fromStdString(settings.server()));
  setSyncPath(QString::fromStdString(settings.syncPath()));
  // A code without a translation file gives -1 and the selection stays as it was.
  const int language = languageCodes().lastIndexOf(QString::fromStdString(settings.language()));
  if (language >= 0) _selectedLanguage = language;
  int mode = 0;
  try {
    const auto& section = settings.getSection("Parvel");
    auto it = section.find("syncMode");
    // A missing key, or a value that get cannot give as int32_t, leaves the mode at 0.
    if (it != section.end() && it->second.get<int32_t>()) mode = *it->second.get<int32_t>();
  } catch (const std::exception&) {
    // No "Parvel" section: the owner's mode.
  }
  // Edited and committed mode are equal after loading, so syncModeDirty then depends on the folder
  // lists alone.
  _committedSyncMode = mode;
  if (_syncMode != mode) {
    _syncMode = mode;
    Q_EMIT syncModeChanged(syncMode());
  }
  updateSyncModeDirty();
}

void PVSettingsViewModel::storeSettings(PVSettings& settings) const {
  settings.setFlag("Common", "notifications", _notificationsEnabled);
  settings.setFlag("Common", "finderIntegration", _finderIntegrationEnabled);
  settings.setFlag("Common", "startup", _startupEnabled);
  settings.setFlag("Common", "serverwins", _conflictResolveEnabled);
  settings.setUserName(_email.toStdString());
  settings.setUserPass(_password.toStdString());
  ov::OVURI uri;
  if (!_server.isEmpty()) {
    // When the parser throws, the flags, user name and password have already been written to the
    // record.
    uri = ov::OVURI(_server.trimmed().toStdString());
    if (uri.getScheme().empty()) uri.setScheme("https");
    // Text such as "server/" has no scheme and can parse as a path alone. The trailing "/" is
    // dropped, "server" becomes the host and the path is emptied.
    if (uri.getHost().empty() && !uri.getPath().empty()) {
      std::string host = uri.getPath();
      while (!host.empty() && host.back() == '/') host.pop_back();
      uri.setHost(host);
      uri.setPath(std::string());
    }
  }
  settings.setServer(uri.toString());
  settings.setSyncPath(_syncPath.toStdString());
  settings.setLanguage(selectedLanguageCode().toStdString());
}

QString PVSettingsViewModel::encryptedPassword() const {
  return QString::fromStdString(
      ov::crypto::encryptString(_password.toStdString(), "Turnips Velocities"));
}

void PVSettingsViewModel::setLiceseAgree(bool value) {
  assign(this, _liceseAgree, value, &PVSettingsViewModel::licenseAgreeChanged);
}
void PVSettingsViewModel::setEmail(const QString& value) {
  assign(this, _email, value, &PVSettingsViewModel::emailChanged);
}
void PVSettingsViewModel::setPassword(const QString& value) {
  assign(this, _password, value, &PVSettingsViewModel::passwordChanged);
}
void PVSettingsViewModel::setServer(const QString& value) {
  assign(this, _server, value, &PVSettingsViewModel::serverChanged);
}
void PVSettingsViewModel::setSyncPath(const QString& value) {
  assign(this, _syncPath, value, &PVSettingsViewModel::syncPathChanged);
}
void PVSettingsViewModel::setFinderIntegrationEnabled(bool value) {
  assign(this, _finderIntegrationEnabled, value, &PVSettingsViewModel::finderIntegrationChanged);
}
void PVSettingsViewModel::setNotificationsEnabled(bool value) {
  assign(this, _notificationsEnabled, value, &PVSettingsViewModel::notificationsEnabledChanged);
}
void PVSettingsViewModel::setStartupEnabled(bool value) {
  assign(this, _startupEnabled, value, &PVSettingsViewModel::startupEnabledChanged);
}
void PVSettingsViewModel::setConflictResolveEnabled(bool value) {
  assign(this, _conflictResolveEnabled, value, &PVSettingsViewModel::conflictResolveEnabledChanged);
}
// Does not go through assign because the member is an int and the dirty state has to follow. That
// update runs even for an unchanged mode, so it also picks up a pending list replaced by
// setPendingExcludedDirectories.
void PVSettingsViewModel::setSyncMode(PVSyncMode value) {
  if (_syncMode != value) {
    _syncMode = value;
    Q_EMIT syncModeChanged(value);
  }
  updateSyncModeDirty();
}
void PVSettingsViewModel::setSelectedLanguage(int value) {
  assign(this, _selectedLanguage, value, &PVSettingsViewModel::selectedLanguageChanged);
}

}  // namespace ui
}  // namespace pv
