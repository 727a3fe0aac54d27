#pragma once

#include <QColor>
#include <QWidget>

// A rectangle outline without fill, drawn over what lies beneath it and
// letting the mouse through to it.
class TShape : public QWidget {
  Q_OBJECT

 public:
  explicit TShape(QWidget* Parent = nullptr);

  QColor PenColor() const { return FPenColor; }
  void SetPenColor(const QColor& Color);
  int PenWidth() const { return FPenWidth; }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  QColor FPenColor;
  int FPenWidth = 3;
};
