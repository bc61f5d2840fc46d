// The "Options..." command: TMainForm runs the options dialog and stores what was confirmed.

#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>

#include "Settings.h"
#include "main.h"
#include "options.h"

namespace vantrel::app {

void TMainForm::miOptionsClick() {
  TfrmOptions dialog(
      *FServices.Settings, [this] { Contents1Click(); }, this);
  // A cancelled dialog returns before any write, so the stored settings stay as they were.
  if (!dialog.Execute()) return;
  TSettingsStore& settings = *FServices.Settings;
  // The chosen extensions go out as one comma-joined text, the form the Scan command splits again.
  settings.Write(keys::FileExtension, dialog.SelectedExtensions().join(u','));
  settings.Write(keys::ThumbnailSuffix, dialog.edThumbSuffix->text());
  settings.Write(keys::MaxFile, dialog.edMaxFile->value());
  settings.Write(keys::InitSkip, dialog.edInitSkip->value());
  settings.Write(keys::MaxScanFileSize, dialog.edMaxFileSize->value());
  settings.Write(keys::RemoveTrailingGarbage, dialog.chkRemoveGarbage->isChecked());
  // Sync is called once, after all six values are written.
  settings.Sync();
}

}  // namespace vantrel::app
