#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace pv {
class PVSettings;
namespace ui {

// The QML-facing copy of the user's settings: the wizard, the preferences and the
// main window each hold their own. The owner loads it from a settings record and
// stores it back; the QML pages bind to its properties. Setters assign and emit their
// change signal only when the value differs.
//
// GUI thread object. The sign-in start job reads syncMode and the pending excluded
// folders from a pool thread after the user has finished editing.
class PVSettingsViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool liceseAgree READ liceseAgree WRITE setLiceseAgree NOTIFY licenseAgreeChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
  Q_PROPERTY(QString syncPath READ syncPath WRITE setSyncPath NOTIFY syncPathChanged)
  Q_PROPERTY(bool finderIntegrationEnabled READ finderIntegrationEnabled WRITE
                 setFinderIntegrationEnabled NOTIFY finderIntegrationChanged)
  Q_PROPERTY(bool notificationsEnabled READ notificationsEnabled WRITE setNotificationsEnabled
                 NOTIFY notificationsEnabledChanged)
  Q_PROPERTY(
      bool startupEnabled READ startupEnabled WRITE setStartupEnabled NOTIFY startupEnabledChanged)
  Q_PROPERTY(bool conflictResolveEnabled READ conflictResolveEnabled WRITE setConflictResolveEnabled
                 NOTIFY conflictResolveEnabledChanged)
  Q_PROPERTY(PVSyncMode syncMode READ syncMode WRITE setSyncMode NOTIFY syncModeChanged)
  Q_PROPERTY(bool syncModeDirty READ syncModeDirty NOTIFY syncModeDirtyChanged)
  Q_PROPERTY(QStringList languages READ languages NOTIFY languagesChanged)
  Q_PROPERTY(int selectedLanguage READ selectedLanguage WRITE setSelectedLanguage NOTIFY
                 selectedLanguageChanged)
  Q_PROPERTY(QString selectedLanguageCode READ selectedLanguageCode NOTIFY selectedLanguageChanged)

 public:
  enum PVSyncMode { PVSyncModeOwner = 0, PVSyncModeAll = 1, PVSyncModeCustom = 2 };
  Q_ENUM(PVSyncMode)

  explicit PVSettingsViewModel(QObject* parent = nullptr);
  ~PVSettingsViewModel() override;

  // Copies the record in, emitting each changed member's signal.
  void loadSettings(const PVSettings& settings);
  // Writes the view model into the record (not the sync mode). The server address is
  // normalised: "https" when it has no scheme, a bare host moved from the path to the
  // host. Throws ov::OVSyntaxException for an address the URI parser refuses, and
  // ov::OVPlatformSpecificException when the password cannot be protected.
  void storeSettings(PVSettings& settings) const;
  // The password protected for storage and for the account requests (Base64); throws
  // ov::OVPlatformSpecificException when protecting fails.
  QString encryptedPassword() const;

  // The translation files' codes and the matching readable language names, from
  // "translations/*_*.qm" under `translationsFolder()` (the program's resource folder
  // unless set), in the folder's order.
  QStringList languageCodes() const;
  QStringList languageNames() const;
  static QString translationsFolder();
  static void setTranslationsFolder(const QString& folder);

  bool liceseAgree() const { return _liceseAgree; }
  QString email() const { return _email; }
  QString password() const { return _password; }
  QString server() const { return _server; }
  QString syncPath() const { return _syncPath; }
  bool finderIntegrationEnabled() const { return _finderIntegrationEnabled; }
  bool notificationsEnabled() const { return _notificationsEnabled; }
  bool startupEnabled() const { return _startupEnabled; }
  bool conflictResolveEnabled() const { return _conflictResolveEnabled; }
  PVSyncMode syncMode() const { return static_cast<PVSyncMode>(_syncMode); }
  bool syncModeDirty() const { return _syncModeDirty; }
  QStringList languages() const { return languageNames(); }
  int selectedLanguage() const { return _selectedLanguage; }
  QString selectedLanguageCode() const;
  QStringList pendingExcludedDirectories() const { return _pendingExcludedDirectories; }

  void setLiceseAgree(bool value);
  void setEmail(const QString& value);
  void setPassword(const QString& value);
  void setServer(const QString& value);
  void setSyncPath(const QString& value);
  void setFinderIntegrationEnabled(bool value);
  void setNotificationsEnabled(bool value);
  void setStartupEnabled(bool value);
  void setConflictResolveEnabled(bool value);
  void setSyncMode(PVSyncMode value);
  void setSelectedLanguage(int value);
  void setPendingExcludedDirectories(const QStringList& directories);

  // The folder chooser for the sync folder (a new "Parvel" folder inside the chosen one).
  Q_INVOKABLE void openDirectorySelectDialog();

 public Q_SLOTS:
  void onDirectorySelect();

 Q_SIGNALS:
  void licenseAgreeChanged(bool value);
  void emailChanged(QString email);
  void passwordChanged(QString email);
  void serverChanged(QString server);
  void syncPathChanged(QString syncPath);
  void notificationsEnabledChanged(bool value);
  void finderIntegrationChanged(bool value);
  void startupEnabledChanged(bool value);
  void conflictResolveEnabledChanged(bool value);
  void syncModeChanged(PVSyncMode value);
  void syncModeDirtyChanged(bool value);
  void drivesChanged();
  void languagesChanged();
  void selectedLanguageChanged(int language);
  void directorySelectorModelChanged();

 private:
  void updateSyncModeDirty();

  bool _liceseAgree = false;
  bool _notificationsEnabled = false;
  bool _finderIntegrationEnabled = true;
  bool _startupEnabled = false;
  bool _conflictResolveEnabled = true;
  QString _email;
  QString _password;
  QString _server;
  QString _syncPath;
  int _syncMode = 0;
  int _committedSyncMode = 0;
  bool _syncModeDirty = false;
  int _selectedLanguage = 0;
  QStringList _committedExcludedDirectories;
  QStringList _pendingExcludedDirectories;
};

}  // namespace ui
}  // namespace pv
