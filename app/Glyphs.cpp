/*
 * Draws the window's glyphs in code with QPainter. Button icons are painted on transparent
 * 32-pixel squares, and the gallery's check-box overlays use the current style's own indicator
 * look. The repair badge is drawn straight onto a cell's painter, between its save and restore.
 */
#include "Glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>

namespace vantrel::app {
namespace {

// Button glyphs are drawn at twice their shown size, so they stay crisp on scaled screens.
constexpr int kButtonGlyphSize = 32;

// Filled with transparency because a new QPixmap's contents are undefined; the corners outside the
// drawn shapes stay clear.
QPixmap BlankGlyph(int Size) {
  QPixmap pixmap(Size, Size);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

QPixmap CheckBoxPixmap(const QStyle& Style, bool Checked) {
  QPixmap pixmap = BlankGlyph(kOverlayGlyphSize);
  QPainter painter(&pixmap);
  QStyleOptionButton option;
  // Inset by one pixel on each side, giving a 14 x 14 indicator inside the 16-pixel glyph.
  option.rect = QRect(1, 1, kOverlayGlyphSize - 2, kOverlayGlyphSize - 2);
  option.state = QStyle::State_Enabled | (Checked ? QStyle::State_On : QStyle::State_Off);
  Style.drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, &painter);
  return pixmap;
}

}  // namespace

QIcon ScanGlyph() {
  QPixmap pixmap = BlankGlyph(kButtonGlyphSize);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x2A, 0x5D, 0x9F), 4));
  painter.setBrush(QColor(0xDD, 0xEB, 0xFA));
  painter.drawEllipse(QRectF(4, 4, 17, 17));
  painter.setPen(QPen(QColor(0x5A, 0x3E, 0x1E), 6, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(20, 20), QPointF(28, 28));
  return QIcon(pixmap);
}

QIcon AbortGlyph() {
  QPixmap pixmap = BlankGlyph(kButtonGlyphSize);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x9E, 0x1B, 0x1B), 2));
  painter.setBrush(QColor(0xD9, 0x3A, 0x3A));
  painter.drawEllipse(QRectF(3, 3, 26, 26));
  painter.setPen(QPen(Qt::white, 4, Qt::SolidLine, Qt::RoundCap));
  painter.drawLine(QPointF(11, 11), QPointF(21, 21));
  painter.drawLine(QPointF(21, 11), QPointF(11, 21));
  return QIcon(pixmap);
}

// An arrow going down into a tray: the photos are written out.
QIcon RecoverGlyph() {
  QPixmap pixmap = BlankGlyph(kButtonGlyphSize);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(0x2F, 0x6B, 0x2F), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.drawPolyline(QPolygonF({{5, 20}, {5, 28}, {27, 28}, {27, 20}}));
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(0x3C, 0x9A, 0x3C));
  painter.drawRect(QRectF(13, 3, 6, 11));
  painter.drawPolygon(QPolygonF({{8, 13}, {24, 13}, {16, 23}}));
  return QIcon(pixmap);
}

void DrawRepairBadge(QPainter& Painter, const QRect& Box) {
  // Box.right() + 1 is one past the box's last column. For a box from 0 to 119, the disc spans 103
  // to 116, three pixels from the edge.
  const QRectF disc(Box.right() + 1 - kRepairBadgeInset - kRepairBadgeSize,
                    Box.bottom() + 1 - kRepairBadgeInset - kRepairBadgeSize, kRepairBadgeSize,
                    kRepairBadgeSize);
  // save and restore keep the antialiasing, pen and brush set here from reaching the delegate's
  // later border and text.
  Painter.save();
  Painter.setRenderHint(QPainter::Antialiasing);
  Painter.setPen(QPen(QColor(0x9A, 0x5B, 0x00), 1));
  Painter.setBrush(QColor(0xF0, 0x9A, 0x1A));
  // Inset by half a pixel so the one-pixel antialiased outline falls inside the disc.
  Painter.drawEllipse(disc.adjusted(0.5, 0.5, -0.5, -0.5));
  Painter.setPen(QPen(Qt::white, 2.5, Qt::SolidLine, Qt::FlatCap));
  const QPointF centre = disc.center();
  // Each arm is 0.28 of the size, 3.92 pixels for a 14-pixel badge, so the cross spans about 7.8
  // pixels.
  const qreal arm = kRepairBadgeSize * 0.28;
  Painter.drawLine(centre - QPointF(arm, 0), centre + QPointF(arm, 0));
  Painter.drawLine(centre - QPointF(0, arm), centre + QPointF(0, arm));
  Painter.restore();
}

QList<QPixmap> IconList(const QStyle& Style) {
  // The order fixes the indices: 0 is unchecked and 1 is checked.
  return {CheckBoxPixmap(Style, false), CheckBoxPixmap(Style, true)};
}

}  // namespace vantrel::app
