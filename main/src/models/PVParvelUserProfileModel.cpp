#include "models/PVParvelUserProfileModel.h"

#include <QMetaObject>
#include <QMetaType>
#include <mutex>
#include <vector>

#include "modules/core/src/PVContextInstance.h"  // PVSyncParvel.h needs it first
#include "modules/core/src/modules/parvel/PVSyncParvel.h"
#include "modules/core/src/modules/parvel/PVSyncParvelAPI.h"
#include "modules/core/src/modules/parvel/PVSyncParvelWSAPI.h"
#include "runtime/base/OVException.h"
#include "runtime/base/OVLog.h"
#include "runtime/base/OVLogIgnored.h"

namespace pv {

// The receiver the account services hold by raw pointer. Relays are never freed while
// the process runs (a job may still be queued when its model goes), so a late answer
// finds a relay whose model is gone and drops it.
class PVParvelUserProfileModel::Relay {
 public:
  explicit Relay(PVParvelUserProfileModel* model) : _model(model) {}

  void detach() {
    std::lock_guard<std::mutex> lock(_mutex);
    _model = nullptr;
  }

  void deliverAvatar(const std::string& avatar) {
    const QString value = QString::fromStdString(avatar);
    post([value](PVParvelUserProfileModel* model) { model->applyAvatar(value); });
  }
  void deliverAccountName(const std::string& name) {
    const QString value = QString::fromStdString(name);
    post([value](PVParvelUserProfileModel* model) { model->applyAccountName(value); });
  }
  void deliverQuota(const pv::api::PVUserQuota& quota) {
    post([quota](PVParvelUserProfileModel* model) { model->applyQuota(quota); });
  }

 private:
  template <typename Apply>
  void post(Apply apply) {
    // Holding the mutex while posting keeps the model alive until the event is queued;
    // Qt drops the event when its context object is deleted before it runs.
    std::lock_guard<std::mutex> lock(_mutex);
    if (!_model) return;
    PVParvelUserProfileModel* model = _model;
    QMetaObject::invokeMethod(
        model, [model, apply]() { apply(model); }, Qt::QueuedConnection);
  }

  std::mutex _mutex;
  PVParvelUserProfileModel* _model;
};

namespace {

std::mutex& relaysMutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<std::unique_ptr<PVParvelUserProfileModel::Relay>>& relays() {
  static std::vector<std::unique_ptr<PVParvelUserProfileModel::Relay>> list;
  return list;
}

}  // namespace

PVParvelUserProfileModel::PVParvelUserProfileModel(QObject* parent)
    : QObject(parent), _quota(new PVParvelUserQuotaModel(this)) {
  qRegisterMetaType<pv::PVParvelUserQuotaModel*>("pv::PVParvelUserQuotaModel*");
  auto relay = std::make_unique<Relay>(this);
  _relay = relay.get();
  std::lock_guard<std::mutex> lock(relaysMutex());
  relays().push_back(std::move(relay));
}

PVParvelUserProfileModel::~PVParvelUserProfileModel() { _relay->detach(); }

void PVParvelUserProfileModel::setName(const QString& value) {
  if (_name == value) return;
  _name = value;
  Q_EMIT nameChanged(value);
}

void PVParvelUserProfileModel::setEmail(const QString& value) {
  if (_email == value) return;
  _email = value;
  Q_EMIT emailChanged(value);
}

void PVParvelUserProfileModel::setIsSignedIn(bool value) {
  if (_isSignedIn == value) return;
  _isSignedIn = value;
  Q_EMIT isSignedInChanged(value);
}

void PVParvelUserProfileModel::load() {
  if (!_email.isEmpty() && _isSignedIn) {
    loadAvatar();
    loadQuota();
    loadName();
    return;
  }
  applyAvatar(QString());
  applyQuota(pv::api::PVUserQuota(std::string("0;0")));
}

void PVParvelUserProfileModel::loadAvatar() {
  const std::string email = _email.toStdString();
  try {
    pv::module::PVSyncParvel::api()->getUserAvatarAsync(email, _relay);
  } catch (...) {
    // Older servers only: its absence is the normal case for newer ones.
  }
  try {
    pv::module::PVSyncParvel::metadata()->getUserAvatarAsync(email, _relay);
  } catch (const ov::OVNullPointerException&) {
    // No account service (signed out, or the engine stopping): nobody to ask.
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_INFO, "asking for the user's picture");
  }
}

void PVParvelUserProfileModel::loadQuota() {
  const std::string email = _email.toStdString();
  try {
    pv::module::PVSyncParvel::api()->getUserQuota(email, _relay);
  } catch (...) {
  }
  try {
    pv::module::PVSyncParvel::metadata()->getUserQuota(email, _relay);
  } catch (const ov::OVNullPointerException&) {
    // No account service (signed out, or the engine stopping): nobody to ask.
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_INFO, "asking for the user's quota");
  }
}

void PVParvelUserProfileModel::loadName() {
  try {
    pv::module::PVSyncParvel::metadata()->getUserName(_email.toStdString(), _relay);
  } catch (const ov::OVNullPointerException&) {
    // No account service (signed out, or the engine stopping): nobody to ask.
  } catch (...) {
    OV_LOG_IGNORED(::ov::OV_LOG_INFO, "asking for the user's name");
  }
}

void PVParvelUserProfileModel::applyAvatar(const QString& avatar) {
  _avatar = avatar;
  Q_EMIT avatarChanged(avatar);
}

void PVParvelUserProfileModel::applyAccountName(const QString& name) { _accountName = name; }

void PVParvelUserProfileModel::applyQuota(const pv::api::PVUserQuota& quota) {
  _quota->setQuota(quota);
}

}  // namespace pv
