// Platform stand-ins: private folders, the INI-backed registry, type names,
// locale separators and waiting on the event loop.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/EventLoop.h"
#include "platform/Folders.h"
#include "platform/Registry.h"
#include "platform/Shell.h"

namespace corvane::platform {
namespace {

// Returns the permission and special bits (the low 12 bits) of the path itself. lstat does not
// follow a symbolic link, and any lstat failure yields 0, which matches no expected mode, so a
// missing path fails the mode checks.
unsigned ModeOf(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
    return info.st_mode & 07777;
}

// Points QDir::tempPath() at a scratch folder for one test.
class ScratchTempPath {
public:
    // Records whether TMPDIR was set as well as its value, because an unset variable and an empty
    // one differ and the destructor must bring back the earlier state.
    ScratchTempPath() : saved_(qgetenv("TMPDIR")), hadValue_(qEnvironmentVariableIsSet("TMPDIR")) {
        // QDir::tempPath() reads TMPDIR on Unix, so a temp folder built from it by the code under
        // test lands inside this QTemporaryDir.
        qputenv("TMPDIR", QFile::encodeName(dir_.path()));
    }
    ~ScratchTempPath() {
        if (hadValue_)
            qputenv("TMPDIR", saved_);
        else
            qunsetenv("TMPDIR");
    }
    QString path() const { return dir_.path(); }
    // This is the per-user folder that TempFolder is expected to use: the scratch path, then
    // "/corvane-" and the numeric real user id, for example ".../corvane-1000" for uid 1000.
    QString userFolder() const {
        return dir_.path() + QStringLiteral("/corvane-") + QString::number(::getuid());
    }

private:
    // Declared before saved_ and hadValue_, so it is built first and removed last, after the
    // destructor body has restored TMPDIR.
    QTemporaryDir dir_;
    QByteArray saved_;
    bool hadValue_;
};

// Only the cache folder's mode is checked to be 0700; the config and data folders are checked only
// for existence.
TEST(Folders, PerUserFoldersExistWithTheirModes) {
    const QString config = ConfigFolder();
    const QString cache = CacheFolder();
    const QString data = DataFolder();
    EXPECT_TRUE(config.endsWith(QStringLiteral("/Corvane")));
    EXPECT_TRUE(QDir(config).exists());
    EXPECT_TRUE(QDir(data).exists());
    EXPECT_EQ(ModeOf(cache), 0700u);
    EXPECT_TRUE(cache.endsWith(QStringLiteral("/Corvane")));
}

// TempFolder must create both the per-user folder and its "temp" child, each with mode 0700.
TEST(Folders, TempFolderAndItsParentArePrivate) {
    const ScratchTempPath temp;
    const QString folder = TempFolder();
    EXPECT_EQ(folder, temp.userFolder() + QStringLiteral("/temp"));
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(temp.userFolder()), 0700u);
}

// A per-user folder already open to everyone (0777) is still reused, and TempFolder narrows it to
// 0700 instead of failing.
TEST(Folders, TempFolderTightensAnOpenParent) {
    const ScratchTempPath temp;
    ASSERT_TRUE(QDir().mkpath(temp.userFolder()));
    ASSERT_EQ(::chmod(QFile::encodeName(temp.userFolder()).constData(), 0777), 0);
    EXPECT_EQ(TempFolder(), temp.userFolder() + QStringLiteral("/temp"));
    EXPECT_EQ(ModeOf(temp.userFolder()), 0700u);
}

// The per-user path is made a symbolic link to another folder. TempFolder must then choose a
// folder outside the scratch temp path and create nothing through the link.
TEST(Folders, TempFolderRefusesALinkedParent) {
    const ScratchTempPath temp;
    const QString elsewhere = temp.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, temp.userFolder()));
    const QString folder = TempFolder();
    EXPECT_FALSE(folder.startsWith(temp.path())) << folder.toStdString();
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_FALSE(QDir(elsewhere + QStringLiteral("/temp")).exists());
}

