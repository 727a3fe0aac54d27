#pragma once

#include <QColor>
#include <QWidget>

class QBoxLayout;

// A 25 x 25 rounded square whose fill tells whether a device value is on.
class TLamp : public QWidget {
  Q_OBJECT

 public:
  static constexpr int Side = 25;

  explicit TLamp(QWidget* Parent = nullptr);

  QColor Fill() const { return FFill; }
  void SetFill(const QColor& Colour);
  // Lime for any non-zero value, grey for zero.
  void ShowValue(double Value);

  QSize sizeHint() const override { return QSize(Side, Side); }

 protected:
  void paintEvent(QPaintEvent* Event) override;

 private:
  // White until the first value is shown.
  QColor FFill = Qt::white;
};

// A lamp named LampName with the label Caption to its right, added as one
// row to Rows.
TLamp* AddLampRow(QBoxLayout* Rows, const char* LampName, const char* LabelName, const QString& Caption);
