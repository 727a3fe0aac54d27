#pragma once

#include <QPaintDevice>
#include <QRectF>
#include <memory>

class QPainter;
class BandEngine;

// A paint device that hands what is painted on it to another painter, but
// only what belongs to one band of that painter's surface: a line of text
// or a picture whose middle lies outside the band is left out, and the
// rest is clipped to it.
//
// A page of the manual is drawn from the one layout of the whole text, and
// the layout also draws the lines just beyond the page's edges (the last
// line of a paragraph ending on the page before, the first of one starting
// on the next). Clipped away they do not show, but a PDF still holds them,
// so copying and searching would find them twice.
class BandDevice : public QPaintDevice {
 public:
  // Band is in Target's coordinates as they are when a painter begins on
  // this device. Target stays active and unchanged once that painter ends.
  BandDevice(QPainter& Target, const QRectF& Band);
  ~BandDevice() override;
  BandDevice(const BandDevice&) = delete;
  BandDevice& operator=(const BandDevice&) = delete;

  QPaintEngine* paintEngine() const override;

 protected:
  int metric(PaintDeviceMetric Metric) const override;

 private:
  QPainter& FTarget;
  std::unique_ptr<BandEngine> FEngine;
};
