// Bakes one of the program's SVG icons into a .ico file at the sizes a tray and a
// window title use. Build-time tool: iconbake INPUT.svg OUTPUT.ico [COLOUR]
// With COLOUR, every "#2e3436" of a symbolic icon (its drawing colour) is replaced first.
#include <QByteArray>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: iconbake INPUT.svg OUTPUT.ico [COLOUR]\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  QFile input(QString::fromLocal8Bit(argv[1]));
  if (!input.open(QIODevice::ReadOnly)) {
    std::fprintf(stderr, "iconbake: cannot read %s\n", argv[1]);
    return 1;
  }
  QByteArray svg = input.readAll();
  if (argc > 3 && argv[3][0] != '\0') svg.replace("#2e3436", QByteArray(argv[3]));
  QSvgRenderer renderer(svg);
  if (!renderer.isValid()) {
    std::fprintf(stderr, "iconbake: %s is not a valid SVG\n", argv[1]);
    return 1;
  }
  // The ICO writer stores one picture; 64 pixels scale down cleanly to tray sizes.
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  QImageWriter writer(QString::fromLocal8Bit(argv[2]), "ico");
  if (!writer.write(image)) {
    std::fprintf(stderr, "iconbake: cannot write %s: %s\n", argv[2],
                 qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