// When the second argument is true, the folder is created with mode 0700. A path that runs through
// a plain file, or an empty path, gives false.
TEST(Folders, EnsureFolder) {
    const QTemporaryDir dir;
    EXPECT_TRUE(EnsureFolder(dir.path() + QStringLiteral("/a/b"), false));
    EXPECT_TRUE(EnsureFolder(dir.path() + QStringLiteral("/c/d"), true));
    EXPECT_EQ(ModeOf(dir.path() + QStringLiteral("/c/d")), 0700u);
    QFile file(dir.path() + QStringLiteral("/file"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    EXPECT_FALSE(EnsureFolder(dir.path() + QStringLiteral("/file/sub"), false));
    EXPECT_FALSE(EnsureFolder(QString(), false));
}

// Each test gets its own QTemporaryDir, so test.ini is absent at the start and goes away with the
// fixture.
class RegistryTest : public ::testing::Test {
protected:
    QString iniPath() const { return dir_.path() + QStringLiteral("/test.ini"); }
    // Reads the INI as UTF-8 so that tests can check the exact stored form; a missing or
    // unreadable file yields an empty string.
    QString fileText() const {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    QTemporaryDir dir_;
};

// Runs the call and returns the message of the RegistryError it throws, or "(no error)" when it
// returns normally. Exceptions of other types pass on to the test.
std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const RegistryError& error) {
        return error.what();
    }
    return "(no error)";
}

// The inner block destroys the first Registry before the second one opens the same file, so the
// reads can only see values that reached the file.
TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    {
        Registry registry(iniPath());
        ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Corvane\\Settings"), true));
        registry.WriteString(QStringLiteral("Email"), QStringLiteral("user@host, ä"));
        // Strings that look like typed values must read back unchanged, so the stored form has to
        // keep them apart from real integers.
        registry.WriteString(QStringLiteral("Looks"), QStringLiteral("dword:00000001"));
        registry.WriteString(QStringLiteral("Marked"), QStringLiteral("sz:x"));
        registry.WriteString(QStringLiteral("Empty"), QString());
        registry.WriteInteger(QStringLiteral("Width"), 42);
        registry.WriteInteger(QStringLiteral("Items"), -1);
        registry.WriteInteger(QStringLiteral("Min"), std::numeric_limits<qint32>::min());
        registry.WriteBool(QStringLiteral("On"), true);
        registry.WriteBool(QStringLiteral("Off"), false);
    }
    Registry registry(iniPath());
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Corvane\\Settings"), false));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Email")), QStringLiteral("user@host, ä"));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Looks")), QStringLiteral("dword:00000001"));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Marked")), QStringLiteral("sz:x"));
    EXPECT_EQ(registry.ReadString(QStringLiteral("Empty")), QString());
    EXPECT_EQ(registry.ReadString(QStringLiteral("Missing")), QString()); // a missing text reads as empty
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Width")), 42);
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Items")), -1);
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("Min")), std::numeric_limits<qint32>::min());
    EXPECT_TRUE(registry.ReadBool(QStringLiteral("On")));
    EXPECT_FALSE(registry.ReadBool(QStringLiteral("Off")));
}

