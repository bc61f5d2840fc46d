#pragma once
// The window's small pictures, drawn in code: the Scan and Abort glyphs of the Scan button, the
// Recover glyph of the Recover button (which shows the Abort glyph while it runs) and the image
// list whose images 0 and 1 are the gallery's unchecked and checked overlays.

#include <QIcon>
#include <QList>
#include <QPixmap>

class QStyle;

namespace vantrel::app {

// Side of the overlay glyphs; the overlay text starts two pixels to their right.
inline constexpr int kOverlayGlyphSize = 16;

QIcon ScanGlyph();
QIcon AbortGlyph();
QIcon RecoverGlyph();
// Image 0: an unchecked check box; image 1: a checked one, both in Style's own look.
QList<QPixmap> IconList(const QStyle& Style);

}  // namespace vantrel::app
