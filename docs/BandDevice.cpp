/*
 * Forwards painting to a second painter, keeping it within a rectangle. QPainter calls begin, then
 * updateState as its settings change and the draw methods between, and finally end. updateState
 * copies changed settings to the target and remembers the transform and clip, which the middle
 * test and ApplyClip depend on. The device owns the engine and answers size and resolution queries
 * from the target's device.
 */
#include "docs/BandDevice.h"

#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>

class BandEngine : public QPaintEngine {
 public:
  BandEngine(QPainter& Target, const QRectF& Band)
      : QPaintEngine(AllFeatures), FTarget(Target), FBand(Band) {}

  // FBase must be read before ApplyClip, which sets the target's transform from it. The resets
  // keep a second painter on the same device from inheriting the first one's clip.
  bool begin(QPaintDevice*) override {
    FTarget.save();
    FBase = FTarget.transform();
    FTransform = QTransform();
    FUserClip = {};
    FHasUserClip = false;
    FClipEnabled = false;
    ApplyClip();
    return true;
  }

  bool end() override {
    FTarget.restore();
    return true;
  }

  Type type() const override { return User; }

  void updateState(const QPaintEngineState& State) override {
    const DirtyFlags Dirty = State.state();
    if (Dirty & DirtyTransform) {
      FTransform = State.transform();
      // The left factor applies first: with a painter scale of 2 and a base shift of 10, x = 3
      // becomes 6, then 16.
      FTarget.setTransform(FTransform * FBase);
    }
    if (Dirty & DirtyPen) FTarget.setPen(State.pen());
    if (Dirty & DirtyBrush) FTarget.setBrush(State.brush());
    if (Dirty & DirtyBrushOrigin) FTarget.setBrushOrigin(State.brushOrigin());
    if (Dirty & DirtyFont) FTarget.setFont(State.font());
    if (Dirty & DirtyBackground) FTarget.setBackground(State.backgroundBrush());
    if (Dirty & DirtyBackgroundMode) FTarget.setBackgroundMode(State.backgroundMode());
    if (Dirty & DirtyHints) FTarget.setRenderHints(State.renderHints());
    if (Dirty & DirtyCompositionMode) FTarget.setCompositionMode(State.compositionMode());
    if (Dirty & DirtyOpacity) FTarget.setOpacity(State.opacity());
    if (Dirty & (DirtyClipPath | DirtyClipRegion)) {
      QPainterPath Clip;
      if (Dirty & DirtyClipPath)
        Clip = State.clipPath();
      else
        Clip.addRegion(State.clipRegion());
      // Kept in this device's coordinates, as the transform may change before the next clip.
      Clip = FTransform.map(Clip);
      switch (State.clipOperation()) {
        case Qt::NoClip:
          FHasUserClip = false;
          break;
        case Qt::ReplaceClip:
          FUserClip = Clip;
          FHasUserClip = true;
          break;
        case Qt::IntersectClip:
          // With no clip in force FUserClip is empty or left over, so the new clip stands alone.
          FUserClip = FHasUserClip ? FUserClip.intersected(Clip) : Clip;
          FHasUserClip = true;
          break;
      }
      FClipEnabled = FHasUserClip;
      ApplyClip();
    }
    // Handled after a clip change, so an explicit on or off wins. FUserClip survives being
    // switched off.
    if (Dirty & DirtyClipEnabled) {
      FClipEnabled = State.isClipEnabled();
      ApplyClip();
    }
  }

  // Shapes get no middle test: one spanning two bands is drawn in both, cut at the edge.
  void drawPath(const QPainterPath& Path) override { FTarget.drawPath(Path); }

  void drawPolygon(const QPointF* Points, int Count, PolygonDrawMode Mode) override {
    switch (Mode) {
      case PolylineMode:
        FTarget.drawPolyline(Points, Count);
        break;
      case ConvexMode:
        FTarget.drawConvexPolygon(Points, Count);
        break;
      case OddEvenMode:
        FTarget.drawPolygon(Points, Count, Qt::OddEvenFill);
        break;
      case WindingMode:
        FTarget.drawPolygon(Points, Count, Qt::WindingFill);
        break;
    }
  }

