// TMainForm's gallery: the selection overlay, the mouse handlers with the hover facts, select
// and unselect all, the two folder pickers and the launch commands.

#include <QDir>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

#include "BalloonHint.h"
#include "Gallery.h"
#include "Glyphs.h"
#include "HoverText.h"
#include "main.h"

namespace vantrel::app {
namespace {

// The folder of the hover text is shortened to fit this many pixels in the window's font.
constexpr int kHoverPathWidth = 400;
constexpr int kBalloonDisplayMs = 5000;
// The overlay text starts right of the glyph.
constexpr int kOverlayTextOffset = kOverlayGlyphSize + 2;
constexpr char kFilePrefix[] = "File: ";
// The user guide lies beside the executable in a build, and in the documentation folder of the
// installation prefix once installed.
constexpr char kGuideFileName[] = "vantrel-guide.html";
constexpr char kInstalledGuideFolder[] = "../share/doc/vantrel/";
#ifdef Q_OS_WIN
constexpr char kEditorName[] = "Vantrel.exe";
#else
constexpr char kEditorName[] = "Vantrel";
#endif
constexpr char kFolderDialogTitle[] = "Select output folder";

// The suffix is upper-cased with a leading dot, so "a.jpeg" gives ".JPEG". A name without a suffix
// gives "." and is refused.
bool IsEditorExtension(const QString& FileName) {
  const QString extension = QLocale().toUpper(u'.' + QFileInfo(FileName).suffix());
  return extension == u".JPG" || extension == u".JPEG" || extension == u".JPE" ||
         extension == u".JIF";
}

}  // namespace

// Handles only the gallery viewport's events. Presses and double clicks are consumed so the list
// view never acts on them, while moves and leaving are passed on.
bool TMainForm::eventFilter(QObject* Watched, QEvent* Event) {
  if (ThumbView == nullptr || Watched != ThumbView->viewport()) {
    return QMainWindow::eventFilter(Watched, Event);
  }
  switch (Event->type()) {
    case QEvent::MouseMove:
      ThumbViewMouseMove(static_cast<QMouseEvent*>(Event)->position().toPoint());
      return false;
    case QEvent::MouseButtonPress:
      ThumbViewMouseDown(static_cast<QMouseEvent*>(Event)->position().toPoint());
      return true;
    case QEvent::MouseButtonDblClick:
      // The double click comes first, then the mouse-down it carries, as the handlers expect.
      ThumbViewDblClick();
      ThumbViewMouseDown(static_cast<QMouseEvent*>(Event)->position().toPoint());
      return true;
    case QEvent::Leave:
      ThumbViewMouseLeave();
      return false;
    default:
      return QMainWindow::eventFilter(Watched, Event);
  }
}

void TMainForm::ThumbViewBeforeImageDrawEx(int Position, QPainter& Canvas, int Left, int Top,
                                           QRect& ImageRect) {
  // Draws the overlay strip at the box's top left: the check glyph, then "Selected", in bold blue
  // when the record is selected.
  const bool selected = RecordAt(Position).Selected;
  Canvas.drawPixmap(Left, Top, selected ? CheckedBitmap : UncheckedBitmap);
  QFont font = Canvas.font();
  font.setBold(selected);
  font.setFamily(QString::fromLatin1(kGalleryFontName));
  Canvas.setFont(font);
  Canvas.setPen(selected ? QColor(Qt::blue) : palette().color(QPalette::WindowText));
  // Moving the picture's top down by the strip's height keeps the picture clear of the overlay.
  // The delegate's restore undoes the font and pen set here.
  ImageRect.setTop(ImageRect.top() + kOverlayHeight);
  const QRect textRect(Left + kOverlayTextOffset, Top, ImageRect.right() - Left, kOverlayGlyphSize);
  Canvas.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Selected"));
}

void TMainForm::RepaintGallery() {
  ThumbView->viewport()->update();
}

void TMainForm::ThumbViewMouseDown(const QPoint& Point) {
  if (Busy) return;
  // A double click sets this flag, so the press it carries does not toggle the selection back. The
  // earlier press toggles it once, and the double click opens the editor.
  if (SkipNextMouseDown) {
    SkipNextMouseDown = false;
    return;
  }
  const int position = ThumbView->EntryAt(Point);
  if (position < 0) return;
  // Remembered for ThumbViewDblClick, which acts on the last pressed record.
  ThumbViewTag = GalleryModel->Entry(position).Tag;
  TBulkImageInfo& record = ImageInfos.at(static_cast<std::size_t>(ThumbViewTag));
  record.Selected = !record.Selected;
  RepaintGallery();
}

void TMainForm::ThumbViewDblClick() {
  // Set before the early return, so the carried press is skipped even when nothing is opened.
  SkipNextMouseDown = true;
  // Out-of-range tags return quietly here instead of throwing from at().
  if (Busy || ThumbViewTag < 0 || static_cast<std::size_t>(ThumbViewTag) >= ImageInfos.size()) {
    return;
  }
  const QString fileName =
      QString::fromStdString(ImageInfos.at(static_cast<std::size_t>(ThumbViewTag)).FileName);
  if (!IsEditorExtension(fileName)) return;
  StartEditor({fileName});
}

void TMainForm::StartEditor(const QStringList& Arguments) {
  const QString program = GetExeDir() + QString::fromLatin1(kEditorName);
  // When the program cannot be started, the status bar names the path that was tried.
  if (!FServices.StartProgram(program, Arguments)) {
    SetStatusText(QStringLiteral("The photo editor is not installed: ") + program);
  }
}

void TMainForm::SetAllSelected(bool Selected) {
  for (int position = 0; position < GalleryCount(); ++position) {
    // The selection lives in the ImageInfos records reached through each entry's Tag, so only
    // records shown in the gallery change.
    ImageInfos.at(static_cast<std::size_t>(GalleryModel->Entry(position).Tag)).Selected = Selected;
  }
  RepaintGallery();
}

void TMainForm::btnSelectAllClick() {
  SetAllSelected(true);
}

void TMainForm::btnUnselectAllClick() {
  SetAllSelected(false);
}

void TMainForm::ThumbViewMouseMove(const QPoint& Point) {
  if (Busy) return;
  const int position = ThumbView->EntryAt(Point);
  // Work is done only when the entry under the pointer changes; -1 stands for none.
  if (position == HoverIndex) return;
  HoverIndex = position;
  // Hover texts start with "File: ", so the status saved is the last one that was not a hover
  // text. Moving between entries keeps it.
  if (!StatusText().startsWith(QLatin1String(kFilePrefix))) SavedStatusText = StatusText();
  if (position < 0) {
    ClearHover();
  } else {
    ShowHover(position, Point);
  }
}

void TMainForm::ClearHover() {
  ThumbView->setToolTip(QString());
  BalloonHint->CloseHint();
  if (StatusText() != SavedStatusText) SetStatusText(SavedStatusText);
}

void TMainForm::ShowHover(int Position, const QPoint& Point) {
  // The folder is shortened to 400 pixels in the window's font, with "/" as the delimiter.
  const QFontMetrics metrics(font());
  const auto shortenFolder = [&metrics](const QString& Folder) {
    return ShortenPath(
        Folder, kHoverPathWidth,
        [&metrics](const QString& Text) { return metrics.horizontalAdvance(Text); }, u'/');
  };
  const THoverText hover =
      BuildHoverText(RecordAt(Position), shortenFolder, QLocale::system().groupSeparator());
  SetStatusText(hover.StatusText());
  BalloonHint->CloseHint();
  // The point is in viewport coordinates. It is mapped to the window and then to the screen for
  // the balloon, which closes after five seconds.
  const QPoint inWindow = ThumbView->viewport()->mapTo(this, Point);
  BalloonHint->ShowHint(mapToGlobal(inWindow), hover.BalloonText(), kBalloonDisplayMs);
}

void TMainForm::ThumbViewMouseLeave() {
  // Only the balloon closes; HoverIndex and the status text stay as they were.
  if (!Busy) BalloonHint->CloseHint();
}

void TMainForm::BrowseInto(TFolderEdit& Field) {
  const QString current = Field.Text();
  // The dialog starts at the field's text only when that text is an existing folder. An empty
  // choice leaves the field alone.
  const QString start = QFileInfo(current).isDir() ? current : QString();
  const QString chosen =
      FServices.BrowseForFolder(this, QString::fromLatin1(kFolderDialogTitle), start);
  if (!chosen.isEmpty()) Field.SetText(chosen);
}

void TMainForm::edFolderButtonClick() {
  BrowseInto(*edFolder);
}

void TMainForm::edOutputFolderButtonClick() {
  BrowseInto(*edOutputFolder);
}

void TMainForm::Contents1Click() {
  const QString guide = QString::fromLatin1(kGuideFileName);
  const QString installed =
      QDir::cleanPath(GetExeDir() + QString::fromLatin1(kInstalledGuideFolder) + guide);
  // The folder beside the executable is tried first, then the installed one, whose ".." cleanPath
  // collapses. The message names the installed path.
  for (const QString& path : {GetExeDir() + guide, installed}) {
    if (QFileInfo(path).isFile()) {
      FServices.OpenUrl(QUrl::fromLocalFile(path));
      return;
    }
  }
  SetStatusText(QStringLiteral("The user guide is not installed: ") + installed);
}

void TMainForm::miWebsiteClick() {
  if (!HomePage().isEmpty()) FServices.OpenUrl(QUrl(HomePage()));
}

void TMainForm::miJPEGEditorClick() {
  StartEditor({});
}

}  // namespace vantrel::app
