#pragma once
// The per-user settings store: key paths ("Software\Corvane\Settings") become groups
// of an INI file. Texts are REG_SZ; integers are REG_DWORD, kept as "dword:XXXXXXXX"
// so that reading an integer that is missing or of another type fails.
// Writes and deletions are collected and reach the file at Sync() or when the
// Registry goes, so a save of many values writes the file once.
#include <QSettings>
#include <QString>
#include <memory>
#include <optional>

namespace corvane::platform {

class Registry {
public:
    // fileName empty: <config>/Corvane/Corvane.ini.
    explicit Registry(const QString& fileName = {});
    ~Registry();

    bool OpenKey(const QString& keyPath, bool canCreate);
    void CloseKey();
    bool KeyExists(const QString& keyPath) const;
    bool ValueExists(const QString& name) const;
    bool DeleteValue(const QString& name);
    bool DeleteKey(const QString& keyPath);

    // Throw RegistryError with "Failed to get data for '%s'" / "Invalid data type for '%s'".
    QString ReadString(const QString& name) const;
    qint32 ReadInteger(const QString& name) const;
    bool ReadBool(const QString& name) const;
    // Throw RegistryError with "Failed to set data for '%s'".
    void WriteString(const QString& name, const QString& value);
    void WriteInteger(const QString& name, qint32 value);
    void WriteBool(const QString& name, bool value);

    // Writes what was collected. Throws RegistryError with "Failed to set data for '%s'",
    // naming the first value written since the last Sync, when they did not reach the
    // file. The destructor writes too but cannot report: a caller that must know syncs.
    void Sync();
    QString FileName() const;

private:
    QString fullName(const QString& name) const;
    void Store(const QString& name, const QString& stored);
    std::unique_ptr<QSettings> settings_;
    QString currentKey_;
    QString firstUnsaved_; // the first value written since the last Sync
};

class RegistryError : public std::exception {
public:
    explicit RegistryError(QString message) : message_(std::move(message)), utf8_(message_.toUtf8()) {}
    const char* what() const noexcept override { return utf8_.constData(); }
    const QString& message() const { return message_; }

private:
    QString message_;
    QByteArray utf8_;
};

} // namespace corvane::platform
