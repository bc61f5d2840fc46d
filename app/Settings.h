#pragma once
// The settings store: every key the program reads or writes, declared once with its type and
// default, over QSettings(NativeFormat, scope, "Vantrel", "5.0"). On Windows that is the
// registry key \Software\Vantrel\5.0\ of the chosen hive; on Linux an INI file under the XDG
// config folders. Every value is written as a string: integers in decimal, Booleans "1" or "0".
// A missing value, or an integer value that is not a valid integer, reads as its default; a
// string value that exists, even empty, reads as stored. Nothing is cached: each read goes to
// the store.

#include <QSettings>
#include <QString>
#include <QStringList>
#include <memory>

namespace vantrel::app {

struct TStringKey {
  const char* Name;
  const char* Default;
};
struct TIntegerKey {
  const char* Name;
  int Default;
};
struct TBooleanKey {
  const char* Name;
  bool Default;
};

// Section "Settings".
namespace keys {
inline constexpr TStringKey FileExtension{"FileExtension", ""};
inline constexpr TStringKey ThumbnailSuffix{"ThumbnailSuffix", "_t%n_%wx%h"};
inline constexpr TIntegerKey MaxFile{"MaxFile", 100};
inline constexpr TIntegerKey InitSkip{"InitSkip", 0};
inline constexpr TIntegerKey MaxScanFileSize{"MaxScanFileSize", 30};  // megabytes
inline constexpr TBooleanKey RemoveTrailingGarbage{"RemoveTrailingGarbage", true};
inline constexpr TStringKey OutputFilePrefix{"OutputFilePrefix", "R_"};
}  // namespace keys

inline constexpr char kSettingsSection[] = "Settings";
inline constexpr char kInputFolderSection[] = "InputFolder";
inline constexpr char kOutputFolderSection[] = "OutputFolder";
// The remembered folder lists keep at most this many entries, as values "0" to "15".
inline constexpr int kFolderListCapacity = 16;

class TSettingsStore {
 public:
  // The per-user store, or with SystemScope the machine-wide one. Qt's fallback from the user
  // file to the system file is switched off, so each store shows only its own values.
  explicit TSettingsStore(QSettings::Scope Scope = QSettings::UserScope);

  QString Read(const TStringKey& Key) const;
  int Read(const TIntegerKey& Key) const;
  bool Read(const TBooleanKey& Key) const;  // "0" is false, any other integer true
  void Write(const TStringKey& Key, const QString& Value);
  void Write(const TIntegerKey& Key, int Value);
  void Write(const TBooleanKey& Key, bool Value);

  // The values of a section in list order: names that are integers first, by their number, then
  // any other names in the store's own order.
  QStringList ReadSectionValues(const QString& Section) const;
  // Every name of section Settings with its value as text, and one such value written back.
  QList<QPair<QString, QString>> ReadSettingsSection() const;
  void WriteSettingsValue(const QString& Name, const QString& Value);
  // Erases the section, then writes the first kFolderListCapacity entries as "0", "1", ...
  void WriteFolderList(const QString& Section, const QStringList& Folders);
  // True when the product key holds at least one section.
  bool HasAnySection() const;
  void Sync();

 private:
  QString ReadText(const char* Name, bool& Found) const;
  std::unique_ptr<QSettings> FStore;
};

// Copies every name and value of the machine-wide section Settings into the per-user one, as
// strings. Missing machine-wide values copy nothing.
void CopyMachineSettings(const TSettingsStore& Machine, TSettingsStore& User);

}  // namespace vantrel::app
