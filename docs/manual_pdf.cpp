// Turns the Markdown user manual into an A4 PDF. Runs headless.
//
//   tarnvik-manual-pdf MANUAL.md OUT.pdf [--images DIR] [--outline OUT.json] [--png DIR]
//
// --images takes the pictures named images/NAME in the text from DIR (the
// pictures made in the build); others are found relative to MANUAL.md.
// --outline writes the headings with their pages and the lines of the table
// of contents as JSON, for the step that adds bookmarks and links to the PDF.
// --png also writes every page as an image into DIR, for looking at the result.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSaveFile>
#include <cstdio>
#include <exception>

#include "docs/ManualDocument.h"

namespace {

int Fail(const QString& message) {
  std::fprintf(stderr, "tarnvik-manual-pdf: %s\n", qPrintable(message));
  return 1;
}

QByteArray OutlineJson(const ManualDocument& manual) {
  QJsonArray sections;
  for (const ManualDocument::Section& s : manual.Sections())
    sections.append(QJsonObject{{"level", s.Level}, {"title", s.Title}, {"page", s.Page}, {"top", s.Top}});
  QJsonArray links;
  for (const ManualDocument::Link& l : manual.Links())
    links.append(
        QJsonObject{{"page", l.Page},
                    {"rect", QJsonArray{l.Rect.left(), l.Rect.top(), l.Rect.right(), l.Rect.bottom()}},
                    {"section", l.Section}});
  return QJsonDocument(QJsonObject{{"sections", sections}, {"links", links}}).toJson();
}

}  // namespace

int main(int argc, char* argv[]) {
  // No window is ever shown; a build machine has no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString usage =
      "usage: tarnvik-manual-pdf MANUAL.md OUT.pdf [--images DIR] [--outline OUT.json] [--png DIR]";
  const QStringList args = app.arguments().mid(1);
  if (args.size() < 2 || args.size() % 2 != 0) return Fail(usage);
  QMap<QString, QString> options;
  for (int i = 2; i < args.size(); i += 2) {
    if (!QStringList{"--images", "--outline", "--png"}.contains(args[i]) || options.contains(args[i]))
      return Fail(usage);
    options[args[i]] = args[i + 1];
  }

  QFile in(args[0]);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Text)) return Fail("cannot read " + args[0]);
  const QString markdown = QString::fromUtf8(in.readAll());

  try {
    ManualDocument manual(markdown, QFileInfo(args[0]).absolutePath(), options.value("--images"));
    QString error;
    if (!manual.WritePdf(args[1], error)) return Fail(error);
    if (options.contains("--outline")) {
      QSaveFile out(options["--outline"]);
      if (!out.open(QIODevice::WriteOnly) || out.write(OutlineJson(manual)) < 0 || !out.commit())
        return Fail("cannot write " + options["--outline"]);
    }
    if (options.contains("--png")) {
      if (!QDir().mkpath(options["--png"])) return Fail("cannot create " + options["--png"]);
      if (!manual.WritePageImages(options["--png"], 110, error)) return Fail(error);
    }
    std::printf("%s: %d pages\n", qPrintable(args[1]), manual.PageCount());
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  return 0;
}
