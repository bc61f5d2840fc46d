// The Scan command and the scanner's callback: TMainForm's scan workflow.

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <cmath>
#include <limits>

#include "FileTypes.h"
#include "Gallery.h"
#include "GalleryPicture.h"
#include "Glyphs.h"
#include "HoverText.h"
#include "MessageLayer.h"
#include "RecoverFiles.h"
#include "RepairWords.h"
#include "Settings.h"
#include "main.h"

namespace vantrel::app {
namespace {

// ImageInfos grows by this many records at a time, so a scan reallocates it rarely.
constexpr std::size_t kImageInfosGrowth = 2000;
constexpr std::int64_t kBytesPerMegabyte = 1048576;
// Not a ScanFolder result: an error was raised during the scan and reported.
constexpr std::int32_t kScanFailed = std::numeric_limits<std::int32_t>::min();
const QString kScanCaption = QStringLiteral("&Scan");
const QString kAbortCaption = QStringLiteral("A&bort");

// The record as the gallery keeps it: every field but the streams, which the scanner frees
// when the callback returns.
TBulkImageInfo CopyWithoutStreams(const TBulkImageInfo& Info) {
  TBulkImageInfo copy;
  copy.FileName = Info.FileName;
  copy.HeaderRebuilt = Info.HeaderRebuilt;
  copy.ThumbnailCount = Info.ThumbnailCount;
  copy.Status = Info.Status;
  copy.AnalysisResult = Info.AnalysisResult;
  copy.Selected = Info.Selected;
  copy.DateTime = Info.DateTime;
  copy.Width = Info.Width;
  copy.Height = Info.Height;
  copy.Model = Info.Model;
  copy.StreamSize = Info.StreamSize;
  copy.Edits = Info.Edits;
  copy.ExifStreamTaken = Info.ExifStreamTaken;
  for (const TBulkThumbnail& thumbnail : Info.Thumbnails) {
    copy.Thumbnails.push_back({nullptr, thumbnail.Width, thumbnail.Height, thumbnail.Size});
  }
  return copy;
}

QImage ToImage(const TRgbPicture& Picture, qreal DevicePixelRatio) {
  const QImage view(Picture.Pixels.data(), Picture.Width, Picture.Height, Picture.Width * 3,
                    QImage::Format_RGB888);
  QImage image = view.copy();
  image.setDevicePixelRatio(DevicePixelRatio);
  return image;
}

}  // namespace

void TMainForm::SetScanButton(bool Scanning) {
  btnScanJPEG->setText(Scanning ? kAbortCaption : kScanCaption);
  btnScanJPEG->setIcon(Scanning ? AbortGlyph() : ScanGlyph());
}

void TMainForm::EnableOutputControls(bool Enabled) {
  for (QWidget* control :
       std::initializer_list<QWidget*>{btnSelectAll, btnUnselectAll, lbPrefix, edPrefix,
                                       chkThumbnails, lbOutputFolder, edOutputFolder, btnRecover}) {
    control->setEnabled(Enabled);
  }
}

void TMainForm::btnScanJPEGClick() {
  if (btnScanJPEG->text() != kScanCaption) {
    if (btnScanJPEG->text() == kAbortCaption) {
      ScanButtonTag = 1;
      Busy = false;
      btnScanJPEG->setEnabled(false);
    }
    EnableOutputControls(GalleryCount() > 0);
    return;
  }
  const std::vector<std::string> extensions =
      SplitCommaText(FServices.Settings->Read(keys::FileExtension).toStdString());
  if (extensions.empty()) {
    FServices.Messages->ShowError(this,
                                  QStringLiteral("No file types selected. Click 'File' -> "
                                                 "'Options...' to select file types to scan."));
    return;
  }
  Scanner->SetExtensions(extensions);
  const QString folder = WithHomeExpanded(edFolder->Text().trimmed());
  if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
    FServices.Messages->ShowError(this, folder.isEmpty()
                                            ? QStringLiteral("Please specify a folder.")
                                            : QStringLiteral("Folder does not exists."));
    if (edFolder->isEnabled() && edFolder->isVisible()) edFolder->setFocus();
    return;
  }
  ScannedFolder = folder;
  if (!edFolder->ContainsItem(folder)) edFolder->InsertAtTop(folder);
  QString failure;
  const std::int32_t result = RunScan(failure);
  ReportScanResult(result, failure);
}

