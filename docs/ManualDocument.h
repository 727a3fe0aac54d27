#pragma once

#include <QString>
#include <QTextDocument>

class QPainter;

// The user manual laid out on A4 pages: Markdown in, PDF (and page images for a
// visual check) out. Every output paints the same paginated layout.
class ManualDocument {
 public:
  // Pictures are looked up relative to ImageDir. Throws std::runtime_error when
  // no font with Cyrillic is installed or a picture cannot be read.
  explicit ManualDocument(const QString& markdown, const QString& imageDir = {});

  // Writes the PDF to Path; false (with Error set) when it cannot be written.
  bool WritePdf(const QString& path, QString& error);
  // Writes page-1.png ... into Dir at Dpi; false when a page cannot be written.
  bool WritePageImages(const QString& dir, int dpi, QString& error);

  int PageCount() const { return FPageCount; }

 private:
  void ChooseFonts();
  void CheckGlyphs(const QString& markdown) const;
  void Style();
  void PlaceImages(const QString& imageDir);
  void Paginate();
  void PaintPage(QPainter& painter, int page) const;

  QTextDocument FDoc;
  QString FBodyFamily;
  QString FMonoFamily;
  int FPageCount = 0;
};
