#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <vector>

#include "runtime/base/OVAutoPtr.h"
#include "runtime/fs/OVPath.h"

class QQmlApplicationEngine;
class PVDirectorySelectorModel;

namespace pv {
class PVSettings;
class PVRuntimeInstance;
namespace ui {

struct PVSettingsHooks;
struct PVDirectoryListing;

// The QML-facing copy of the user's settings: the wizard, the preferences and the
// main window each hold their own. The owner loads it from a settings record and
// stores it back; the QML pages bind to its properties. Setters assign and emit their
// change signal only when the value differs.
//
// GUI thread object. The sign-in start job and the apply job read syncMode and the
// pending excluded folders from a pool thread after the user has finished editing.
//
// Sync folder and sync mode: `syncMode` and the pending excluded folders are what the
// user edits, the committed ones what is in effect; syncModeDirty tells them apart. The
// folder tree comes from the server module's listing, which runs on Qt's thread pool;
// the tree itself is built on the GUI thread, inside one model reset that is always
// ended (a failed listing ends it with the rows unchanged).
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
  Q_PROPERTY(QObject* directorySelectorModel READ directorySelectorModelObject NOTIFY
                 directorySelectorModelChanged)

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

  // The translation files' codes and the matching readable language names, from the
  // "*_*.qm" files in `translationsFolder()` (PVTranslations::programFolder), in the
  // folder's order, each code once; English, the language of the texts themselves, is
  // always listed (first, when no file of its own is there).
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
  QStringList committedExcludedDirectories() const { return _committedExcludedDirectories; }
  PVSyncMode committedSyncMode() const { return static_cast<PVSyncMode>(_committedSyncMode); }
  bool directoryListLoading() const { return _directoryListLoading; }
  PVDirectorySelectorModel* directorySelectorModel() const { return _directorySelectorModel; }
  QObject* directorySelectorModelObject() const;

  // Where the runtime comes from: the one a test sets, else the hooks'. Throws
  // ov::OVException "Getting uninitilized runtime from AppDelegate!" without one.
  using RuntimeProvider = std::function<ov::OVAutoPtr<PVRuntimeInstance>()>;
  static void setRuntimeProvider(RuntimeProvider provider);
  static ov::OVAutoPtr<PVRuntimeInstance> runtime();
  // What the application object installs: its runtime, and the bodies of the questions,
  // the dialog window, the moves and the jobs below (models/PVSettingsHooks.h). A hook
  // left empty is logged when needed, and its step does nothing.
  static void setHooks(PVSettingsHooks hooks);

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
  // Replaces the pending list (paths relative to the sync folder, with or without a
  // trailing "/"); syncModeDirty is not updated.
  void setPendingExcludedDirectories(const QStringList& directories);
  void setPendingExcludedDirectories(const std::vector<ov::fs::OVPath>& directories);
  // The folders excluded now, as both the committed and the pending list (what the
  // preferences load from the runtime's folder rules); updates syncModeDirty.
  void setExcludedDirectories(const QStringList& directories);

  // The selective-sync tree in its own dialog window (the wizard's "Choose folders").
  // Without internet connection only an information dialog shows.
  Q_INVOKABLE void openDirectorySelectDialog();
  // The selective-sync tree for the preferences window: creates the model and lists the
  // server's folders into it. Without internet connection only an information dialog.
  Q_INVOKABLE void initDirectorySelectorModel();
  // Saves the sync mode and the pending folders, makes them the committed state at once,
  // and on the pool pauses the runtime, rewrites the ignore rules, starts it again and
  // applies the desktop settings. Nothing when syncModeDirty is false.
  Q_INVOKABLE void applySyncMode();
  Q_INVOKABLE void revertSyncMode();

  // Rewrites the runtime's ignore rules for the sync mode and the pending folders (any
  // thread; the caller has paused the runtime). Throws ov::OVException without a
  // runtime, ov::OVNullPointerException without a context or ignore-rule database.
  void applyIgnoreListForSyncMode();
  void updateSyncModeDirty();

 public Q_SLOTS:
  // Lets the user choose where the "Parvel" folder goes; true when syncPath changed. With
  // `rename`, an existing "Parvel" folder there may be moved aside to "Parvel (Old)".
  bool onDirectorySelect(bool rename);
  bool onDirectorySelect() { return onDirectorySelect(true); }
  // Moves the sync folder through the runtime to a newly chosen place. When the move
  // fails the user is told and syncPath goes back to the folder in use.
  void onDirectoryMove();
  void onDialogClosed();
  void onDialogSubmitted();

 Q_SIGNALS:
  // The preferences window that shows this model is closing (it passes its signal on).
  void windowClosing();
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
  bool ensureDirectorySelectorModel();
  bool internetOrTell();
  void startListingJob();
  void onDirectoriesListed(const PVDirectoryListing& listing);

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
  std::atomic<bool> _directoryListLoading{false};
  QQmlApplicationEngine* _directoryDialogEngine = nullptr;      // Qt child, made on first use
  PVDirectorySelectorModel* _directorySelectorModel = nullptr;  // deleted by the destructor
};

}  // namespace ui
}  // namespace pv