// Steps from the button's change to Abort up to the scanner's return: the result, or
// kScanFailed with the error's text in Failure when an error was caught.
std::int32_t TMainForm::RunScan(QString& Failure) {
  // A request left from an aborted scan that then failed must not stop this one; one made
  // from here on is honoured.
  ScanButtonTag = 0;
  SetScanButton(true);
  EnableOutputControls(false);
  SetStatusText(QStringLiteral("Scanning..."));
  QCoreApplication::processEvents();
  ImageCount = 0;
  ImageInfos.clear();
  ReadProblems.clear();
  GalleryModel->Clear();
  // Gallery positions and tags of the previous scan name other entries now.
  HoverIndex = -1;
  ThumbViewTag = -1;
  const int maxFile = FServices.Settings->Read(keys::MaxFile);
  const int initSkip = FServices.Settings->Read(keys::InitSkip);
  Busy = true;
  try {
    Scanner->FMaxFileSize = FServices.Settings->Read(keys::MaxScanFileSize) * kBytesPerMegabyte;
    Scanner->FRemoveTrailingGarbage = FServices.Settings->Read(keys::RemoveTrailingGarbage);
    return Scanner->ScanFolder(ScannedFolder.toStdString(), chkSubfolder->isChecked(), maxFile,
                               initSkip,
                               [this](std::int32_t Index, const TBulkImageInfo& Info,
                                      std::int32_t& Abort) { ScanCallback(Index, Info, Abort); });
  } catch (const std::exception& error) {
    Failure = QString::fromLocal8Bit(error.what());
    return kScanFailed;
  }
}

// The window reaches its final state (status text, Scan button, output controls) before the
// outcome's box appears, so the box never stands over a window that still looks busy.
void TMainForm::ReportScanResult(std::int32_t Result, const QString& Failure) {
  if (Result == kScanFailed) {
    SetStatusText(QStringLiteral("Scanning failed"));
  } else {
    const QString count = QString::number(GalleryCount());
    QString text = (ScanButtonTag == 1 ? QStringLiteral("Scanning aborted (%1 images found)")
                                       : QStringLiteral("Scanning completed (%1 images found)"))
                       .arg(count);
    ScanButtonTag = 0;
    // The files read around their errors stay named after the outcome.
    if (!ReadProblems.isEmpty())
      text += QStringLiteral(". Read errors: ") + ReadProblems.join("; ");
    SetStatusText(text);
  }
  Busy = false;
  SetScanButton(false);
  btnScanJPEG->setEnabled(true);
  EnableOutputControls(GalleryCount() > 0);
  QCoreApplication::processEvents();
  if (Result == kScanFailed) {
    FServices.Messages->ShowError(this, Failure);
  } else if (Result == TBulkRecover::kAborted || Result == TBulkRecover::kMaximumReached ||
             Result == TBulkRecover::kScanCompleted) {
    FServices.Messages->ShowInformation(this, QString::fromStdString(ScanResultMessage(Result)));
  } else {
    FServices.Messages->ShowError(this, QString::fromStdString(ScanResultMessage(Result)));
  }
}

void TMainForm::ScanCallback(std::int32_t Index, const TBulkImageInfo& Info, std::int32_t& Abort) {
  if (Index > 0) AddGalleryEntry(Index, Info);
  if (!Info.ReadProblem.empty()) {
    ReadProblems << QString::fromStdString(Info.ReadProblem);
    SetStatusText(QStringLiteral("Read error: ") + ReadProblems.back());
  }
  QCoreApplication::processEvents();
  Abort = ScanButtonTag;
}

void TMainForm::AddGalleryEntry(std::int32_t Index, const TBulkImageInfo& Info) {
  ImageCount = Index;
  const auto at = static_cast<std::size_t>(Index);
  if (at >= ImageInfos.size()) ImageInfos.resize(at + kImageInfosGrowth);
  TBulkImageInfo& record = ImageInfos[at];
  record = CopyWithoutStreams(Info);
  record.Selected = false;
  record.DateTime.clear();
  record.Model.clear();
  QFont font = ThumbView->font();
  font.setFamily(QString::fromLatin1(kGalleryFontName));
  const int position = GalleryModel->Append(Index, NamePart(QString::fromStdString(Info.FileName)),
                                            font, IsRepaired(OutcomeOf(record)));
  if (Info.Stream != nullptr) LoadGalleryPicture(position, *Info.Stream, record);
  SetStatusText(QStringLiteral("Scanning... (%1 images found)").arg(GalleryCount()));
}

void TMainForm::LoadGalleryPicture(int Position, const TMemoryStream& Stream,
                                   TBulkImageInfo& Record) {
  try {
    // The picture has as many pixels as the cell covers on the screen, so it stays sharp at any
    // scale.
    const qreal ratio = ThumbView->devicePixelRatioF();
    const TGalleryPicture picture = MakeGalleryPicture(
        Stream.Bytes(), static_cast<std::int32_t>(std::lround(kCellWidth * ratio)),
        static_cast<std::int32_t>(std::lround(kCellHeight * ratio)));
    if (picture.Exif) {
      Record.DateTime =
          LocaliseExifDate(QString::fromStdString(picture.Exif->DateTime)).toStdString();
      Record.Width = picture.Exif->PixelWidth;
      Record.Height = picture.Exif->PixelHeight;
      Record.Model = picture.Exif->Model;
    }
    if (picture.Picture) GalleryModel->SetPicture(Position, ToImage(*picture.Picture, ratio));
  } catch (const std::exception&) {
    // A picture that cannot be made leaves the entry as it is; the scan goes on.
  }
}

int TMainForm::GalleryCount() const {
  return GalleryModel->Count();
}

const TBulkImageInfo& TMainForm::RecordAt(int Position) const {
  return ImageInfos.at(static_cast<std::size_t>(GalleryModel->Entry(Position).Tag));
}

}  // namespace vantrel::app
