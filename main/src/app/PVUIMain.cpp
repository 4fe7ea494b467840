#include "app/PVUIMain.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QMetaType>
#include <QQmlApplicationEngine>

#include "app/PVQmlTypes.h"
#include "dialogs/PVUIDialog.h"
#include "models/PVParvelUserProfileModel.h"
#include "runtime/base/OVLog.h"
#include "ui/PVUIHelper.h"

PVUIMain::PVUIMain(QObject* parent) : QObject(parent) {
  pv::ui::registerHubTypes();
  pv::ui::PVUIDialog::setEngineProvider([this]() { return dialogEngine(); });

  tray = new QSystemTrayIcon(this);
  tray->setIcon(QIcon(pv::ui::trayIconPath(pv::ui::kTrayIconOff)));
  tray->setToolTip(pv::ui::PVUIHelper::instance()->getAppName());
  trayMenu = new QMenu();
  QAction* quit = trayMenu->addAction(QCoreApplication::translate("PVUIMain", "Quit"));
  connect(quit, &QAction::triggered, this, [this]() { Q_EMIT exit(0); });
  tray->setContextMenu(trayMenu);
  tray->show();

  connect(this, &PVUIMain::progressEnd, this,
          []() { pv::ui::PVUIHelper::instance()->profile()->loadQuota(); });

  setObjectName(QStringLiteral("mainui"));
  qRegisterMetaType<std::string>("std::string");
  QMetaObject::connectSlotsByName(this);
}

PVUIMain::~PVUIMain() {
  pv::ui::PVUIDialog::setEngineProvider({});
  delete trayMenu;
  pv::ui::PVUIHelper::destroyInstance();
}

QQmlApplicationEngine* PVUIMain::dialogEngine() {
  if (!engine) {
    engine = new QQmlApplicationEngine(this);
    pv::ui::prepareEngine(*engine);
  }
  return engine;
}

void PVUIMain::on_mainui_showTrayBaloon(std::string title, std::string message, bool force) {
  if (!tray) return;
  tray->showMessage(QString::fromStdString(title), QString::fromStdString(message),
                    force ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information, 10000);
}

void PVUIMain::on_mainui_setTrayIconTooltip(std::string tooltip) {
  if (tray && !tooltip.empty()) tray->setToolTip(QString::fromStdString(tooltip));
}

bool PVUIMain::on_mainui_showYesNoDialog(std::string title, std::string message, std::string yesTxt,
                                         std::string noTxt) {
  return pv::ui::PVUIDialog::showYesNoDialog(
             QString::fromStdString(title), QString::fromStdString(message),
             QString::fromStdString(yesTxt),
             QString::fromStdString(noTxt)) == pv::ui::PVUIDialog::kPrimaryCode;
}

bool PVUIMain::on_mainui_showQuitDialog(std::string title, std::string message) {
  pv::ui::PVUIDialog::showDialog(QString::fromStdString(title), QString::fromStdString(message),
                                 QString(), QString(), QString(), pv::ui::PVUIDialog::OkDialog);
  QCoreApplication::quit();
  return true;
}

void PVUIMain::on_mainui_exit(int exitCode) { QCoreApplication::exit(exitCode); }