  void drawPixmap(const QRectF& Rect, const QPixmap& Pixmap, const QRectF& Source) override {
    if (InBand(Rect)) FTarget.drawPixmap(Rect, Pixmap, Source);
  }

  void drawImage(const QRectF& Rect, const QImage& Image, const QRectF& Source,
                 Qt::ImageConversionFlags Flags) override {
    if (InBand(Rect)) FTarget.drawImage(Rect, Image, Source, Flags);
  }

  void drawTiledPixmap(const QRectF& Rect, const QPixmap& Pixmap, const QPointF& Offset) override {
    if (InBand(Rect)) FTarget.drawTiledPixmap(Rect, Pixmap, Offset);
  }

  void drawTextItem(const QPointF& Origin, const QTextItem& Item) override {
    // Origin lies on the baseline. At y = 100 with ascent 12 and descent 4 the box runs from 88 to
    // 104, middle 96, so a band starting at 98 drops the text though its baseline is inside.
    const QRectF Box(Origin.x(), Origin.y() - Item.ascent(), Item.width(), Item.ascent() + Item.descent());
    if (InBand(Box)) FTarget.drawTextItem(Origin, Item);
  }

 private:
  // Whether the middle of Rect (in the painter's coordinates) lies in the band.
  bool InBand(const QRectF& Rect) const { return FBand.contains(FTransform.map(Rect.center())); }

  // setClipPath replaces the target's clip and reads the path in the current transform. So the
  // path is rebuilt from the band each time and set under FBase, then the painter's transform is
  // put back.
  void ApplyClip() {
    QPainterPath Clip;
    Clip.addRect(FBand);
    if (FClipEnabled && FHasUserClip) Clip = Clip.intersected(FUserClip);
    FTarget.setTransform(FBase);
    FTarget.setClipPath(Clip);
    FTarget.setTransform(FTransform * FBase);
  }

  QPainter& FTarget;
  const QRectF FBand;
  QTransform FBase;       // the target's own transform when painting began
  QTransform FTransform;  // the painter's on this device
  QPainterPath FUserClip;
  bool FHasUserClip = false;
  bool FClipEnabled = false;
};

BandDevice::BandDevice(QPainter& Target, const QRectF& Band)
    : FTarget(Target), FEngine(std::make_unique<BandEngine>(Target, Band)) {}

// Defined here because deleting the engine needs BandEngine's full definition.
BandDevice::~BandDevice() = default;

QPaintEngine* BandDevice::paintEngine() const { return FEngine.get(); }

// Needs an active target, since its device is used unchecked. Width and height are the whole
// surface's, not the band's.
int BandDevice::metric(PaintDeviceMetric Metric) const {
  const QPaintDevice* D = FTarget.device();
  switch (Metric) {
    case PdmWidth:
      return D->width();
    case PdmHeight:
      return D->height();
    case PdmWidthMM:
      return D->widthMM();
    case PdmHeightMM:
      return D->heightMM();
    case PdmNumColors:
      return D->colorCount();
    case PdmDepth:
      return D->depth();
    case PdmDpiX:
      return D->logicalDpiX();
    case PdmDpiY:
      return D->logicalDpiY();
    case PdmPhysicalDpiX:
      return D->physicalDpiX();
    case PdmPhysicalDpiY:
      return D->physicalDpiY();
    case PdmDevicePixelRatio:
      return qRound(D->devicePixelRatio());
    case PdmDevicePixelRatioScaled:
      // Scaled up before rounding, so a ratio such as 1.5 keeps its fraction; the plain metric
      // above gives 2.
      return qRound(D->devicePixelRatio() * devicePixelRatioFScale());
  }
  return 0;
}
