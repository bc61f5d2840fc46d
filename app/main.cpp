/*
 * Builds vantrel-pro's main window, runs its life cycle and supplies the desktop form of the
 * services the window uses. The constructor creates the controls, connects their signals, sizes
 * and centres the window. FormCreate then fills both folder fields from the per-user store, seeds
 * that store from the machine-wide one when it holds no group, and creates the scanner. Each
 * non-spontaneous show reloads the output prefix; closing is refused while Busy, and otherwise
 * both folder lists are saved and the store synced.
 */
#include "main.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "BalloonHint.h"
#include "Gallery.h"
#include "Glyphs.h"
#include "MessageLayer.h"
#include "Settings.h"

namespace vantrel::app {
namespace {

constexpr char kProductName[] = "Vantrel Pro";
constexpr char kProductVersion[] = "5.0";
// The window's size at start, and the limits a resize must stay above.
constexpr int kStartWidth = 706;
constexpr int kStartHeight = 543;
// Both limits are exclusive: the constructor sets the minimum size to 601 x 401, matching
// FormCanResize.
constexpr int kMinWidthExclusive = 600;
constexpr int kMinHeightExclusive = 400;
// Panel sizes of the window's layout, in pixels.
constexpr int kTopPanelHeight = 57;
constexpr int kBottomPanelHeight = 100;
constexpr int kMarginPanelWidth = 25;
constexpr int kStatusPanelWidth = 300;
constexpr int kProgressPanelMinWidth = 200;
constexpr int kLastPanelWidth = 5;

// The status bar's text panel: a text too long for its fixed width ends in an ellipsis on
// screen; the whole text stays the label's text and, while it is cut, its tooltip.
class TStatusPanel : public QLabel {
 public:
  // Text set through here keeps the tooltip in step; a plain setText leaves the tooltip as it was.
  void SetWholeText(const QString& Text) {
    setText(Text);
    UpdateToolTip();
  }

 protected:
  // Replaces QLabel's painting so the text is drawn cut to the current width, ending in an
  // ellipsis when too long.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(contentsRect(), Qt::AlignLeft | Qt::AlignVCenter, ShownText());
  }
  // A new width changes what fits, so the tooltip is worked out again.
  void resizeEvent(QResizeEvent* Event) override {
    QLabel::resizeEvent(Event);
    UpdateToolTip();
  }

 private:
  QString ShownText() const {
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
  }
  // The tooltip is empty while the whole text fits, and holds the full text once it is cut.
  void UpdateToolTip() { setToolTip(ShownText() == text() ? QString() : text()); }
};

// The window frame's margins: the platform's once the window has a frame, before that room for
// a title bar and thin borders.
QMargins FrameMargins(const QWidget& Window) {
  // Before the window is first shown there may be no native window, or one whose frame is still
  // unknown and reported as zero margins.
  if (const QWindow* handle = Window.windowHandle()) {
    if (!handle->frameMargins().isNull()) return handle->frameMargins();
  }
  // With a title bar height of 20 the guess is 4, 24, 4 and 4 pixels.
  constexpr int kBorder = 4;
  return {kBorder, Window.style()->pixelMetric(QStyle::PM_TitleBarHeight) + kBorder, kBorder,
          kBorder};
}

QWidget* FixedWidthPanel(int Width) {
  auto* panel = new QWidget;
  panel->setFixedWidth(Width);
  return panel;
}

}  // namespace

TMainFormServices DesktopServices(TSettingsStore& Settings, TSettingsStore& MachineSettings,
                                  const TMessageLayer& Messages) {
  TMainFormServices services;
  services.Settings = &Settings;
  services.MachineSettings = &MachineSettings;
  services.Messages = &Messages;
  services.OpenUrl = [](const QUrl& Target) { QDesktopServices::openUrl(Target); };
  services.StartProgram = [](const QString& Program, const QStringList& Arguments) {
    return QProcess::startDetached(Program, Arguments);
  };
  services.BrowseForFolder = [](QWidget* Parent, const QString& Title, const QString& Start) {
    return QFileDialog::getExistingDirectory(Parent, Title, Start);
  };
  // Ends with '/', so a file name can be appended directly.
  services.ExeDir = QCoreApplication::applicationDirPath() + u'/';
  return services;
}

