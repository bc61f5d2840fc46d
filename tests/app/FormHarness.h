#pragma once
// A main window for the recovery and options tests: its settings in a temporary folder, every
// message box recorded and every Yes/No question answered from a table, the shell's launches
// recorded. Also the small file helpers those tests share.

#include <QCheckBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMap>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <vector>

#include "AppFixtures.h"
#include "MessageLayer.h"
#include "Settings.h"
#include "TestSupport.h"
#include "main.h"

namespace vantrel::test {

namespace fs = std::filesystem;

inline QString Q(const fs::path& Path) {
  return QString::fromStdString(Path.string());
}

// The question texts of the Recover command.
inline const QString kSameFolderQuestion =
    QStringLiteral("Output folder same as source folder, do you want to continue?");
inline const QString kOverwriteQuestion = QStringLiteral(
    "Existing files in the output folder may be overwritten. Do you want to continue?");

class TFormHarness {
 public:
  TFormHarness() {
    UseSettingsFolders(FSettingsRoot.Path());
    User = std::make_unique<app::TSettingsStore>();
    Machine = std::make_unique<app::TSettingsStore>(QSettings::SystemScope);
    Messages.SetAnswer([this](const app::TMessage& Message) {
      Boxes.push_back(Message);
      if (Message.Kind == app::TMessageKind::Question) Questions << Message.Text;
      return Answers.value(Message.Text, false);
    });
    app::TMainFormServices services;
    services.Settings = User.get();
    services.MachineSettings = Machine.get();
    services.Messages = &Messages;
    services.OpenUrl = [this](const QUrl& Target) { Opened << Target; };
    services.StartProgram = [](const QString&, const QStringList&) { return true; };
    services.BrowseForFolder = [](QWidget*, const QString&, const QString&) { return QString(); };
    services.ExeDir = QStringLiteral("/opt/vantrel/");
    Form = std::make_unique<app::TMainForm>(services);
    Form->show();
    Form->activateWindow();
  }

  // Scans Folder for the given types through the Scan button, its box answered.
  void Scan(const fs::path& Folder, const QString& Types, bool Subfolders = true) {
    User->Write(app::keys::FileExtension, Types);
    Form->edFolder->SetText(Q(Folder));
    Form->chkSubfolder->setChecked(Subfolders);
    Form->btnScanJPEG->click();
    Boxes.clear();
  }

  // Marks the records whose file names end with one of the names.
  void Mark(const QStringList& Names) {
    for (TBulkImageInfo& record : Form->ImageInfos) {
      for (const QString& name : Names) {
        if (!record.FileName.empty() && Q(record.FileName).endsWith(u'/' + name))
          record.Selected = true;
      }
    }
  }

  // Sets the output folder and prefix, then presses Recover.
  void Recover(const fs::path& Output, const QString& Prefix = QStringLiteral("R_")) {
    Form->edOutputFolder->SetText(Q(Output));
    Form->edPrefix->setText(Prefix);
    Form->btnRecover->click();
  }

  // The records by tag, from 1 to ImageCount, that hold a file.
  std::vector<const TBulkImageInfo*> RecordsInTagOrder() const {
    std::vector<const TBulkImageInfo*> records;
    for (std::int32_t i = 1; i <= Form->ImageCount; ++i) {
      const TBulkImageInfo& record = Form->ImageInfos.at(static_cast<std::size_t>(i));
      if (!record.FileName.empty()) records.push_back(&record);
    }
    return records;
  }

  std::unique_ptr<app::TSettingsStore> User;
  std::unique_ptr<app::TSettingsStore> Machine;
  app::TMessageLayer Messages;
  std::vector<app::TMessage> Boxes;
  QStringList Questions;
  QMap<QString, bool> Answers;  // a question not listed is answered No
  QList<QUrl> Opened;
  std::unique_ptr<app::TMainForm> Form;

 private:
  TTempDir FSettingsRoot;
};

// Every regular file below Root, as paths relative to it, sorted.
inline QStringList FilesBelow(const fs::path& Root) {
  QStringList files;
  if (!fs::exists(Root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(Root)) {
    if (entry.is_regular_file()) files << Q(fs::relative(entry.path(), Root));
  }
  files.sort();
  return files;
}

}  // namespace vantrel::test