// An integer is stored as "dword:" followed by eight lowercase hex digits of its 32-bit value, so
// 42 becomes 0000002a and -1 becomes ffffffff. A string that already has that form gains an "sz:"
// prefix, and that prefix is what makes it read back as a string.
TEST_F(RegistryTest, IntegersAreStoredAsDwordText) {
    Registry registry(iniPath());
    registry.OpenKey(QStringLiteral("Software\\Corvane"), true);
    registry.WriteInteger(QStringLiteral("A"), 42);
    registry.WriteInteger(QStringLiteral("B"), -1);
    registry.WriteString(QStringLiteral("C"), QStringLiteral("dword:0000002a"));
    // Sync pushes the pending values into the file before it is read; without Sync the file may
    // not exist yet.
    registry.Sync();
    const QString text = fileText();
    EXPECT_TRUE(text.contains(QStringLiteral("A=dword:0000002a"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("B=dword:ffffffff"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("C=sz:dword:0000002a"))) << text.toStdString();
}

// A missing value throws when it is read as an integer or a bool, whereas a missing string reads
// as empty. Reading a value as the other kind throws "Invalid data type".
TEST_F(RegistryTest, ReadFailuresNameTheValue) {
    Registry registry(iniPath());
    registry.OpenKey(QStringLiteral("Software\\Corvane\\Settings"), true);
    registry.WriteString(QStringLiteral("Text"), QStringLiteral("12"));
    registry.WriteInteger(QStringLiteral("Number"), 12);
    EXPECT_EQ(ErrorOf([&] { registry.ReadInteger(QStringLiteral("Gone")); }),
              "Failed to get data for 'Gone'");
    EXPECT_EQ(ErrorOf([&] { registry.ReadBool(QStringLiteral("Gone")); }), "Failed to get data for 'Gone'");
    EXPECT_EQ(ErrorOf([&] { registry.ReadInteger(QStringLiteral("Text")); }), "Invalid data type for 'Text'");
    EXPECT_EQ(ErrorOf([&] { registry.ReadString(QStringLiteral("Number")); }),
              "Invalid data type for 'Number'");
}

// These lines are typed straight into the INI. "dword:2a", with fewer than eight digits, is
// refused as an integer; "dword:zzzzzzzz" reads back as its raw text; "a, b" comes back as "a,b".
TEST_F(RegistryTest, HandEditedValues) {
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[K]\nshort=dword:2a\nlist=a, b\nbad=dword:zzzzzzzz\n");
    file.close();
    Registry registry(iniPath());
    registry.OpenKey(QStringLiteral("K"), false);
    EXPECT_EQ(ErrorOf([&] { registry.ReadInteger(QStringLiteral("short")); }),
              "Invalid data type for 'short'");
    EXPECT_EQ(registry.ReadString(QStringLiteral("bad")), QStringLiteral("dword:zzzzzzzz"));
    EXPECT_EQ(registry.ReadString(QStringLiteral("list")), QStringLiteral("a,b"));
}

// The INI path lies under a plain file, so its folder can never be created, and each kind of write
// must throw an error that names the value.
TEST_F(RegistryTest, WriteFailureNamesTheValue) {
    QFile blocker(dir_.path() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Registry registry(dir_.path() +
                      QStringLiteral("/blocker/sub.ini")); // a file stands where the folder must be
    registry.OpenKey(QStringLiteral("Software\\Corvane"), true);
    EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("Email"), QStringLiteral("x")); }),
              "Failed to set data for 'Email'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteInteger(QStringLiteral("items"), 1); }),
              "Failed to set data for 'items'");
    EXPECT_EQ(ErrorOf([&] { registry.WriteBool(QStringLiteral("On"), true); }),
              "Failed to set data for 'On'");
}

// A save of many values under the nested keys writes the file once, at Sync.
TEST_F(RegistryTest, ValuesOfSeveralKeysReachTheFileTogether) {
    // Settings appears twice, so a key is opened again after another key has been open in between.
    const QString keys[] = {
        QStringLiteral("Software\\Corvane\\Settings"), QStringLiteral("Software\\Corvane\\Sounds"),
        QStringLiteral("Software\\Corvane\\Settings"), QStringLiteral("Software\\Corvane\\History")};
    {
        Registry registry(iniPath());
        for (const QString& key : keys) {
            ASSERT_TRUE(registry.OpenKey(key, true));
            for (int i = 0; i < 15; ++i) {
                registry.WriteString(QStringLiteral("text%1").arg(i), QStringLiteral("value %1").arg(i));
                registry.WriteInteger(QStringLiteral("number%1").arg(i), i);
            }
        }
        // After 4 keys times 15 times 2 = 120 writes, the file still does not exist; it appears
        // only at Sync.
        EXPECT_FALSE(QFile::exists(iniPath())); // nothing written value by value
        registry.Sync();
        EXPECT_TRUE(QFile::exists(iniPath()));
    }
    Registry registry(iniPath());
    QString path;
    for (const QString& key : keys) {
        // OpenKey was called with no CloseKey between writes, so each key was created under the
        // one before. The read path grows to match, for example
        // "Software\Corvane\Settings\Software\Corvane\Sounds" on the second pass.
        path += (path.isEmpty() ? QString() : QStringLiteral("\\")) + key;
        SCOPED_TRACE(path.toStdString());
        // Closing first makes the grown path open from the root rather than relative to the
        // previous key.
        registry.CloseKey();
        ASSERT_TRUE(registry.OpenKey(path, false));
        for (int i = 0; i < 15; ++i) {
            EXPECT_EQ(registry.ReadString(QStringLiteral("text%1").arg(i)),
                      QStringLiteral("value %1").arg(i));
            EXPECT_EQ(registry.ReadInteger(QStringLiteral("number%1").arg(i)), i);
        }
    }
}

