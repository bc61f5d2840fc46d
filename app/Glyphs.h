#pragma once
// The window's small pictures, drawn in code: the Scan and Abort glyphs of the Scan button, the
// Recover glyph of the Recover button (which shows the Abort glyph while it runs), the image
// list whose images 0 and 1 are the gallery's unchecked and checked overlays, and the gallery's
// repair badge.

#include <QIcon>
#include <QList>
#include <QPixmap>

class QPainter;
class QRect;
class QStyle;

namespace vantrel::app {

// Side of the overlay glyphs; the overlay text starts two pixels to their right.
inline constexpr int kOverlayGlyphSize = 16;

QIcon ScanGlyph();
QIcon AbortGlyph();
QIcon RecoverGlyph();
// The repair badge, drawn in code at any scale: a small amber disc with a white cross in the
// bottom right corner of a gallery cell's Box, clear of the border and of the overlay strip.
inline constexpr int kRepairBadgeSize = 14;
inline constexpr int kRepairBadgeInset = 3;  // from the box's right and bottom edges
void DrawRepairBadge(QPainter& Painter, const QRect& Box);
// Image 0: an unchecked check box; image 1: a checked one, both in Style's own look.
QList<QPixmap> IconList(const QStyle& Style);

}  // namespace vantrel::app
