// Shows one of the program's dialogs in a real window and prints the code of the button
// pressed, for the runs under Xvfb that drive it with xdotool:
//   parvelfs_dialog_demo info|error|certificate|uninstall|password
#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTimer>
#include <QTranslator>
#include <cstdio>
#include <cstring>

#include "dialogs/PVUIDialog.h"
#include "dialogs/PVUninstallQuestion.h"
#include "hub/PVQmlTypes.h"
#include "hub/PVUIHelper.h"
#include "ui/PVTranslations.h"
#include "ui/PVUIPalette.h"
#include "ui/PVUIStyle.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Basic"));
  // The program's English words, as the program loads them (the singular of its counts).
  pv::ui::PVTranslations::setProgramFolder(QStringLiteral(PARVELFS_QM_DIR));
  QTranslator english;
  if (english.load(QStringLiteral("pvfsl_en"), pv::ui::PVTranslations::programFolder())) {
    QCoreApplication::installTranslator(&english);
  }
  pv::ui::PVUIPalette::apply();
  pv::ui::registerAllTypes();
  pv::ui::PVUIStyle style;
  style.applyWindowManagerType(4);
  pv::ui::PVUIHelper::instance()->setStyle(&style);
  QQmlEngine engine;
  pv::ui::prepareEngine(engine);
  pv::ui::PVUIDialog::setEngineProvider([&engine]() { return &engine; });
  // Once the dialog is on the screen, tell where its controls are (window coordinates),
  // so that the driving script clicks them as a person would.
  QTimer reporter;
  QObject::connect(&reporter, &QTimer::timeout, [&reporter]() {
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
      auto* quick = qobject_cast<QQuickWindow*>(window);
      if (!quick || !quick->isExposed()) continue;
      QStringList lines;
      for (const char* name :
           {"primaryButton", "secondaryButton", "ternaryButton", "riskBox", "passwordField"}) {
        auto* item = quick->findChild<QQuickItem*>(QString::fromLatin1(name));
        if (!item || !item->isVisible() || item->width() <= 0) continue;
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        lines << QStringLiteral("at %1 %2 %3")
                     .arg(QString::fromLatin1(name))
                     .arg(int(centre.x()))
                     .arg(int(centre.y()));
      }
      // Laid out once the primary button has its place.
      if (lines.isEmpty() || !lines.first().startsWith(QLatin1String("at primaryButton"))) return;
      reporter.stop();
      std::printf("%s\n", qPrintable(lines.join(QLatin1Char('\n'))));
      std::fflush(stdout);
      return;
    }
  });
  reporter.start(50);
  const char* which = argc > 1 ? argv[1] : "info";
  int code = 0;
  if (std::strcmp(which, "certificate") == 0) {
    PVSSLCertificate certificate;
    certificate.identity = "files.example.org";
    certificate.issuerName = "CN=Example Test CA, O=Example";
    certificate.notBefore = tm{};
    certificate.notBefore.tm_year = 126;
    certificate.notBefore.tm_mday = 2;
    certificate.notAfter = certificate.notBefore;
    certificate.notAfter.tm_year = 127;
    code =
        pv::ui::PVUIDialog::showCertificateDialog(QStringLiteral("files.example.org"), certificate,
                                                  PVSSLCertificate::CertificateFailureHostMismatch);
  } else if (std::strcmp(which, "uninstall") == 0) {
    // One file only this computer holds, in a sync folder.
    bool deleteLocalOnly = false;
    const auto answer = pv::ui::PVUninstallQuestion::ask(
        {{"/home/user/Parvel", {QStringLiteral("notes/mine.txt")}}}, deleteLocalOnly);
    using Answer = pv::ui::PVUninstallQuestion::Answer;
    code = answer == Answer::Yes  ? pv::ui::PVUIDialog::kPrimaryCode
           : answer == Answer::No ? pv::ui::PVUIDialog::kSecondaryCode
                                  : pv::ui::PVUIDialog::kTernaryCode;
  } else if (std::strcmp(which, "password") == 0) {
    // The question the hub asks when the server refused the stored password, with the
    // reason the check gave before it.
    QString password;
    code = pv::ui::PVUIDialog::askPassword(
        QStringLiteral("Password refused"),
        QStringLiteral("The server refused the user name or the password.\n\nThe server "
                       "files.example.org refused the password of alice@example.org; it may have "
                       "been changed on the server. Syncing is paused.\n\nEnter the password to "
                       "sync again. The sync folder and its files stay as they are."),
        QStringLiteral("Sign in"), QStringLiteral("Later"), password);
    std::printf("password=%s\n", qPrintable(password));
  } else if (std::strcmp(which, "error") == 0) {
    code = pv::ui::PVUIDialog::run(
        QStringLiteral("qrc:/qml/DialogInfo.qml"),
        {{QStringLiteral("title"), QStringLiteral("Application error")},
         {QStringLiteral("text"), QStringLiteral("Application starup failed.\nNo sync folder.")},
         {QStringLiteral("iconType"), 1},
         {QStringLiteral("yesButtonText"), QStringLiteral("Quit Parvel Foldwise")}});
  } else {
    code = pv::ui::PVUIDialog::showDialog(
        QStringLiteral("Synchronize"), QStringLiteral("Keep the local copy of report.docx?"),
        QString(), QString(), QString(), pv::ui::PVUIDialog::YesNoCancelDialog);
  }
  std::printf("code=%d\n", code);
  std::fflush(stdout);
  pv::ui::PVUIDialog::setEngineProvider({});
  pv::ui::PVUIHelper::destroyInstance();
  return 0;
}