// A file that cannot be written fails at each value; one that goes away before the
// values are written out fails at Sync, naming the first value that was lost.
TEST_F(RegistryTest, WriteFailuresAreReported) {
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[K]\nold=1\n");
        file.close();
        ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        Registry registry(iniPath());
        registry.OpenKey(QStringLiteral("K"), true);
        // root can write a read-only file, so these writes would not fail for it.
        if (::geteuid() != 0) { // root writes read-only files all the same
            EXPECT_EQ(ErrorOf([&] { registry.WriteString(QStringLiteral("Email"), QStringLiteral("x")); }),
                      "Failed to set data for 'Email'");
            EXPECT_EQ(ErrorOf([&] { registry.WriteInteger(QStringLiteral("items"), 1); }),
                      "Failed to set data for 'items'");
            // Each failed value was already reported by its own write, so Sync has nothing left to
            // throw.
            EXPECT_EQ(ErrorOf([&] { registry.Sync(); }), "(no error)"); // nothing left to report
        }
    }
    QDir(dir_.path()).mkdir(QStringLiteral("sub"));
    const QString sub = dir_.path() + QStringLiteral("/sub");
    // The folder exists at this point, so both writes succeed and stay pending until Sync.
    Registry registry(sub + QStringLiteral("/test.ini"));
    registry.OpenKey(QStringLiteral("Software\\Corvane"), true);
    registry.WriteString(QStringLiteral("Email"), QStringLiteral("x"));
    registry.WriteInteger(QStringLiteral("items"), 1);
    // The folder is replaced by a plain file before the values are written out.
    ASSERT_TRUE(QDir(sub).removeRecursively());
    QFile blocker(sub);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Both values were lost, but Sync names only the first one, Email.
    EXPECT_EQ(ErrorOf([&] { registry.Sync(); }), "Failed to set data for 'Email'");
}

// Key paths are relative to the open key. OpenKey with true creates keys that are missing; with
// false it fails on them.
TEST_F(RegistryTest, KeysNestRelativeToTheOpenKey) {
    Registry registry(iniPath());
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Corvane")));
    EXPECT_FALSE(registry.OpenKey(QStringLiteral("Software\\Corvane"), false));

    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Corvane\\Settings"), true));
    registry.WriteString(QStringLiteral("Email"), QStringLiteral("e"));
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Corvane\\Sounds"), true));
    registry.WriteString(QStringLiteral("sound1"), QStringLiteral("s"));
    EXPECT_FALSE(registry.ValueExists(QStringLiteral("Email")));
    registry.CloseKey();

    EXPECT_TRUE(registry.KeyExists(QStringLiteral("Software\\Corvane")));
    // Sounds was opened while Settings was open, so it exists only under this nested path and not
    // at the top level.
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("Software\\Corvane\\Settings\\Software\\Corvane\\Sounds")));
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Corvane\\Sounds")));

    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Software\\Corvane\\Settings"), false));
    EXPECT_TRUE(registry.KeyExists(QStringLiteral("Software\\Corvane\\Sounds")));    // relative
    // A leading backslash starts the path at the root, where Sounds was never created.
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("\\Software\\Corvane\\Sounds"))); // absolute
    EXPECT_TRUE(registry.ValueExists(QStringLiteral("Email")));

    EXPECT_TRUE(registry.DeleteValue(QStringLiteral("Email")));
    EXPECT_FALSE(registry.DeleteValue(QStringLiteral("Email")));
    EXPECT_TRUE(registry.DeleteKey(QStringLiteral("Software\\Corvane\\Sounds")));
    EXPECT_FALSE(registry.DeleteKey(QStringLiteral("Software\\Corvane\\Sounds")));
    registry.CloseKey();
    // Once its last value and its subkey are deleted, Settings and its empty parents no longer
    // count as existing.
    EXPECT_FALSE(registry.KeyExists(QStringLiteral("Software\\Corvane")));
}

