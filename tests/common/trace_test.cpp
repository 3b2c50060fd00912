// The trace sinks and the state folder: where diagnostics go, who may read them, and that
// nothing goes to a shared folder.
#include "common/trace.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace torvin {
namespace {

namespace fs = std::filesystem;

// Sets or clears environment variables for one test and restores them after it.
class EnvGuard {
  public:
    void Set(const char* name, const std::optional<std::string>& value) {
        if (!saved_.count(name)) {
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    ~EnvGuard() {
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }

  private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class TraceFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("trace_test_" + std::to_string(::getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        SetTraceFile("");
        SetTraceCallback(nullptr);
        fs::remove_all(dir_);
    }
    static unsigned Mode(const fs::path& p) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0) return 0;
        return st.st_mode & 0777;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    fs::path dir_;
    EnvGuard env_;
};

TEST_F(TraceFiles, stateFolderComesFromTheUsersOwnPlacesOnly) {
    const struct {
        const char* name;
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string want;
    } cases[] = {
        {"xdg", "/x/state", "/home/u", "/x/state/torvin"},
        {"home", std::nullopt, "/home/u", "/home/u/.local/state/torvin"},
        {"empty xdg", "", "/home/u", "/home/u/.local/state/torvin"},
        {"relative xdg is ignored", "rel/state", "/home/u", "/home/u/.local/state/torvin"},
        {"neither", std::nullopt, std::nullopt, ""},
        {"both empty", "", "", ""},
    };
    for (const auto& c : cases) {
        env_.Set("XDG_STATE_HOME", c.xdg);
        env_.Set("HOME", c.home);
        EXPECT_EQ(StateDir(), c.want) << c.name;
    }
}

TEST_F(TraceFiles, traceFileAndFoldersAreTheUsersOnly) {
    env_.Set("XDG_STATE_HOME", dir_.string());
    std::string why;
    ASSERT_TRUE(OpenTraceFileInStateDir(&why)) << why;
    const fs::path file = dir_ / "torvin" / "trace.log";
    EXPECT_EQ(TraceFilePath(), file.string());
    Trace("first line");
    TraceF("second %d", 2);
    EXPECT_EQ(Mode(file), 0600u);
    EXPECT_EQ(Mode(dir_ / "torvin"), 0700u);
    // Applied again at the next connection: the same file goes on.
    ASSERT_TRUE(OpenTraceFileInStateDir());
    Trace("third");
    SetTraceFile("");
    EXPECT_FALSE(TraceEnabled());
    EXPECT_EQ(Read(file), "first line\nsecond 2\nthird\n");

    // A file an older version left readable by others is narrowed to the user.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(OpenTraceFileInStateDir());
    EXPECT_EQ(Mode(file), 0600u);
}

TEST_F(TraceFiles, withoutAHomeThereIsNoTraceFileAndTheReasonIsGiven) {
    env_.Set("XDG_STATE_HOME", std::nullopt);
    env_.Set("HOME", std::nullopt);
    std::string why;
    EXPECT_FALSE(OpenTraceFileInStateDir(&why));
    EXPECT_NE(why.find("HOME"), std::string::npos) << why;
    EXPECT_FALSE(TraceEnabled());
    EXPECT_EQ(TraceFilePath(), "");
    // The debug line of a blocked call is dropped too, rather than written to a shared folder.
    const bool tmpHadOne = fs::exists("/tmp/torvin/trace_test_debug.txt");
    AppendDebugFileLine("trace_test_debug.txt", "x\r\n");
    EXPECT_EQ(fs::exists("/tmp/torvin/trace_test_debug.txt"), tmpHadOne);
}

TEST_F(TraceFiles, aLinkInPlaceOfTheTraceFileIsRefused) {
    env_.Set("XDG_STATE_HOME", dir_.string());
    fs::create_directories(dir_ / "torvin");
    const fs::path target = dir_ / "elsewhere.txt";
    std::ofstream(target) << "";
    fs::create_symlink(target, dir_ / "torvin" / "trace.log");
    std::string why;
    EXPECT_FALSE(OpenTraceFileInStateDir(&why));
    EXPECT_FALSE(why.empty());
    EXPECT_FALSE(TraceEnabled());
    AppendDebugFileLine("trace.log", "through the link\n");
    EXPECT_EQ(Read(target), "");
}

TEST_F(TraceFiles, debugLinesAreTheUsersOnly) {
    env_.Set("XDG_STATE_HOME", dir_.string());
    AppendDebugFileLine("debug.txt", "one\r\n");
    AppendDebugFileLine("debug.txt", "two\r\n");
    EXPECT_EQ(Read(dir_ / "torvin" / "debug.txt"), "one\r\ntwo\r\n");
    EXPECT_EQ(Mode(dir_ / "torvin" / "debug.txt"), 0600u);
}

// A terminal's verbose output and the trace file both get every line; removing one leaves the
// other.
TEST_F(TraceFiles, fileAndCallbackSinksWorkSideBySide) {
    env_.Set("XDG_STATE_HOME", dir_.string());
    std::vector<std::string> seen;
    SetTraceCallback([&](std::string_view l) { seen.emplace_back(l); });
    ASSERT_TRUE(OpenTraceFileInStateDir());
    Trace("both");
    SetTraceCallback(nullptr);
    EXPECT_TRUE(TraceEnabled());
    Trace("file only");
    SetTraceCallback([&](std::string_view l) { seen.emplace_back(l); });
    SetTraceFile("");
    Trace("callback only");
    EXPECT_EQ(seen, (std::vector<std::string>{"both", "callback only"}));
    EXPECT_EQ(Read(dir_ / "torvin" / "trace.log"), "both\nfile only\n");
}

// The file is bounded: past the limit it turns over once into "trace.log.1" (the turn before is
// dropped), both stay the user's only, and a line longer than the file could hold is cut.
TEST_F(TraceFiles, fileTurnsOverOnceAtItsLimit) {
    env_.Set("XDG_STATE_HOME", dir_.string());
    SetTraceFileLimit(100);
    const fs::path log = dir_ / "torvin" / "trace.log", old = dir_ / "torvin" / "trace.log.1";
    // A file left large by an earlier run turns over at the first line.
    fs::create_directories(log.parent_path());
    std::ofstream(log) << std::string(150, 'x') << "\n";
    ASSERT_TRUE(OpenTraceFileInStateDir());
    const std::string line(29, 'a');  // 30 bytes with its line end
    for (char c : std::string("abcdef")) Trace(std::string(29, c));
    SetTraceFileLimit(kDefaultTraceFileLimit);
    EXPECT_EQ(Read(old), std::string(29, 'a') + "\n" + std::string(29, 'b') + "\n" +
                             std::string(29, 'c') + "\n");
    EXPECT_EQ(Read(log), std::string(29, 'd') + "\n" + std::string(29, 'e') + "\n" +
                             std::string(29, 'f') + "\n");
    EXPECT_EQ(Mode(old), 0600u);
    EXPECT_EQ(Mode(log), 0600u);
    // Twenty such lines never make more than two files of at most the limit.
    SetTraceFileLimit(100);
    for (int i = 0; i < 20; ++i) Trace(line);
    Trace(std::string(1000, 'z'));
    SetTraceFileLimit(kDefaultTraceFileLimit);
    EXPECT_LE(fs::file_size(log), 100u);
    EXPECT_LE(fs::file_size(old), 100u);
    EXPECT_EQ(Read(log).substr(0, 50), std::string(50, 'z'));
    EXPECT_FALSE(fs::exists(dir_ / "torvin" / "trace.log.2"));
}

}  // namespace
}  // namespace torvin
