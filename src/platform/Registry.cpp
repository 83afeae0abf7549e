// Registry keys over one INI file. Key paths are relative to the open key unless they
// start with "\", as in the system registry. Integers carry a "dword:" mark so that a
// text never reads as an integer; a text that itself begins with a mark is kept
// behind "sz:" and comes back unchanged.
#include "platform/Registry.h"

#include <QStringList>

#include <utility>

#include "platform/Folders.h"

namespace corvane::platform {
namespace {

const QString kDwordMark = QStringLiteral("dword:");
const QString kTextMark = QStringLiteral("sz:");

QString KeyGroup(const QString& keyPath) {
    QStringList parts;
    for (const QString& part :
         QString(keyPath).replace(QLatin1Char('\\'), QLatin1Char('/')).split(QLatin1Char('/')))
        if (!part.isEmpty()) parts.append(part);
    return parts.join(QLatin1Char('/'));
}

QString ResolveKey(const QString& currentKey, const QString& keyPath) {
    const QString group = KeyGroup(keyPath);
    if (keyPath.startsWith(QLatin1Char('\\')) || currentKey.isEmpty()) return group;
    return group.isEmpty() ? currentKey : currentKey + QLatin1Char('/') + group;
}

bool GroupHasValues(QSettings& settings, const QString& group) {
    if (group.isEmpty()) return true;
    settings.beginGroup(group);
    const bool any = !settings.allKeys().isEmpty();
    settings.endGroup();
    return any;
}

struct StoredValue {
    enum Kind { Missing, Text, Dword } kind = Missing;
    QString text;
    qint32 number = 0;
};

StoredValue Classify(const QVariant& raw) {
    StoredValue value;
    if (!raw.isValid()) return value;
    // An unquoted comma in a hand-edited file makes the INI reader return a list.
    value.text =
        raw.typeId() == QMetaType::QStringList ? raw.toStringList().join(QLatin1Char(',')) : raw.toString();
    value.kind = StoredValue::Text;
    if (value.text.startsWith(kDwordMark) && value.text.size() == kDwordMark.size() + 8) {
        bool ok = false;
        const uint bits = value.text.mid(kDwordMark.size()).toUInt(&ok, 16);
        if (ok) {
            value.kind = StoredValue::Dword;
            value.number = static_cast<qint32>(bits);
        }
    } else if (value.text.startsWith(kTextMark)) {
        value.text.remove(0, kTextMark.size());
    }
    return value;
}

QString DwordText(qint32 number) {
    return kDwordMark + QStringLiteral("%1").arg(static_cast<quint32>(number), 8, 16, QLatin1Char('0'));
}

RegistryError Failure(const char* format, const QString& name) {
    return RegistryError(QString::fromLatin1(format).arg(name));
}

} // namespace

Registry::Registry(const QString& fileName)
    : settings_(std::make_unique<QSettings>(
          fileName.isEmpty() ? ConfigFolder() + QStringLiteral("/Corvane.ini") : fileName,
          QSettings::IniFormat)) {}

Registry::~Registry() {
    settings_->sync();
}

bool Registry::OpenKey(const QString& keyPath, bool canCreate) {
    const QString group = ResolveKey(currentKey_, keyPath);
    if (!canCreate && !GroupHasValues(*settings_, group)) return false;
    currentKey_ = group;
    return true;
}

void Registry::CloseKey() {
    currentKey_.clear();
}

bool Registry::KeyExists(const QString& keyPath) const {
    return GroupHasValues(*settings_, ResolveKey(currentKey_, keyPath));
}

bool Registry::ValueExists(const QString& name) const {
    return settings_->contains(fullName(name));
}

bool Registry::DeleteValue(const QString& name) {
    if (!ValueExists(name)) return false;
    settings_->remove(fullName(name));
    return true;
}

bool Registry::DeleteKey(const QString& keyPath) {
    const QString group = ResolveKey(currentKey_, keyPath);
    if (group.isEmpty() || !GroupHasValues(*settings_, group)) return false;
    settings_->remove(group);
    return true;
}

QString Registry::ReadString(const QString& name) const {
    const StoredValue value = Classify(settings_->value(fullName(name)));
    if (value.kind == StoredValue::Dword) throw Failure("Invalid data type for '%1'", name);
    return value.text; // a missing text reads as empty
}

qint32 Registry::ReadInteger(const QString& name) const {
    const StoredValue value = Classify(settings_->value(fullName(name)));
    if (value.kind == StoredValue::Missing) throw Failure("Failed to get data for '%1'", name);
    if (value.kind != StoredValue::Dword) throw Failure("Invalid data type for '%1'", name);
    return value.number;
}

bool Registry::ReadBool(const QString& name) const {
    return ReadInteger(name) != 0;
}

void Registry::WriteString(const QString& name, const QString& value) {
    const bool needsMark = value.startsWith(kDwordMark) || value.startsWith(kTextMark);
    Store(name, needsMark ? kTextMark + value : value);
}

void Registry::WriteInteger(const QString& name, qint32 value) {
    Store(name, DwordText(value));
}

void Registry::WriteBool(const QString& name, bool value) {
    WriteInteger(name, value ? 1 : 0);
}

// The check at each value makes a file that cannot be written fail at the value it hit;
// the file itself is written by Sync or the destructor, once for all values.
void Registry::Store(const QString& name, const QString& stored) {
    if (!settings_->isWritable()) throw Failure("Failed to set data for '%1'", name);
    settings_->setValue(fullName(name), stored);
    if (firstUnsaved_.isEmpty()) firstUnsaved_ = name;
}

void Registry::Sync() {
    settings_->sync();
    const QString unsaved = std::exchange(firstUnsaved_, QString());
    if (!unsaved.isEmpty() && settings_->status() != QSettings::NoError)
        throw Failure("Failed to set data for '%1'", unsaved);
}

QString Registry::FileName() const {
    return settings_->fileName();
}

QString Registry::fullName(const QString& name) const {
    return currentKey_.isEmpty() ? name : currentKey_ + QLatin1Char('/') + name;
}

} // namespace corvane::platform
