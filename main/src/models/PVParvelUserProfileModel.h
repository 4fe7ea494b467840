#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <string>

#include "models/PVParvelUserQuotaModel.h"
#include "modules/core/src/common/PVUserQuota.h"

namespace pv {

// What the windows show about the signed-in account: name, e-mail, avatar (empty or a
// "data:image/png;base64," URL), signed-in flag and the quota (a child model).
//
// load() queues requests on whichever account service the server module created (the
// websocket one for older servers, the HTTP one for newer). Their answers arrive on the
// services' worker threads at a relay that outlives the model; the relay hands each
// value to the GUI thread, where it is stored and its change signal emitted, so QML
// never reads a field while a worker writes it. An answer that arrives after the model
// was deleted is dropped.
//
// All public operations: GUI thread.
class PVParvelUserProfileModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString avatar READ avatar NOTIFY avatarChanged)
  Q_PROPERTY(pv::PVParvelUserQuotaModel* quota READ quota NOTIFY quotaChanged)
  Q_PROPERTY(bool isSignedIn READ isSignedIn WRITE setIsSignedIn NOTIFY isSignedInChanged)

 public:
  // What the account services call on their worker threads (see PVSyncParvelAPI).
  class Relay;

  explicit PVParvelUserProfileModel(QObject* parent = nullptr);
  ~PVParvelUserProfileModel() override;

  QString name() const { return _name; }
  QString email() const { return _email; }
  QString avatar() const { return _avatar; }
  QString accountName() const { return _accountName; }
  PVParvelUserQuotaModel* quota() const { return _quota; }
  bool isSignedIn() const { return _isSignedIn; }

  // Each writer stores and emits only when the value differs.
  void setName(const QString& value);
  void setEmail(const QString& value);
  void setIsSignedIn(bool value);

  // Signed in with an e-mail: loadAvatar, loadQuota, loadName. Otherwise clears the
  // avatar and sets the quota to used 0, available 0 (avatarChanged, usedChanged,
  // availableChanged).
  Q_INVOKABLE void load();
  Q_INVOKABLE void loadAvatar();
  Q_INVOKABLE void loadQuota();
  Q_INVOKABLE void loadName();

  // The GUI-thread side of the relay: store and signal.
  void applyAvatar(const QString& avatar);
  void applyAccountName(const QString& name);
  void applyQuota(const pv::api::PVUserQuota& quota);

 Q_SIGNALS:
  void nameChanged(QString value);
  void emailChanged(QString value);
  void avatarChanged(QString value);
  void accountNameChanged(QString value);
  void quotaChanged(pv::PVParvelUserQuotaModel* quota);
  void isSignedInChanged(bool value);

 private:
  QString _name;
  QString _email;
  QString _avatar;
  QString _accountName;
  PVParvelUserQuotaModel* _quota;  // Qt child
  bool _isSignedIn = false;
  Relay* _relay;  // kept by a process-wide list; outlives the model
};

}  // namespace pv
