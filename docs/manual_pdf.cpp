// Turns the Markdown user manual into an A4 PDF. Runs headless.
//
//   tarnvik-manual-pdf MANUAL.md OUT.pdf [--png DIR]
//
// --png also writes every page as an image into DIR, for looking at the result.
// Pictures are found relative to MANUAL.md.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QTextStream>
#include <cstdio>
#include <exception>

#include "docs/ManualDocument.h"

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "tarnvik-manual-pdf: %s\n", qPrintable(message));
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  // No window is ever shown; a build machine has no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 2 && !(args.size() == 4 && args[2] == "--png"))
    return Fail("usage: tarnvik-manual-pdf MANUAL.md OUT.pdf [--png DIR]");

  QFile in(args[0]);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return Fail("cannot read " + args[0]);
  const QString markdown = QString::fromUtf8(in.readAll());

  try {
    ManualDocument manual(markdown, QFileInfo(args[0]).absolutePath());
    QString error;
    if (!manual.WritePdf(args[1], error)) return Fail(error);
    if (args.size() == 4) {
      if (!QDir().mkpath(args[3])) return Fail("cannot create " + args[3]);
      if (!manual.WritePageImages(args[3], 110, error)) return Fail(error);
    }
    std::printf("%s: %d pages\n", qPrintable(args[1]), manual.PageCount());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