// ======== TFolderEdit ========

TFolderEdit::TFolderEdit(QWidget* Parent)
    : QWidget(Parent), Combo(new QComboBox(this)), Button(new QToolButton(this)) {
  Combo->setEditable(true);
  // Text typed and confirmed with Enter is not added to the list; the list grows through AddItem
  // and InsertAtTop instead.
  Combo->setInsertPolicy(QComboBox::NoInsert);
  Combo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  Combo->setMinimumContentsLength(20);
  Combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  Button->setText(QStringLiteral("..."));
  Button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
  Button->setToolButtonStyle(Qt::ToolButtonIconOnly);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(Combo);
  layout->addWidget(Button);
  // Focus given to the field goes on to the editable combo box.
  setFocusProxy(Combo);
  connect(Button, &QToolButton::clicked, this, &TFolderEdit::ButtonClick);
}

QString TFolderEdit::Text() const {
  return Combo->currentText();
}

void TFolderEdit::SetText(const QString& Text) {
  Combo->setEditText(Text);
}

QStringList TFolderEdit::Items() const {
  QStringList items;
  for (int i = 0; i < Combo->count(); ++i)
    items << Combo->itemText(i);
  return items;
}

void TFolderEdit::AddItem(const QString& Folder) {
  // Adding the first item to an empty combo box makes it current and overwrites the edit text, so
  // the typed text is saved and put back.
  const QString text = Combo->currentText();
  Combo->addItem(Folder);
  Combo->setEditText(text);
}

void TFolderEdit::InsertAtTop(const QString& Folder) {
  const QString text = Combo->currentText();
  Combo->insertItem(0, Folder);
  Combo->setEditText(text);
}

bool TFolderEdit::ContainsItem(const QString& Folder) const {
  // Builds the whole item list on each call; "C:/Photos" matches "c:/photos".
  return Items().contains(Folder, Qt::CaseInsensitive);
}

// ======== TMainForm: building the window ========

TMainForm::TMainForm(TMainFormServices Services, QWidget* Parent)
    : QMainWindow(Parent), FServices(std::move(Services)) {
  // Controls must exist before ConnectHandlers wires them and before FormCreate fills them.
  CreateControls();
  ConnectHandlers();
  resize(kStartWidth, kStartHeight);
  // One pixel above each exclusive limit; FitOnScreen may lower this minimum further on a small
  // screen.
  setMinimumSize(kMinWidthExclusive + 1, kMinHeightExclusive + 1);
  FitOnScreen();
  FormCreate();
}

// Centres the window on its screen with its frame inside the available geometry. At a large
// scale factor the screen may have less room than the start size, or even than the resize
// limits: the window then gets what there is.
void TMainForm::FitOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr) return;
  const QRect available = screen->availableGeometry();
  const QMargins frame = FrameMargins(*this);
  // Example: an available area of 1280 x 680 with margins 4, 28, 4, 4 leaves room of 1272 x 648,
  // so 706 x 543 fits unchanged and the 714 x 575 outer rectangle is centred.
  const QSize room = available.size().shrunkBy(frame);
  // Lowering the minimum first lets the resize below go under 601 x 401 when the room is smaller,
  // for example to 560 x 380.
  setMinimumSize(minimumSize().boundedTo(room));
  resize(size().boundedTo(room));
  // Centring uses the outer rectangle, frame included, and its top-left becomes the position given
  // to move.
  QRect outer(QPoint(), size().grownBy(frame));
  outer.moveCenter(available.center());
  move(outer.topLeft());
}

void TMainForm::CreateControls() {
  pcMain = new QStackedWidget(this);
  // The stack holds the working page and an empty page; FormCreate makes the working page current.
  tsMain = new QWidget;
  tsInvisible = new QWidget;
  pcMain->addWidget(tsMain);
  pcMain->addWidget(tsInvisible);
  auto* page = new QVBoxLayout(tsMain);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);
  page->addWidget(CreateTopPanel());
  // Only the centre takes stretch, so the top and bottom panels keep their fixed heights as the
  // window grows.
  page->addWidget(CreateCentre(), 1);
  page->addWidget(CreateBottomPanel());
  setCentralWidget(pcMain);
  CreateStatusBar();
  CreateMenus();
  BalloonHint = new TBalloonHint(this);
}

