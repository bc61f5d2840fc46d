// The main window at scale factor 2 on a full-HD screen (960 x 540 device-independent pixels,
// less room than the window's start size with its frame): the window opens whole on the screen
// and the gallery's pictures have a pixel for every device pixel of their cell.

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <fstream>

#include "FormHarness.h"
#include "Gallery.h"

using namespace vantrel::app;
using vantrel::test::Q;
using vantrel::test::TFormHarness;

class THighDpiTest : public QObject {
  Q_OBJECT

 private slots:
  void windowOpensWholeOnTheScreen();
  void galleryPicturesAtTheScreensPixelRatio();
};

void THighDpiTest::windowOpensWholeOnTheScreen() {
  TFormHarness h;
  QVERIFY(QTest::qWaitForWindowExposed(h.Form.get()));
  const QScreen* screen = h.Form->screen();
  QCOMPARE(screen->devicePixelRatio(), 2.0);
  const QRect available = screen->availableGeometry();
  QCOMPARE(available.size(), QSize(960, 540));
  QVERIFY2(available.contains(h.Form->frameGeometry()),
           qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                          .arg(h.Form->frameGeometry().x())
                          .arg(h.Form->frameGeometry().y())
                          .arg(h.Form->frameGeometry().width())
                          .arg(h.Form->frameGeometry().height())));
  // The width the screen has room for stays the start width.
  QCOMPARE(h.Form->width(), 706);
}

void THighDpiTest::galleryPicturesAtTheScreensPixelRatio() {
  vantrel::test::TTempDir folder;
  vantrel::test::WriteFileBytes(folder / "wide.jpg",
                                vantrel::test::EncodeJpeg({.Width = 640, .Height = 480}));
  vantrel::test::WriteFileBytes(folder / "tall.jpg",
                                vantrel::test::EncodeJpeg({.Width = 300, .Height = 400}));
  TFormHarness h;
  h.Scan(folder.Path(), QStringLiteral("JPG"));
  QCOMPARE(h.Form->GalleryCount(), 2);
  for (int position = 0; position < 2; ++position) {
    const TGalleryEntry& entry = h.Form->GalleryModel->Entry(position);
    const bool wide = entry.BottomText == QStringLiteral("wide.jpg");
    QCOMPARE(entry.Picture.devicePixelRatio(), 2.0);
    // The square cell's width sets the size, for a tall picture too (it is fitted when drawn).
    QCOMPARE(entry.Picture.size(), wide ? QSize(240, 180) : QSize(240, 320));
    QCOMPARE(entry.Picture.deviceIndependentSize(), wide ? QSizeF(120, 90) : QSizeF(120, 160));
  }
}

// The platform and the scale are chosen before the application starts: an offscreen screen of
// 1920 x 1080 pixels, scaled by 2.
int main(int argc, char* argv[]) {
  const vantrel::test::TTempDir config;
  const std::filesystem::path screens = config / "screens.json";
  std::ofstream(screens) << R"({"screens": [{"name": "full-hd", "x": 0, "y": 0,
      "width": 1920, "height": 1080, "logicalDpi": 96, "logicalBaseDpi": 96}]})";
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + Q(screens).toLocal8Bit());
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication application(argc, argv);
  THighDpiTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "high_dpi_test.moc"
