#pragma once
// TMainForm: the main window of vantrel-pro. The user picks a folder, scans it, watches the
// gallery fill with one entry per file that yielded a photo or an embedded image, reads each
// entry's facts on hover and marks entries for recovery.
//
// Handlers keep the names of the window's design (btnScanJPEGClick, ThumbViewMouseMove, ...)
// and stay thin: the rules they apply live in Settings, HoverText and GalleryPicture. Everything
// the window reaches outside itself (settings, message boxes, the shell, the folder dialog) is
// passed in through TMainFormServices, so the window runs under tests without a screen.
//
// The methods are spread by concern: main.cpp builds the window and runs its life cycle,
// ScanWorkflow.cpp the Scan command and the scanner's callback, GalleryEvents.cpp the gallery's
// mouse handlers, selection and the launch commands, RecoverWorkflow.cpp the Recover command and
// OptionsCommand.cpp the options dialog's command.

#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "BulkRecover.h"

class QAction;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace vantrel::app {

class TBalloonHint;
class TGalleryModel;
class TMessageLayer;
class TSettingsStore;
class TThumbView;

// What the window uses outside itself. The entry fills it with the real services; tests with
// their own.
struct TMainFormServices {
  TSettingsStore* Settings = nullptr;         // the per-user store
  TSettingsStore* MachineSettings = nullptr;  // the machine-wide store, read on a first start
  const TMessageLayer* Messages = nullptr;
  // The shell's "open" verb on a file or web address.
  std::function<void(const QUrl& Target)> OpenUrl;
  // Starts a program detached from this one; false when it could not be started (it is not
  // installed, or cannot be run).
  std::function<bool(const QString& Program, const QStringList& Arguments)> StartProgram;
  // The browse-for-folder dialog; an empty result when the user cancels.
  std::function<QString(QWidget* Parent, const QString& Title, const QString& StartFolder)>
      BrowseForFolder;
  QString ExeDir;  // the executable's folder with a trailing delimiter
};

// The real services: QDesktopServices, QProcess, QFileDialog and the executable's folder. The
// stores and the message layer stay the caller's.
TMainFormServices DesktopServices(TSettingsStore& Settings, TSettingsStore& MachineSettings,
                                  const TMessageLayer& Messages);

// A folder field: an editable drop-down list of remembered folders and a browse button.
class TFolderEdit : public QWidget {
  Q_OBJECT

 public:
  explicit TFolderEdit(QWidget* Parent = nullptr);

  QString Text() const;
  void SetText(const QString& Text);
  QStringList Items() const;
  void AddItem(const QString& Folder);
  void InsertAtTop(const QString& Folder);
  bool ContainsItem(const QString& Folder) const;  // compared without regard to case

  QComboBox* Combo;
  QToolButton* Button;

 signals:
  void ButtonClick();
};

class TMainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit TMainForm(TMainFormServices Services, QWidget* Parent = nullptr);
  ~TMainForm() override;  // FormDestroy

  // ======== Start-up and life cycle ========
  void FormCreate();
  void FormShow();
  void edPrefixChange();
  // A resize is allowed only when the new size is above 600 x 400.
  static bool FormCanResize(int NewWidth, int NewHeight);
  bool FormCloseQuery() const;  // false while Busy
  void FormClose();             // saves the two remembered folder lists
  void Exit1Click();
  void AboutClick();

  // ======== Scan workflow ========
  void btnScanJPEGClick();
  // The scanner's callback: a gallery entry per delivered file (Index > 0); on every call pending
  // events are processed and Abort is set from the Scan button's tag.
  void ScanCallback(std::int32_t Index, const TBulkImageInfo& Info, std::int32_t& Abort);
  void EnableOutputControls(bool Enabled);

  // ======== Gallery ========
  void ThumbViewBeforeImageDrawEx(int Position, QPainter& Canvas, int Left, int Top,
                                  QRect& ImageRect);
  void ThumbViewMouseDown(const QPoint& Point);
  void ThumbViewMouseMove(const QPoint& Point);
  void ThumbViewMouseLeave();
  void ThumbViewDblClick();
  void btnSelectAllClick();
  void btnUnselectAllClick();

  // ======== Recover workflow (RecoverWorkflow.cpp) and options (OptionsCommand.cpp) ========
  // Writes the marked entries' outputs, or asks the running recovery to stop.
  void btnRecoverClick();
  // Number of records of ImageInfos, over its whole length, that are marked.
  int CountSelected() const;
  // Runs the options dialog; on OK writes its six values to the settings, else nothing.
  void miOptionsClick();