QWidget* TMainForm::CreateTopPanel() {
  plTop = new QWidget;
  plTop->setFixedHeight(kTopPanelHeight);
  lbFolder = new QLabel(QStringLiteral("Fol&der"));
  edFolder = new TFolderEdit;
  // The buddy is the combo itself, so the label's mnemonic focuses its edit field.
  lbFolder->setBuddy(edFolder->Combo);
  chkSubfolder = new QCheckBox(QStringLiteral("Scan su&bfolder"));
  btnScanJPEG = new QPushButton;
  btnScanJPEG->setMinimumWidth(96);
  btnScanJPEG->setIconSize({16, 16});
  // Puts the button in its idle state before any handler is connected.
  SetScanButton(false);
  auto* row = new QHBoxLayout(plTop);
  row->setContentsMargins(kMarginPanelWidth, 8, kMarginPanelWidth, 8);
  row->setSpacing(10);
  row->addWidget(lbFolder);
  row->addWidget(edFolder, 1);
  row->addWidget(chkSubfolder);
  row->addWidget(btnScanJPEG);
  return plTop;
}

QWidget* TMainForm::CreateCentre() {
  auto* centre = new QWidget;
  plLeft = FixedWidthPanel(kMarginPanelWidth);
  plRight = FixedWidthPanel(kMarginPanelWidth);
  auto* frame = new QFrame;
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Sunken);
  plPhoto = frame;
  GalleryModel = new TGalleryModel(this);
  ThumbView = new TThumbView;
  ThumbView->setModel(GalleryModel);
  // The delegate is handed a callback into ThumbViewBeforeImageDrawEx, passing position, painter,
  // origin and an image rectangle the handler may change.
  ThumbView->setItemDelegate(new TGalleryDelegate(
      *GalleryModel,
      [this](int Position, QPainter& Canvas, int Left, int Top, QRect& ImageRect) {
        ThumbViewBeforeImageDrawEx(Position, Canvas, Left, Top, ImageRect);
      },
      ThumbView));
  // Routes the gallery viewport's events, mouse events included, through this window's
  // eventFilter.
  ThumbView->viewport()->installEventFilter(this);
  auto* inside = new QVBoxLayout(plPhoto);
  inside->setContentsMargins(1, 1, 1, 1);
  inside->addWidget(ThumbView);
  auto* row = new QHBoxLayout(centre);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  row->addWidget(plLeft);
  row->addWidget(plPhoto, 1);
  row->addWidget(plRight);
  return centre;
}

QWidget* TMainForm::CreateBottomPanel() {
  plBottom = new QWidget;
  plBottom->setFixedHeight(kBottomPanelHeight);
  lbPrefix = new QLabel(QStringLiteral("Output file &prefix"));
  edPrefix = new QLineEdit;
  edPrefix->setMaximumWidth(120);
  lbPrefix->setBuddy(edPrefix);
  chkThumbnails = new QCheckBox(QStringLiteral("Extract &thumbnails "));
  lbOutputFolder = new QLabel(QStringLiteral("&Output folder"));
  edOutputFolder = new TFolderEdit;
  lbOutputFolder->setBuddy(edOutputFolder->Combo);
  btnSelectAll = new QPushButton(QStringLiteral("Select &All"));
  btnUnselectAll = new QPushButton(QStringLiteral("&Unselect All"));
  btnRecover = new QPushButton;
  btnRecover->setMinimumSize(96, 56);
  btnRecover->setIconSize({16, 16});
  SetRecoverButton(false);
  auto* grid = new QGridLayout(plBottom);
  grid->setContentsMargins(kMarginPanelWidth, 10, kMarginPanelWidth, 10);
  grid->setHorizontalSpacing(10);
  grid->addWidget(lbPrefix, 0, 0);
  grid->addWidget(edPrefix, 0, 1);
  grid->addWidget(chkThumbnails, 0, 2);
  grid->addWidget(btnSelectAll, 0, 3);
  grid->addWidget(lbOutputFolder, 1, 0);
  grid->addWidget(edOutputFolder, 1, 1, 1, 2);
  grid->addWidget(btnUnselectAll, 1, 3);
  // Recover spans both rows of the last column; column 2 takes the spare width, so the prefix
  // field stays narrow.
  grid->addWidget(btnRecover, 0, 4, 2, 1);
  grid->setColumnStretch(2, 1);
  // The output controls start disabled, set once the whole bottom panel exists.
  EnableOutputControls(false);
  return plBottom;
}

