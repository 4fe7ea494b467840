// Bakes one of the program's SVG icons into a picture file. Build-time tool:
//   iconbake INPUT.svg OUTPUT.(ico|png) [COLOUR] [SIZE]
// With COLOUR, every "#2e3436" of a symbolic icon (its drawing colour) is replaced first.
// SIZE is the edge in pixels (64 by default, which scales down cleanly to tray sizes);
// the format follows the output's extension.
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QSvgRenderer>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: iconbake INPUT.svg OUTPUT.ico [COLOUR]\n");
    return 2;
  }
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
  const int size = argc > 4 ? std::atoi(argv[4]) : 64;
  if (size <= 0 || size > 1024) {
    std::fprintf(stderr, "iconbake: bad size %s\n", argv[4]);
    return 2;
  }
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
  }
  const QString output = QString::fromLocal8Bit(argv[2]);
  QImageWriter writer(output, output.endsWith(QLatin1String(".png")) ? "png" : "ico");
  if (!writer.write(image)) {
    std::fprintf(stderr, "iconbake: cannot write %s: %s\n", argv[2],
                 qPrintable(writer.errorString()));
    return 1;
  }
  return 0;
}
