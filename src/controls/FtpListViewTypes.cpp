#include "controls/FtpListViewTypes.h"

#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QStyle>

#include <algorithm>
#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "controls/ShellIcons.h"
#include "platform/Shell.h"

namespace corvane {

namespace {

int typeQueries = 0;

struct TypeInfo {
    QString name;
    std::string nameBytes;
    QIcon icon;
    bool hasIcon = false;
};

// The text from the last dot on, or the whole name when there is none: what the MIME
// database matches a name by (a few whole-name globs such as "Makefile" included).
std::string_view TypeKey(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    return dot == std::string_view::npos ? fileName : fileName.substr(dot);
}

// The suffixes and whole names (lower case) the MIME database has globs for, read
// once: a name it cannot know is named here without asking it.
struct KnownGlobs {
    std::unordered_set<std::string> suffixes;
    std::unordered_set<std::string> wholeNames; // the globs files keep most in lower case only
};

void AddGlob(KnownGlobs& globs, const QString& glob) {
    const auto hasWild = [](const QString& text) {
        return std::any_of(text.begin(), text.end(), [](QChar c) {
            return c == QLatin1Char('*') || c == QLatin1Char('?') || c == QLatin1Char('[');
        });
    };
    if (glob.startsWith(QStringLiteral("*."))) {
        const QString suffix = glob.mid(glob.lastIndexOf(QLatin1Char('.')) + 1);
        if (!hasWild(suffix)) globs.suffixes.insert(suffix.toLower().toStdString());
    } else if (!hasWild(glob)) {
        globs.wholeNames.insert(glob.toLower().toStdString());
    }
}

// The globs files the shared MIME database is built from, one "weight:type:glob[:flags]"
// a line. Reading them takes milliseconds; asking the database for every type's globs
// loads each type's description, a third of a second in the first paint of a list.
bool ReadGlobFiles(KnownGlobs& globs) {
    const QStringList files =
        QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime/globs2"));
    bool read = false;
    for (const QString& name : files) {
        QFile file(name);
        if (!file.open(QIODevice::ReadOnly)) continue;
        read = true;
        while (!file.atEnd()) {
            const QByteArray line = file.readLine().trimmed();
            if (line.isEmpty() || line.startsWith('#')) continue;
            const QList<QByteArray> fields = line.split(':');
            if (fields.size() >= 3) AddGlob(globs, QString::fromUtf8(fields[2]));
        }
    }
    return read;
}

const KnownGlobs& Known() {
    static const KnownGlobs known = [] {
        KnownGlobs globs;
        if (ReadGlobFiles(globs)) return globs;
        const QMimeDatabase database; // its own copy, where the platform has no shared one
        for (const QMimeType& type : database.allMimeTypes())
            for (const QString& glob : type.globPatterns())
                AddGlob(globs, glob);
        return globs;
    }();
    return known;
}

bool MayBeKnown(const std::string& key) {
    if (key.empty()) return false;
    if (key.front() != '.')
        return Known().wholeNames.count(QString::fromUtf8(key).toLower().toStdString()) > 0;
    const QString suffix = QString::fromUtf8(key).mid(1).toLower();
    return Known().suffixes.count(suffix.toStdString()) > 0;
}

// What the platform names a type it does not know, made without asking it.
TypeInfo UnknownType(const std::string& key) {
    const QString suffix = key.empty() || key.front() != '.' ? QString() : ShownName(key).mid(1);
    QString name = suffix.isEmpty() ? QStringLiteral("File") : suffix.toUpper() + QStringLiteral(" File");
    if (name.size() > 80) name.truncate(name.at(79).isHighSurrogate() ? 79 : 80);
    static const QIcon generic = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
    return TypeInfo{name, name.toStdString(), generic, true};
}

TypeInfo& InfoFor(std::string_view fileName) {
    static std::unordered_map<std::string, TypeInfo> cache;
    const std::string key(TypeKey(fileName));
    auto it = cache.find(key);
    if (it == cache.end() && !MayBeKnown(key)) it = cache.emplace(key, UnknownType(key)).first;
    if (it == cache.end()) {
        // Asked with a stand-in name, so every name with this key gets the same answer.
        const QString probe = key.empty() || key.front() == '.' ? QStringLiteral("x") + QString::fromUtf8(key)
                                                                : QString::fromUtf8(key);
        ++typeQueries;
        const QString name = platform::ShellTypeName(probe);
        it = cache.emplace(key, TypeInfo{name, name.toStdString(), {}, false}).first;
    }
    return it->second;
}

} // namespace

const QString& CachedTypeName(std::string_view fileName) {
    return InfoFor(fileName).name;
}
const std::string& CachedTypeNameBytes(std::string_view fileName) {
    return InfoFor(fileName).nameBytes;
}

int TypeQueryCount() {
    return typeQueries;
}

const QIcon& CachedTypeIcon(std::string_view fileName) {
    TypeInfo& info = InfoFor(fileName);
    if (!info.hasIcon) {
        const std::string key(TypeKey(fileName));
        ++typeQueries;
        info.icon = ShellIcon(QStringLiteral("x") + QString::fromUtf8(key));
        if (info.icon.isNull()) info.icon = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
        info.hasIcon = true;
    }
    return info.icon;
}

const QIcon& CachedFolderIcon() {
    static const QIcon icon = [] {
        const QIcon themed = FolderIcon();
        return themed.isNull() ? QApplication::style()->standardIcon(QStyle::SP_DirIcon) : themed;
    }();
    return icon;
}

QString SizeText(std::string_view size, const QLocale& locale) {
    if (size == "0") return QStringLiteral("0KB");
    unsigned long long bytes = 0;
    const auto [end, ec] = std::from_chars(size.data(), size.data() + size.size(), bytes);
    if (ec != std::errc() || end != size.data() + size.size()) bytes = 0;
    const unsigned long long kilobytes = bytes / 1024 + (bytes % 1024 >= 512 ? 1 : 0); // rounded, halves up
    if (kilobytes == 0) return QStringLiteral("1KB");
    return locale.toString(kilobytes) + QStringLiteral("KB");
}

} // namespace corvane