void TMainForm::CreateStatusBar() {
  // Created as TStatusPanel but kept as a QLabel pointer; SetStatusText casts back to reach
  // SetWholeText.
  StatusPanel = new TStatusPanel;
  StatusPanel->setFixedWidth(kStatusPanelWidth);
  auto* progressPanel = new QWidget;
  progressPanel->setMinimumWidth(kProgressPanelMinWidth);
  ProgressBar = new QProgressBar(progressPanel);
  ProgressBar->setTextVisible(false);
  // Hidden at start; the panel around it keeps its minimum width either way, so the bar's layout
  // does not shift.
  ProgressBar->hide();
  auto* inside = new QHBoxLayout(progressPanel);
  inside->setContentsMargins(0, 0, 0, 0);
  inside->addWidget(ProgressBar);
  statusBar()->addWidget(StatusPanel);
  // The text panel went in first, making it panel 0; the progress panel takes the stretch and a
  // 5-pixel panel closes the bar.
  statusBar()->addWidget(progressPanel, 1);
  statusBar()->addWidget(FixedWidthPanel(kLastPanelWidth));
}

void TMainForm::CreateMenus() {
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  miOptions = file->addAction(QStringLiteral("&Options..."));
  miJPEGEditor = file->addAction(QStringLiteral("Vantrel Pro &Editor"));
  file->addSeparator();
  Exit1 = file->addAction(QStringLiteral("E&xit"));
  QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
  Contents1 = help->addAction(QStringLiteral("&Contents"));
  // Left without text; FormCreate sets it and decides its visibility.
  miWebsite = help->addAction(QString());
  help->addSeparator();
  miAbout = help->addAction(QStringLiteral("&About..."));
}

void TMainForm::ConnectHandlers() {
  connect(btnScanJPEG, &QPushButton::clicked, this, &TMainForm::btnScanJPEGClick);
  connect(edPrefix, &QLineEdit::textChanged, this, &TMainForm::edPrefixChange);
  connect(edFolder, &TFolderEdit::ButtonClick, this, &TMainForm::edFolderButtonClick);
  connect(edOutputFolder, &TFolderEdit::ButtonClick, this, &TMainForm::edOutputFolderButtonClick);
  connect(btnSelectAll, &QPushButton::clicked, this, &TMainForm::btnSelectAllClick);
  connect(btnUnselectAll, &QPushButton::clicked, this, &TMainForm::btnUnselectAllClick);
  connect(btnRecover, &QPushButton::clicked, this, &TMainForm::btnRecoverClick);
  connect(miOptions, &QAction::triggered, this, &TMainForm::miOptionsClick);
  connect(miJPEGEditor, &QAction::triggered, this, &TMainForm::miJPEGEditorClick);
  connect(Exit1, &QAction::triggered, this, &TMainForm::Exit1Click);
  connect(Contents1, &QAction::triggered, this, &TMainForm::Contents1Click);
  connect(miWebsite, &QAction::triggered, this, &TMainForm::miWebsiteClick);
  connect(miAbout, &QAction::triggered, this, &TMainForm::AboutClick);
}

// ======== TMainForm: life cycle ========

