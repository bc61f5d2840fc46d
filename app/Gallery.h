#pragma once
// The gallery (ThumbView): a QListView in icon mode over a list model of entries, with a
// delegate that draws each cell and lets the main window draw its selection overlay first.
//
// A cell is a 120 x 120 box with a one-pixel silver border: the overlay strip at its top, the
// picture centred below it, the repair badge in its bottom right corner when the entry was
// repaired, and the entry's bottom text under the box.

#include <QAbstractListModel>
#include <QFont>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <cstdint>
#include <functional>
#include <vector>

namespace vantrel::app {

// The gallery's fixed geometry, in pixels.
inline constexpr int kCellWidth = 120;
inline constexpr int kCellHeight = 120;
inline constexpr int kColumnGap = 28;
inline constexpr int kRowGap = 16;
inline constexpr int kOverlayHeight = 18;  // the overlay strip: glyph and "Selected"
inline constexpr char kGalleryFontName[] = "MS Shell Dlg 2";

struct TGalleryEntry {
  std::int32_t Tag = 0;  // index of the entry's record in ImageInfos
  QString BottomText;
  QFont BottomFont;
  // Null when the file had no recovered main image. Made at the screen's device pixel ratio
  // (QImage::devicePixelRatio), so it is drawn at its device-independent size.
  QImage Picture;
  bool Repaired = false;  // the main image is not the file as it was: a badge marks the cell
};

class TGalleryModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& Parent = {}) const override;
  QVariant data(const QModelIndex& Index, int Role) const override;

  int Count() const { return static_cast<int>(FEntries.size()); }
  // Entry at a position from 0 to Count() - 1.
  const TGalleryEntry& Entry(int Position) const;
  // Appends an entry; returns its position.
  int Append(std::int32_t Tag, const QString& BottomText, const QFont& BottomFont,
             bool Repaired = false);
  void SetPicture(int Position, const QImage& Picture);
  void Clear();

 private:
  std::vector<TGalleryEntry> FEntries;
};

// Called before a cell's picture is drawn: the entry's position, the painter, the cell's left
// and top, and the picture rectangle, which the handler may change.
using TBeforeImageDraw =
    std::function<void(int Position, QPainter& Canvas, int Left, int Top, QRect& ImageRect)>;

class TGalleryDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  TGalleryDelegate(const TGalleryModel& Model, TBeforeImageDraw BeforeImageDraw,
                   QObject* Parent = nullptr);

  void paint(QPainter* Painter, const QStyleOptionViewItem& Option,
             const QModelIndex& Index) const override;
  QSize sizeHint(const QStyleOptionViewItem& Option, const QModelIndex& Index) const override;

  // The 120 x 120 box of the cell whose item rectangle is ItemRect.
  static QRect CellBox(const QRect& ItemRect);

 private:
  void DrawPicture(QPainter& Painter, const QImage& Picture, const QRect& ImageRect) const;
  const TGalleryModel& FModel;
  TBeforeImageDraw FBeforeImageDraw;
};

// The gallery view: icon mode, fixed cells, as many columns as fit, no selection of its own.
class TThumbView : public QListView {
  Q_OBJECT

 public:
  explicit TThumbView(QWidget* Parent = nullptr);
  // Position of the entry whose box lies under Point (viewport coordinates); -1 for none.
  int EntryAt(const QPoint& Point) const;
};

}  // namespace vantrel::app
