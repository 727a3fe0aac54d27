/*
 * Shows a device value as a coloured lamp: ShowValue picks the colour, SetFill stores it and asks
 * for a repaint, and paintEvent draws from the stored colour.
 */
#include "app/widgets/Lamp.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>

TLamp::TLamp(QWidget* Parent) : QWidget(Parent) { setFixedSize(Side, Side); }

void TLamp::SetFill(const QColor& Colour) {
  // Four times a second with mostly the same colour: repaint only on a change.
  if (Colour == FFill) return;
  FFill = Colour;
  update();
}

void TLamp::ShowValue(double Value) { SetFill(Value != 0 ? QColor(0, 255, 0) : QColor(128, 128, 128)); }

void TLamp::paintEvent(QPaintEvent*) {
  QPainter P(this);
  P.setRenderHint(QPainter::Antialiasing);
  P.setPen(QPen(Qt::black, 1));
  P.setBrush(FFill);
  const qreal Corner = Side / 4.0;
  // The half-pixel offset puts the 1-pixel pen on whole pixels: the outline runs from 0.5 to 24.5,
  // so its stroke covers 0 to 25.
  P.drawRoundedRect(QRectF(0.5, 0.5, Side - 1, Side - 1), Corner, Corner);
}

TLamp* AddLampRow(QBoxLayout* Rows, const char* LampName, const char* LabelName, const QString& Caption) {
  // Lamp and label start without a parent; they get one through the layout once Rows belongs to a
  // widget.
  auto* Lamp = new TLamp;
  Lamp->setObjectName(LampName);
  auto* Label = new QLabel(Caption);
  Label->setObjectName(LabelName);
  auto* Row = new QHBoxLayout;
  Row->setSpacing(8);
  Row->addWidget(Lamp);
  Row->addWidget(Label);
  Row->addStretch();
  Rows->addLayout(Row);
  return Lamp;
}
