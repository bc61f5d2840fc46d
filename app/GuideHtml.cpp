// vantrel-guide-html MARKDOWN OUTPUT: the build's tool that turns the README into the user guide
// the desktop program opens from Help > Contents. Qt's own Markdown reader (GitHub dialect, so
// tables stay tables) reads it and writes HTML; every picture the text shows is put inside the
// page as a data: address, so the guide is one file that works wherever it is installed.
// Exits 1, naming the problem, when a file cannot be read or written or a picture is missing.

#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QTextDocument>
#include <cstdio>

namespace {

constexpr char kTitle[] = "Vantrel Pro user guide";

bool Fail(const QString& Text) {
  std::fprintf(stderr, "vantrel-guide-html: %s\n", qPrintable(Text));
  return false;
}

bool ReadAll(const QString& Path, QByteArray& Bytes) {
  QFile file(Path);
  if (!file.open(QIODevice::ReadOnly)) return Fail(Path + QStringLiteral(": cannot be read"));
  Bytes = file.readAll();
  return true;
}

// Replaces the src of every <img> whose file lies below Folder by the file's bytes as a data:
// address.
bool EmbedPictures(QString& Html, const QString& Folder) {
  static const QRegularExpression source(QStringLiteral("<img src=\"([^\"]+)\""));
  QString embedded;
  qsizetype copied = 0;
  for (const QRegularExpressionMatch& match : source.globalMatch(Html)) {
    const QString name = match.captured(1);
    if (name.startsWith(QLatin1String("data:"))) continue;
    QByteArray bytes;
    if (!ReadAll(Folder + u'/' + name, bytes)) return false;
    const QString type = name.endsWith(QLatin1String(".png"), Qt::CaseInsensitive)
                             ? QStringLiteral("image/png")
                             : QStringLiteral("image/jpeg");
    embedded += Html.mid(copied, match.capturedStart(1) - copied);
    embedded += QStringLiteral("data:%1;base64,").arg(type) + QString::fromLatin1(bytes.toBase64());
    copied = match.capturedEnd(1);
  }
  Html = embedded + Html.mid(copied);
  return true;
}

bool MakeGuide(const QString& MarkdownPath, const QString& OutputPath) {
  QByteArray markdown;
  if (!ReadAll(MarkdownPath, markdown)) return false;
  QTextDocument document;
  document.setMarkdown(QString::fromUtf8(markdown), QTextDocument::MarkdownDialectGitHub);
  document.setMetaInformation(QTextDocument::DocumentTitle, QString::fromLatin1(kTitle));
  // The page's font, for a browser: a sans-serif face at a reading size.
  QFont font;
  font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Arial")});
  font.setPointSize(11);
  document.setDefaultFont(font);
  QString html = document.toHtml();
  if (!EmbedPictures(html, QFileInfo(MarkdownPath).absolutePath())) return false;
  QFile output(OutputPath);
  if (!output.open(QIODevice::WriteOnly | QIODevice::Truncate) || output.write(html.toUtf8()) < 0 ||
      !output.flush()) {
    return Fail(OutputPath + QStringLiteral(": cannot be written"));
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Fonts and text layout need an application; the build has no screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication application(argc, argv);
  const QStringList arguments = QGuiApplication::arguments();
  if (arguments.size() != 3) {
    std::fprintf(stderr, "usage: vantrel-guide-html MARKDOWN OUTPUT\n");
    return 2;
  }
  return MakeGuide(arguments[1], arguments[2]) ? 0 : 1;
}
