/*
 * Keeps gallery entries in a vector behind a flat list model, paints each cell straight from that
 * model with a delegate, and shows the cells in an icon-mode view on a fixed grid. Entries are
 * appended with a null picture. SetPicture fills the picture in later and reports only a
 * decoration change. The delegate calls its before-draw hook first, which may shrink the picture
 * rectangle, and then draws the picture, badge, border and text. EntryAt maps a viewport point to
 * a row only when the point lies on a cell's box.
 */
#include "Gallery.h"

#include <QFontMetrics>
#include <QPainter>

#include "Glyphs.h"

namespace vantrel::app {
namespace {

// Space between the box and the bottom text under it.
constexpr int kTextGap = 3;

int BottomTextHeight() {
  return QFontMetrics(QFont(kGalleryFontName)).height() + kTextGap;
}

// Every item has this one size, so the view can use uniform item sizes and a fixed grid.
QSize ItemSize() {
  return {kCellWidth, kCellHeight + BottomTextHeight()};
}

}  // namespace

int TGalleryModel::rowCount(const QModelIndex& Parent) const {
  return Parent.isValid() ? 0 : Count();
}

QVariant TGalleryModel::data(const QModelIndex& Index, int Role) const {
  // Rows past the end yield an empty value instead of letting Entry throw.
  if (!Index.isValid() || Index.row() >= Count()) return {};
  const TGalleryEntry& entry = Entry(Index.row());
  switch (Role) {
    case Qt::DisplayRole:
      return entry.BottomText;
    case Qt::FontRole:
      return entry.BottomFont;
    case Qt::DecorationRole:
      return entry.Picture;
    default:
      return {};
  }
}

// at() throws std::out_of_range for a position outside 0 to Count() - 1.
const TGalleryEntry& TGalleryModel::Entry(int Position) const {
  return FEntries.at(static_cast<std::size_t>(Position));
}

int TGalleryModel::Append(std::int32_t Tag, const QString& BottomText, const QFont& BottomFont,
                          bool Repaired) {
  // The old count is the new row's position. The insert notifications must bracket the push_back
  // so that attached views stay consistent with the vector.
  const int position = Count();
  beginInsertRows({}, position, position);
  FEntries.push_back({Tag, BottomText, BottomFont, {}, Repaired});
  endInsertRows();
  return position;
}

void TGalleryModel::SetPicture(int Position, const QImage& Picture) {
  FEntries.at(static_cast<std::size_t>(Position)).Picture = Picture;
  const QModelIndex changed = index(Position);
  emit dataChanged(changed, changed, {Qt::DecorationRole});
}

void TGalleryModel::Clear() {
  beginResetModel();
  FEntries.clear();
  endResetModel();
}

TGalleryDelegate::TGalleryDelegate(const TGalleryModel& Model, TBeforeImageDraw BeforeImageDraw,
                                   QObject* Parent)
    : QStyledItemDelegate(Parent), FModel(Model), FBeforeImageDraw(std::move(BeforeImageDraw)) {}

QRect TGalleryDelegate::CellBox(const QRect& ItemRect) {
  // Centres the box horizontally at the item's top: an item 148 wide at x = 0 gives a left edge of
  // 14.
  const int left = ItemRect.left() + (ItemRect.width() - kCellWidth) / 2;
  return {left, ItemRect.top(), kCellWidth, kCellHeight};
}

QSize TGalleryDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
  return ItemSize();
}

void TGalleryDelegate::DrawPicture(QPainter& Painter, const QImage& Picture,
                                   const QRect& ImageRect) const {
  if (Picture.isNull() || ImageRect.isEmpty()) return;
  QSize size = Picture.deviceIndependentSize().toSize();
  // Only pictures that are too large are scaled down, keeping their aspect: 160 x 120 into 120 x
  // 102 becomes 120 x 90, which is then centred 6 pixels down.
  if (size.width() > ImageRect.width() || size.height() > ImageRect.height()) {
    size.scale(ImageRect.size(), Qt::KeepAspectRatio);
  }
  const QRect target(ImageRect.left() + (ImageRect.width() - size.width()) / 2,
                     ImageRect.top() + (ImageRect.height() - size.height()) / 2, size.width(),
                     size.height());
  Painter.setRenderHint(QPainter::SmoothPixmapTransform);
  Painter.drawImage(target, Picture);
}

void TGalleryDelegate::paint(QPainter* Painter, const QStyleOptionViewItem& Option,
                             const QModelIndex& Index) const {
  if (!Index.isValid() || Index.row() >= FModel.Count()) return;
  const TGalleryEntry& entry = FModel.Entry(Index.row());
  const QRect box = CellBox(Option.rect);
  // Saved and restored so that the hook's font and pen changes, and this method's own, stay inside
  // this cell.
  Painter->save();
  QRect imageRect = box;
  // imageRect is a copy, so the hook can move its top without moving the box that the badge and
  // border use.
  if (FBeforeImageDraw) FBeforeImageDraw(Index.row(), *Painter, box.left(), box.top(), imageRect);
  DrawPicture(*Painter, entry.Picture, imageRect);
  if (entry.Repaired) DrawRepairBadge(*Painter, box);
  Painter->setPen(QColor(0xC0, 0xC0, 0xC0));  // silver
  Painter->setBrush(Qt::NoBrush);
  // Shrunk by one so that a one-pixel outline falls inside the 120 x 120 box.
  Painter->drawRect(box.adjusted(0, 0, -1, -1));
  Painter->setFont(entry.BottomFont);
  Painter->setPen(Option.palette.color(QPalette::Text));
  const QRect textRect(Option.rect.left(), box.bottom() + 1 + kTextGap, Option.rect.width(),
                       Option.rect.bottom() - box.bottom());
  const QString text = QFontMetrics(entry.BottomFont)
                           .elidedText(entry.BottomText, Qt::ElideMiddle, textRect.width());
  Painter->drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, text);
  Painter->restore();
}

TThumbView::TThumbView(QWidget* Parent) : QListView(Parent) {
  setViewMode(QListView::IconMode);
  setMovement(QListView::Static);
  setFlow(QListView::LeftToRight);
  setWrapping(true);
  setResizeMode(QListView::Adjust);
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setMouseTracking(true);
  setSpacing(0);
  const QSize item = ItemSize();
  setGridSize({item.width() + kColumnGap, item.height() + kRowGap});
  setBackgroundRole(QPalette::Base);
}

// indexAt also hits the gaps and the text under a box; only points on the box itself count.
int TThumbView::EntryAt(const QPoint& Point) const {
  const QModelIndex index = indexAt(Point);
  if (!index.isValid()) return -1;
  return TGalleryDelegate::CellBox(visualRect(index)).contains(Point) ? index.row() : -1;
}

}  // namespace vantrel::app
