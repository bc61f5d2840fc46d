// The Recover command: TMainForm's recover workflow. Each marked gallery entry's file is read and
// processed again from its source, and its recovered main image (and, with "Extract thumbnails",
// its embedded images) is written below the output folder under the names of OutputNames.h,
// mirroring the scanned folder tree. The Recover button doubles as the Abort button.

#include <QCheckBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <optional>
#include <set>

#include "Gallery.h"
#include "Glyphs.h"
#include "MessageLayer.h"
#include "OutputFiles.h"
#include "OutputNames.h"
#include "RecoverFiles.h"
#include "Settings.h"
#include "main.h"

namespace vantrel::app {
namespace {

const QString kRecoverCaption = QStringLiteral("&Recover");
const QString kAbortCaption = QStringLiteral("A&bort");
const QString kSavedText = QStringLiteral("Saved successfully: ");
const QString kMainFailedText = QStringLiteral("Failed to save: ");
const QString kEmbeddedFailedText = QStringLiteral("Failed to saved: ");

std::string BlankTrimmed(const QString& Text) {
  return TrimBlanks(Text.toStdString());
}

}  // namespace

// One run of the Recover command: what it writes to and what it has counted.
struct TMainForm::TRecoverRun {
  std::string OutputFolder;  // the output folder text without its blanks
  std::string Prefix;        // the prefix text without its blanks
  int Marked = 0;            // CountSelected at the start
  int Processed = 0;         // marked entries handled
  int Recovered = 0;         // main-image outputs written (see RecoverEntry)
  int Extracted = 0;         // embedded-image outputs written
  // Writes the outputs; every file of the gallery is a source: never written, never counted.
  std::optional<TOutputWriter> Writer;
};

int TMainForm::CountSelected() const {
  int count = 0;
  for (const TBulkImageInfo& record : ImageInfos)
    count += record.Selected ? 1 : 0;
  return count;
}

void TMainForm::SetRecoverButton(bool Running) {
  btnRecover->setText(Running ? kAbortCaption : kRecoverCaption);
  btnRecover->setIcon(Running ? AbortGlyph() : RecoverGlyph());
}

void TMainForm::btnRecoverClick() {
  if (btnRecover->text() == kAbortCaption) {
    Busy = false;
    RecoverButtonTag = 1;
    btnRecover->setEnabled(false);
    return;
  }
  TRecoverRun run;
  run.Marked = CountSelected();
  if (!CheckRecoverTargets(run)) return;
  StartRecovery();
  try {
    RecoverMarkedEntries(run);
  } catch (const std::exception& error) {
    // An input/output error while reading a source: the run ends as any other, then the error
    // is reported.
    FinishRecovery(run);
    FServices.Messages->ShowError(this, QString::fromLocal8Bit(error.what()));
    return;
  }
  FinishRecovery(run);
}

// The checks before anything is written, each with its box; false when the command stops.
bool TMainForm::CheckRecoverTargets(TRecoverRun& Run) {
  if (Run.Marked == 0) {
    FServices.Messages->ShowInformation(this, QStringLiteral("Please select photo(s) to recover."));
    ThumbView->setFocus();
    return false;
  }
  Run.OutputFolder = BlankTrimmed(WithHomeExpanded(edOutputFolder->Text().trimmed()));
  Run.Prefix = BlankTrimmed(edPrefix->text());
  const QString output = QString::fromStdString(Run.OutputFolder);
  if (output.isEmpty() || !QFileInfo(output).isDir()) {
    if (output.isEmpty()) {
      FServices.Messages->ShowInformation(this, QStringLiteral("Please select an output folder."));
    } else {
      FServices.Messages->ShowError(this, output + QStringLiteral(" does not exist."));
    }
    edOutputFolder->setFocus();
    return false;
  }
  const QString folder =
      QString::fromStdString(BlankTrimmed(WithHomeExpanded(edFolder->Text().trimmed())));
  if (Run.Prefix.empty() && SameFolder(output, folder) &&
      !FServices.Messages->AskYesNo(
          this, QStringLiteral("Output folder same as source folder, do you want to continue?"))) {
    return false;
  }
  if (!edOutputFolder->ContainsItem(output)) edOutputFolder->InsertAtTop(output);
  return AskOverwrite(Run);
}

// Asks before writing where an entry named like an output may already be: the output folder
// and every folder below it that a marked entry's outputs go to. True when nothing is there or
// the user goes on.
bool TMainForm::AskOverwrite(const TRecoverRun& Run) {
  std::set<std::string> folders = {Run.OutputFolder};
  const std::string scanned = ScannedFolder.toStdString();
  for (const TBulkImageInfo& record : ImageInfos) {
    if (!record.Selected) continue;
    folders.insert(MakeOutputPaths(record.FileName, scanned, Run.OutputFolder, Run.Prefix).Folder);
  }
  for (const std::string& folder : folders) {
    if (ListPrefixedEntries(folder, Run.Prefix).empty()) continue;
    return FServices.Messages->AskYesNo(
        this,
        QStringLiteral(
            "Existing files in the output folder may be overwritten. Do you want to continue?"));
  }
  return true;
}

// While a recovery runs nothing may change the gallery or its marks: a scan would empty the
// records the loop reads, so the Scan and selection buttons are off as well as the gallery.
void TMainForm::StartRecovery() {
  SetRecoverButton(true);
  Busy = true;
  for (QPushButton* button : {btnScanJPEG, btnSelectAll, btnUnselectAll})
    button->setEnabled(false);
  QCoreApplication::processEvents();
  ProgressBar->show();
  ThumbView->setEnabled(false);
  ProgressBar->setValue(0);
}

void TMainForm::RecoverMarkedEntries(TRecoverRun& Run) {
  const auto last = std::min<std::size_t>(static_cast<std::size_t>(std::max(ImageCount, 0)),
                                          ImageInfos.empty() ? 0 : ImageInfos.size() - 1);
  Run.Writer.emplace(Run.Prefix);
  for (std::size_t i = 1; i <= last; ++i) {
    if (!ImageInfos[i].FileName.empty()) Run.Writer->AddSource(ImageInfos[i].FileName);
  }
  for (std::size_t i = 1; i <= last; ++i) {
    if (!ImageInfos[i].Selected) continue;
    RecoverEntry(Run, ImageInfos[i].FileName);
    ProgressBar->setValue(RoundedPercent(static_cast<std::int64_t>(i), ImageCount));
    if (RecoverButtonTag == 1) break;
    QCoreApplication::processEvents();
  }
}

void TMainForm::RecoverEntry(TRecoverRun& Run, const std::string& FileName) {
  ++Run.Processed;
  const TOutputPaths paths =
      MakeOutputPaths(FileName, ScannedFolder.toStdString(), Run.OutputFolder, Run.Prefix);
  TBulkImageInfo result;  // its streams are freed when the entry is done, written or not
  Scanner->RecoverFile(FileName, /*Repair=*/true, /*ExtractEmbedded=*/true, result);
  // Without a recovered photo, a file at the base name counts, unless it is a source.
  const bool recovered = result.Stream != nullptr
                             ? SaveOutput(Run, *result.Stream, paths.MainImage, kMainFailedText)
                             : Run.Writer->IsOutputFile(paths.Base);
  if (recovered) ++Run.Recovered;
  if (!chkThumbnails->isChecked() || result.ThumbnailCount < 1) return;
  const std::string suffix = FServices.Settings->Read(keys::ThumbnailSuffix).toStdString();
  const auto count =
      std::min(static_cast<std::size_t>(result.ThumbnailCount), result.Thumbnails.size());
  for (std::size_t j = 0; j < count; ++j) {
    const TBulkThumbnail& thumbnail = result.Thumbnails[j];
    if (thumbnail.Stream == nullptr) continue;
    const std::string path = EmbeddedImagePath(paths.Base, suffix, static_cast<int>(j + 1),
                                               thumbnail.Width, thumbnail.Height);
    if (SaveOutput(Run, *thumbnail.Stream, path, kEmbeddedFailedText)) ++Run.Extracted;
  }
}

// Writes one output under the writer's rules: its folder is created when missing (a folder that
// cannot be made gets no status line), then the bytes, unchanged. True when it was written; the
// status line names the path written to.
bool TMainForm::SaveOutput(TRecoverRun& Run, const TMemoryStream& Stream, const std::string& Path,
                           const QString& FailureText) {
  const TSaveResult result = Run.Writer->Save(Path, Stream.Bytes());
  if (result.Outcome == TSaveOutcome::NoFolder) return false;
  const bool saved = result.Outcome == TSaveOutcome::Saved;
  SetStatusText((saved ? kSavedText : FailureText) + QString::fromStdString(result.Path));
  return saved;
}

void TMainForm::FinishRecovery(const TRecoverRun& Run) {
  ProgressBar->hide();
  ThumbView->setEnabled(true);
  const bool aborted = RecoverButtonTag == 1;
  if (aborted)
    FServices.Messages->ShowInformation(this, QStringLiteral("Recovery aborted by user."));
  SetStatusText(QString::fromStdString(RecoveryStatusLine(
      aborted, Run.Recovered, Run.Marked, chkThumbnails->isChecked(), Run.Extracted)));
  RecoverButtonTag = 0;
  SetRecoverButton(false);
  btnRecover->setEnabled(true);
  Busy = false;
  for (QPushButton* button : {btnScanJPEG, btnSelectAll, btnUnselectAll})
    button->setEnabled(true);
}

}  // namespace vantrel::app