void TMainForm::FormCreate() {
  setWindowTitle(QString::fromLatin1(kProductName));
  AboutTitle = QStringLiteral("About %1").arg(kProductName);
  AboutText = QString::asprintf("%s v%s", kProductName, kProductVersion);
  miWebsite->setText(QStringLiteral("Vantrel Pro &Home page"));
  // The item stays hidden, and its shortcut dead, until the program has a home page.
  miWebsite->setVisible(!HomePage().isEmpty());
  miWebsite->setEnabled(!HomePage().isEmpty());
  pcMain->setCurrentWidget(tsMain);
  // IconList must return at least two pixmaps: the unchecked one first, then the checked.
  const QList<QPixmap> icons = IconList(*style());
  UncheckedBitmap = icons[0];
  CheckedBitmap = icons[1];
  // Saved lists come back in position order, so the combo boxes list folders as they were saved.
  for (const QString& folder : FServices.Settings->ReadSectionValues(kOutputFolderSection)) {
    edOutputFolder->AddItem(folder);
  }
  for (const QString& folder : FServices.Settings->ReadSectionValues(kInputFolderSection)) {
    edFolder->AddItem(folder);
  }
  // Checked after the folder lists are read and true once any group exists, so only a store with
  // no saved group at all gets the machine-wide settings.
  if (!FServices.Settings->HasAnySection()) {
    CopyMachineSettings(*FServices.MachineSettings, *FServices.Settings);
  }
  Scanner = std::make_unique<TBulkRecover>();
}

void TMainForm::FormShow() {
  // When this changes the field's text, textChanged runs edPrefixChange, which stores the prefix
  // back trimmed.
  edPrefix->setText(FServices.Settings->Read(keys::OutputFilePrefix));
}

void TMainForm::edPrefixChange() {
  // Runs on every edit, so the store holds the field's text without surrounding spaces.
  FServices.Settings->Write(keys::OutputFilePrefix, edPrefix->text().trimmed());
}

bool TMainForm::FormCanResize(int NewWidth, int NewHeight) {
  // Strictly above: 601 x 401 passes, 600 x 401 does not.
  return NewHeight > kMinHeightExclusive && NewWidth > kMinWidthExclusive;
}

bool TMainForm::FormCloseQuery() const {
  return !Busy;
}

void TMainForm::FormClose() {
  // Lists longer than kFolderListCapacity lose their tail on save.
  FServices.Settings->WriteFolderList(kOutputFolderSection, edOutputFolder->Items());
  FServices.Settings->WriteFolderList(kInputFolderSection, edFolder->Items());
  // Pushes the writes to storage before the window goes away.
  FServices.Settings->Sync();
}

TMainForm::~TMainForm() {
  UncheckedBitmap = QPixmap();
  CheckedBitmap = QPixmap();
  Scanner.reset();
  ImageInfos.clear();
  ScannedFolder.clear();
  SavedStatusText.clear();
}

void TMainForm::Exit1Click() {
  close();
}

void TMainForm::AboutClick() {
  FServices.Messages->ShowAbout(this, AboutTitle, AboutText);
}

void TMainForm::showEvent(QShowEvent* Event) {
  QMainWindow::showEvent(Event);
  // Spontaneous shows come from the window system, such as restoring a minimised window; only the
  // program's own show calls reach FormShow.
  if (Event->spontaneous()) return;
  // The frame is known now; the first show corrects a guess that left it off the screen.
  if (!FShownOnce && screen() != nullptr &&
      !screen()->availableGeometry().contains(frameGeometry())) {
    FitOnScreen();
  }
  FShownOnce = true;
  FormShow();
}

void TMainForm::closeEvent(QCloseEvent* Event) {
  if (!FormCloseQuery()) {
    // Ignoring the event keeps the window open while Busy is set.
    Event->ignore();
    return;
  }
  FormClose();
  Event->accept();
}

QString TMainForm::HomePage() {
  return QString();  // none yet
}

QString TMainForm::StatusText() const {
  return StatusPanel->text();
}

void TMainForm::SetStatusText(const QString& Text) {
  // Valid only because CreateStatusBar makes StatusPanel a TStatusPanel.
  static_cast<TStatusPanel*>(StatusPanel)->SetWholeText(Text);
}

}  // namespace vantrel::app
