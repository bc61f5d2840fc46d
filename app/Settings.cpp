/*
 * Keeps every setting as a string in one QSettings object per store, under the product's
 * organisation and version. Single keys live in group Settings and fall back to each key's default
 * on read. Folder lists are whole groups whose value names are list positions; WriteFolderList
 * replaces a group and ReadSectionValues reads it back in order. CopyMachineSettings joins two
 * stores through the section reader and the single-value writer.
 */
#include "Settings.h"

#include <algorithm>

namespace vantrel::app {
namespace {

constexpr char kOrganisation[] = "Vantrel";
constexpr char kProductVersion[] = "5.0";

// An INI file written by hand may hold a value with unquoted commas, which QSettings reads as
// a list; the store knows only strings, so the list is joined back.
QString VariantText(const QVariant& Value) {
  if (Value.typeId() == QMetaType::QStringList) return Value.toStringList().join(',');
  return Value.toString();
}

// Every single key lives in group Settings: name MaxFile becomes "Settings/MaxFile".
QString SettingsKey(const QString& Name) {
  return QString::fromLatin1(kSettingsSection) + '/' + Name;
}
QString SettingsKey(const char* Name) {
  return SettingsKey(QString::fromLatin1(Name));
}

}  // namespace

TSettingsStore::TSettingsStore(QSettings::Scope Scope)
    : FStore(std::make_unique<QSettings>(QSettings::NativeFormat, Scope, kOrganisation,
                                         kProductVersion)) {
  // Without this, a per-user read of a key absent there would return the machine-wide value.
  FStore->setFallbacksEnabled(false);
}

QString TSettingsStore::ReadText(const char* Name, bool& Found) const {
  const QVariant value = FStore->value(SettingsKey(Name));
  // A missing key gives an invalid QVariant, which VariantText turns into an empty string; Found
  // is what tells that apart from a stored empty value.
  Found = value.isValid();
  return VariantText(value);
}

QString TSettingsStore::Read(const TStringKey& Key) const {
  bool found = false;
  const QString text = ReadText(Key.Name, found);
  return found ? text : QString::fromUtf8(Key.Default);
}

int TSettingsStore::Read(const TIntegerKey& Key) const {
  bool found = false;
  const QString text = ReadText(Key.Name, found);
  bool valid = false;
  // Stored "42" gives 42; "abc", "" or a missing key leave the default.
  const int value = text.toInt(&valid, 10);
  return found && valid ? value : Key.Default;
}

bool TSettingsStore::Read(const TBooleanKey& Key) const {
  // Booleans share the integer parsing: "0" reads false, "7" true, and "yes" the default.
  return Read(TIntegerKey{Key.Name, Key.Default ? 1 : 0}) != 0;
}

void TSettingsStore::Write(const TStringKey& Key, const QString& Value) {
  FStore->setValue(SettingsKey(Key.Name), Value);
}

void TSettingsStore::Write(const TIntegerKey& Key, int Value) {
  FStore->setValue(SettingsKey(Key.Name), QString::number(Value));
}

void TSettingsStore::Write(const TBooleanKey& Key, bool Value) {
  FStore->setValue(SettingsKey(Key.Name), QStringLiteral("%1").arg(Value ? 1 : 0));
}

QStringList TSettingsStore::ReadSectionValues(const QString& Section) const {
  // value(name) below resolves inside this group, and endGroup must run before returning so later
  // keys are not read relative to it.
  FStore->beginGroup(Section);
  QStringList names = FStore->childKeys();
  // Numbered names in their numeric order ("2" before "10"), the rest after them, stable.
  std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    bool aNumber = false, bNumber = false;
    const qlonglong x = a.toLongLong(&aNumber), y = b.toLongLong(&bNumber);
    // Between two non-numeric names this returns false both ways, which stable_sort treats as
    // equal.
    if (aNumber != bNumber) return aNumber;
    return aNumber && x < y;
  });
  QStringList values;
  for (const QString& name : names)
    values << VariantText(FStore->value(name));
  FStore->endGroup();
  return values;
}

QList<QPair<QString, QString>> TSettingsStore::ReadSettingsSection() const {
  QList<QPair<QString, QString>> pairs;
  FStore->beginGroup(kSettingsSection);
  for (const QString& name : FStore->childKeys()) {
    pairs.append({name, VariantText(FStore->value(name))});
  }
  FStore->endGroup();
  return pairs;
}

void TSettingsStore::WriteSettingsValue(const QString& Name, const QString& Value) {
  FStore->setValue(SettingsKey(Name), Value);
}

void TSettingsStore::WriteFolderList(const QString& Section, const QStringList& Folders) {
  // Removing the group first drops entries past the new count: 20 folders store "0" to "15", and a
  // later list of 3 leaves no stale "3" to "15".
  FStore->remove(Section);
  FStore->beginGroup(Section);
  const qsizetype count = std::min<qsizetype>(Folders.size(), kFolderListCapacity);
  for (qsizetype i = 0; i < count; ++i)
    FStore->setValue(QString::number(i), Folders[i]);
  FStore->endGroup();
}

bool TSettingsStore::HasAnySection() const {
  // Looks at group names at the product key's top level, so saved folder lists alone also count.
  return !FStore->childGroups().isEmpty();
}

void TSettingsStore::Sync() {
  FStore->sync();
}

void CopyMachineSettings(const TSettingsStore& Machine, TSettingsStore& User) {
  for (const auto& [name, value] : Machine.ReadSettingsSection()) {
    User.WriteSettingsValue(name, value);
  }
}

}  // namespace vantrel::app