// A Registry built without a path uses Corvane.ini inside ConfigFolder().
TEST(RegistryDefault, LivesInTheConfigFolder) {
    const Registry registry;
    EXPECT_EQ(registry.FileName(), ConfigFolder() + QStringLiteral("/Corvane.ini"));
}

// When no known type matches, the name is the suffix in upper case followed by " File", or just
// "File" when there is no suffix. "notes.txt" only has to give some name.
TEST(Shell, TypeNamesByFileName) {
    EXPECT_FALSE(ShellTypeName(QStringLiteral("notes.txt")).isEmpty());
    EXPECT_EQ(ShellTypeName(QStringLiteral("a.zzqx")), QStringLiteral("ZZQX File"));
    EXPECT_EQ(ShellTypeName(QStringLiteral("zzqxnoext")), QStringLiteral("File"));
    EXPECT_EQ(ShellTypeName(std::string_view("notes.txt")),
              ShellTypeName(QStringLiteral("notes.txt")).toStdString());
    // The std::string_view overload returns UTF-8, and each byte that is not valid UTF-8 becomes
    // U+FFFD before " File" is added.
    EXPECT_EQ(ShellTypeName(std::string_view("a.\xff\xfe")), "\xEF\xBF\xBD\xEF\xBF\xBD File");
    const std::string longSuffix = "a." + std::string(200, 'q');
    // A 200-character suffix gives a type name cut to 80 bytes.
    EXPECT_EQ(ShellTypeName(std::string_view(longSuffix)).size(), 80u);
}

// Each locale is made the default in turn and both separators are read from it. Finnish is the
// only case here that uses "." between the parts of a time.
TEST(Shell, LocaleSeparators) {
    const struct {
        QLocale::Language language;
        QLocale::Territory territory;
        const char* date;
        const char* time;
    } kCases[] = {
        {QLocale::English, QLocale::UnitedStates, "/", ":"},
        {QLocale::German, QLocale::Germany, ".", ":"},
        {QLocale::Finnish, QLocale::Finland, ".", "."},
        {QLocale::Dutch, QLocale::Netherlands, "-", ":"},
    };
    // The default locale is saved before the loop and restored after it, so later tests do not run
    // under the last locale tried.
    const QLocale saved;
    for (const auto& c : kCases) {
        QLocale::setDefault(QLocale(c.language, c.territory));
        EXPECT_EQ(LocaleDateSeparator(), QLatin1String(c.date)) << c.date;
        EXPECT_EQ(LocaleTimeSeparator(), QLatin1String(c.time)) << c.time;
    }
    QLocale::setDefault(saved);
}

// The timer can fire only if PumpUntil runs the event loop while it waits; 5000 is the limit in
// milliseconds.
TEST(EventLoop, PumpUntilSeesAnEvent) {
    bool fired = false;
    QTimer::singleShot(5, [&] { fired = true; });
    EXPECT_TRUE(PumpUntil([&] { return fired; }, 5000));
}

TEST(EventLoop, PumpUntilSeesAChangeWithoutAnEvent) {
    // No event marks this change, so PumpUntil must test the condition between waits on its own,
    // not only after events.
    const std::uint64_t until = TickMs() + 30;
    EXPECT_TRUE(PumpUntil([&] { return TickMs() >= until; }, 5000));
}

// The elapsed time is bounded on both sides: at least the 60 ms limit, and far below 5000 ms.
TEST(EventLoop, PumpUntilTimesOut) {
    const std::uint64_t start = TickMs();
    EXPECT_FALSE(PumpUntil([] { return false; }, 60));
    const std::uint64_t elapsed = TickMs() - start;
    EXPECT_GE(elapsed, 60u);
    EXPECT_LT(elapsed, 5000u);
}

// The queued call waits in the event queue, and a single PumpOnce must run it.
TEST(EventLoop, PumpOnceRunsWhatIsWaiting) {
    bool ran = false;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [&] { ran = true; }, Qt::QueuedConnection);
    PumpOnce();
    EXPECT_TRUE(ran);
}

} // namespace
} // namespace corvane::platform
