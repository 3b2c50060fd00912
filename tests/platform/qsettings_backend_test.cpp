/*
 * Runs the shared settings contract on the QSettings backend and adds checks of the text file it
 * keeps. A dword: tag marks a number, untagged text stays a string, and a str: tag protects text
 * that would look tagged. Names holding a slash or backslash are refused. Each test first points
 * the per-user native settings path at a temporary folder, so the backend reads and writes only
 * there.
 */
#include "platform/qt/qsettings_backend.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "settings_contract.h"

namespace torvin::test {
namespace {

// Points the per-user native store at a fresh folder so no test touches real settings.
class TempSettingsDir {
  public:
    TempSettingsDir() {
        EXPECT_TRUE(dir_.isValid());
        // setPath governs QSettings objects made after it, so a TempSettingsDir must exist before
        // MakeQtSettingsBackend is called.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
    }
    // WriteFile and ReadFile use this path under the redirected folder to reach the backend's file
    // directly, bypassing the backend.
    QString FilePath() const { return dir_.filePath(QStringLiteral("Halvane/Torvin.conf")); }

  private:
    QTemporaryDir dir_;
};

std::shared_ptr<ISettingsBackend> MakeInTempDir() {
    // Kept alive with the backend it serves.
    struct Holder : TempSettingsDir {
        // The base class is built before this member, so the settings path already points at the
        // temporary folder when the backend is made.
        std::shared_ptr<ISettingsBackend> backend = MakeQtSettingsBackend();
    };
    auto holder = std::make_shared<Holder>();
    // The aliasing constructor returns a pointer to the backend that owns the whole Holder. The
    // temporary folder therefore lives exactly as long as the backend.
    return std::shared_ptr<ISettingsBackend>(holder, holder->backend.get());
}

INSTANTIATE_TEST_SUITE_P(QSettings, SettingsContract,
                         ::testing::Values(Backend{"qsettings", &MakeInTempDir}));

void WriteFile(const QString& path, const QByteArray& text) {
    // QFile does not create parent folders, so the Halvane folder is made first.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
}

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    // A file that cannot be opened reads as empty, so the contains checks fail instead of
    // crashing.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The file may be edited by hand or come from an older run: types must survive the text.
TEST(QSettingsBackend, ReadsTypesFromAFileWrittenEarlier) {
    TempSettingsDir dir;
    WriteFile(dir.FilePath(),
              "[General]\n"
              "Port=dword:6001\n"
              "SPID=acme\n"
              "Minutes=5\n"
              "TooBig=dword:4294967296\n"
              "NotANumber=dword:12a\n"
              "Escaped=str:dword:3\n"
              "\n"
              "[Software]\n"
              "Microsoft\\Windows\\CurrentVersion\\Run\\Torvin=/opt/torvin\n");
    CRegistryKey key(MakeQtSettingsBackend(), kAppKey);
    EXPECT_EQ(key.ReadNumber("Port", 5001), 6001u);
    EXPECT_EQ(key.ReadString("SPID", ""), "acme");
    EXPECT_EQ(key.ReadString("Minutes", ""), "5");
    EXPECT_EQ(key.ReadNumber("Minutes", 9), 9u) << "untagged text is a string";
    // 4294967296 is one past the uint32 range and 12a has a trailing letter. Both fall back to the
    // default 9 rather than a truncated or partial value.
    EXPECT_EQ(key.ReadNumber("TooBig", 9), 9u);
    EXPECT_EQ(key.ReadNumber("NotANumber", 9), 9u);
    EXPECT_EQ(key.ReadString("Escaped", ""), "dword:3");
    CRegistryKey run(MakeQtSettingsBackend(), kRunKey);
    EXPECT_EQ(run.ReadString("Torvin", ""), "/opt/torvin");
}

TEST(QSettingsBackend, WritesNumbersWithTheirTagToTheFile) {
    TempSettingsDir dir;
    CRegistryKey key(MakeQtSettingsBackend(), kAppKey);
    ASSERT_TRUE(key.WriteNumber("Port", 5002));
    ASSERT_TRUE(key.WriteString("SPID", "acme"));
    const QByteArray text = ReadFile(dir.FilePath());
    EXPECT_TRUE(text.contains("Port=dword:5002")) << text.constData();
    EXPECT_TRUE(text.contains("SPID=acme")) << text.constData();
}

TEST(QSettingsBackend, NamesWithSeparatorsAreRefused) {
    TempSettingsDir dir;
    CRegistryKey key(MakeQtSettingsBackend(), kAppKey);
    EXPECT_FALSE(key.WriteString("a/b", "x"));
    EXPECT_FALSE(key.WriteString("a\\b", "x"));
    EXPECT_FALSE(key.Exists("a/b"));
}

}  // namespace
}  // namespace torvin::test