  // ======== Folder pickers and launch commands ========
  void edFolderButtonClick();
  void edOutputFolderButtonClick();
  // Opens the user guide, vantrel-guide.html, found beside the executable or in
  // <exe dir>/../share/doc/vantrel/; the status bar says so when it is in neither.
  void Contents1Click();
  // Opens the program's home page; does nothing while there is none.
  void miWebsiteClick();
  // The program's home page: empty while there is none, and Help then hides its item.
  static QString HomePage();
  void miJPEGEditorClick();
  QString GetExeDir() const { return FServices.ExeDir; }

  // Status bar panel 0, the only panel the workflows write.
  QString StatusText() const;
  void SetStatusText(const QString& Text);
  // The record of the gallery entry at Position.
  const TBulkImageInfo& RecordAt(int Position) const;
  int GalleryCount() const;

  // ======== Window state shared with the workflows ========
  std::unique_ptr<TBulkRecover> Scanner;
  std::vector<TBulkImageInfo> ImageInfos;  // by gallery tag; index 0 holds no entry
  std::int32_t ImageCount = 0;             // highest index stored by the last scan
  QString ScannedFolder;
  // The last scan's files with read errors, each named with its unreadable sectors
  // (ReadProblemText); shown in the status text as they are met and after the outcome.
  QStringList ReadProblems;
  bool Busy = false;
  QString SavedStatusText;
  int HoverIndex = -1;
  bool SkipNextMouseDown = false;
  QPixmap UncheckedBitmap;
  QPixmap CheckedBitmap;
  std::int32_t ScanButtonTag = 0;     // the abort request: 1 = abort asked
  std::int32_t ThumbViewTag = -1;     // record index of the entry last clicked
  std::int32_t RecoverButtonTag = 0;  // the recovery's abort request: 1 = abort asked

  // ======== Controls ========
  QStackedWidget* pcMain = nullptr;
  QWidget* tsMain = nullptr;
  QWidget* tsInvisible = nullptr;
  QWidget* plTop = nullptr;
  QLabel* lbFolder = nullptr;
  TFolderEdit* edFolder = nullptr;
  QCheckBox* chkSubfolder = nullptr;
  QPushButton* btnScanJPEG = nullptr;
  QWidget* plLeft = nullptr;
  QWidget* plPhoto = nullptr;
  QWidget* plRight = nullptr;
  TThumbView* ThumbView = nullptr;
  TGalleryModel* GalleryModel = nullptr;
  QWidget* plBottom = nullptr;
  QLabel* lbPrefix = nullptr;
  QLineEdit* edPrefix = nullptr;
  QCheckBox* chkThumbnails = nullptr;
  QLabel* lbOutputFolder = nullptr;
  TFolderEdit* edOutputFolder = nullptr;
  QPushButton* btnSelectAll = nullptr;
  QPushButton* btnUnselectAll = nullptr;
  QPushButton* btnRecover = nullptr;
  QLabel* StatusPanel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  TBalloonHint* BalloonHint = nullptr;
  QAction* miOptions = nullptr;
  QAction* miJPEGEditor = nullptr;
  QAction* Exit1 = nullptr;
  QAction* Contents1 = nullptr;
  QAction* miWebsite = nullptr;
  QAction* miAbout = nullptr;
  QString AboutTitle;
  QString AboutText;

 protected:
  void showEvent(QShowEvent* Event) override;
  void closeEvent(QCloseEvent* Event) override;
  bool eventFilter(QObject* Watched, QEvent* Event) override;

 private:
  // Starts the sibling editor with Arguments; says in the status bar when it is not there.
  void StartEditor(const QStringList& Arguments);
  void FitOnScreen();
  void CreateControls();
  QWidget* CreateTopPanel();
  QWidget* CreateCentre();
  QWidget* CreateBottomPanel();
  void CreateStatusBar();
  void CreateMenus();
  void ConnectHandlers();
  void SetScanButton(bool Scanning);
  void AddGalleryEntry(std::int32_t Index, const TBulkImageInfo& Info);
  void LoadGalleryPicture(int Position, const TMemoryStream& Stream, TBulkImageInfo& Record);
  std::int32_t RunScan(QString& Failure);
  void ReportScanResult(std::int32_t Result, const QString& Failure);
  void ShowHover(int Position, const QPoint& Point);
  void ClearHover();
  void SetAllSelected(bool Selected);
  void BrowseInto(TFolderEdit& Field);
  void RepaintGallery();
  struct TRecoverRun;
  void SetRecoverButton(bool Running);
  bool CheckRecoverTargets(TRecoverRun& Run);
  bool AskOverwrite(const TRecoverRun& Run);
  void StartRecovery();
  void RecoverMarkedEntries(TRecoverRun& Run);
  void RecoverEntry(TRecoverRun& Run, const std::string& FileName);
  bool SaveOutput(TRecoverRun& Run, const TMemoryStream& Stream, const std::string& Path,
                  const QString& FailureText);
  void FinishRecovery(const TRecoverRun& Run);

  TMainFormServices FServices;
  bool FShownOnce = false;
};

}  // namespace vantrel::app
