/*
 * Checks config.spid parsing and file reading. A table of inputs is parsed with and without
 * `showErrors`, and every field of ConfigRecord and each message on a recording sink is compared.
 * Fixture tests then write real files into a temp folder per test to cover a missing file, a
 * folder, a FIFO, the exact size limit, the environment variable and the default candidate paths.
 */
#include "app/config_spid.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <utility>
#include <vector>

namespace torvin {
namespace {

struct Message {
    std::string text;
    MessageIcon icon;
    // Defaulted equality lets whole message vectors be compared in EXPECT_EQ.
    bool operator==(const Message&) const = default;
};

class RecordingSink : public IMessageSink {
  public:
    void ShowMessage(const std::string& text, MessageIcon icon) override {
        messages.push_back({text, icon});
    }
    std::vector<Message> messages;
};

// The single message each malformed input in these cases produces.
const Message kImproper{"Error: config.spid file improper format", MessageIcon::Error};

// The eight plain lines of a typical file.
const std::string kHead =
    "tms.example.com\nhttp://www.example.com\nuser@example.com\nsecret\nacme\nAcme Inc.\n"
    "acme\n0\n";
// Indices 0 to 7 match the lines of `kHead` in order.
const std::map<std::size_t, std::string> kHeadFields = {{0, "tms.example.com"},
                                                        {1, "http://www.example.com"},
                                                        {2, "user@example.com"},
                                                        {3, "secret"},
                                                        {4, "acme"},
                                                        {5, "Acme Inc."},
                                                        {6, "acme"},
                                                        {7, "0"}};

// Adds or overrides fields on top of the head: {{8, "x"}} gives nine fields.
std::map<std::size_t, std::string> HeadPlus(std::map<std::size_t, std::string> more) {
    auto all = kHeadFields;
    for (auto& [k, v] : more) all[k] = v;
    return all;
}

struct ParseCase {
    const char* name;
    std::string bytes;
    std::map<std::size_t, std::string> fields;  // fields not listed must be empty
    // A case expects success and no messages unless it says otherwise.
    bool result = true;
    std::vector<Message> messages = {};
};

TEST(ConfigSpid, ParsesLinesAndKeys) {
    std::string crlf =
        kHead + "Telephone=555-0100\nWebSite=www.example.com\nEmail=help@example.com\n";
    // A CR is inserted before each LF, and `p += 2` moves past both so no LF is found twice:
    // "a\nb\n" becomes "a\r\nb\r\n".
    for (std::size_t p = 0; (p = crlf.find('\n', p)) != std::string::npos; p += 2)
        crlf.insert(p, "\r");

    // In these cases an unknown key keeps the result true but sends kImproper. Key lines after it
    // are set while those before it stay empty. NUL bytes and oversize input return false and set
    // nothing. Byte 0xE9 is expected to come out as two bytes.
    const ParseCase cases[] = {
        {"all fields",
         kHead + "Telephone=555-0100\nWebSite=www.example.com\nEmail=help@example.com\n",
         HeadPlus({{8, "555-0100"}, {9, "www.example.com"}, {10, "help@example.com"}})},
        {"CRLF line ends", crlf,
         HeadPlus({{8, "555-0100"}, {9, "www.example.com"}, {10, "help@example.com"}})},
        {"empty lines vanish", "\n\r\nhost\r\n\r\n\nhome\n\n", {{0, "host"}, {1, "home"}}},
        {"fewer than eight lines", "host\nhome\nlogin", {{0, "host"}, {1, "home"}, {2, "login"}}},
        {"no line end at all", "host", {{0, "host"}}},
        {"empty file", "", {}},
        {"blanks are kept", " host \n", {{0, " host "}}},
        {"value ends at the next =", kHead + "WebSite=http://x/?a=b\n",
         HeadPlus({{9, "http://x/?a"}})},
        {"empty value", kHead + "Email=\n", kHeadFields},
        {"first of two equal keys wins (read backwards)",
         kHead + "Telephone=first\nTelephone=second\n", HeadPlus({{8, "first"}})},
        {"unknown key stops, later lines stay set",
         kHead + "Email=e@example.com\nFax=123\nTelephone=555\n",
         HeadPlus({{8, "555"}}),
         true,
         {kImproper}},
        {"line without = is an unknown key",
         kHead + "Email=e@example.com\njunk\n",
         kHeadFields,
         true,
         {kImproper}},
        {"keys are case-sensitive",
         kHead + "email=e@example.com\n",
         kHeadFields,
         true,
         {kImproper}},
        {"text in the wire code page", "Caf\xE9\n", {{0, "Caf\xC3\xA9"}}},
        {"NUL bytes are no text", std::string("host\0\x01\x02\n", 7), {}, false, {kImproper}},
        {"too large", std::string(kConfigSpidMaxBytes + 1, 'x'), {}, false, {kImproper}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fields and result must not depend on `showErrors`; only the messages do.
        for (bool showErrors : {true, false}) {
            ConfigRecord record;
            // A leftover value must be cleared: unlisted fields are expected to be empty, so the
            // parse resets the whole record.
            record[kCfgEmail] = "left over";
            RecordingSink sink;
            EXPECT_EQ(ParseConfigSpid(c.bytes, record, showErrors, &sink), c.result);
            for (std::size_t i = 0; i < ConfigRecord::kFields; ++i) {
                auto it = c.fields.find(i);
                EXPECT_EQ(record[i], it == c.fields.end() ? "" : it->second) << "field " << i;
            }
            EXPECT_EQ(sink.messages, showErrors ? c.messages : std::vector<Message>{});
        }
    }
}

TEST(ConfigSpid, NullSinkIsAllowed) {
    ConfigRecord record;
    // With no sink, an unknown key still gives true and fills the head fields.
    EXPECT_TRUE(ParseConfigSpid(kHead + "Bad=1\n", record, true, nullptr));
    EXPECT_EQ(record[kCfgServiceProvider], "tms.example.com");
}

class ConfigSpidFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep concurrent runs and tests in separate folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("torvin-config-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        ::unsetenv(kConfigSpidEnv);
        std::filesystem::remove_all(dir_);
    }
    std::string Write(const std::string& bytes) {
        const auto path = (dir_ / "config.spid").string();
        // Binary mode writes the bytes unchanged. The temporary stream closes at the end of the
        // statement, before the file is read.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::filesystem::path dir_;
    RecordingSink sink_;
};

TEST_F(ConfigSpidFile, MissingFileTellsTheFolderOnlyWhenAsked) {
    const std::string path = (dir_ / "config.spid").string();
    ConfigRecord record;
    record[kCfgSpid] = "stale";
    // A missing file clears the record even when no message is asked for.
    EXPECT_FALSE(ReadConfigSpidFile(path, record, false, &sink_));
    EXPECT_TRUE(sink_.messages.empty());
    EXPECT_EQ(record[kCfgSpid], "");

    EXPECT_FALSE(ReadConfigSpidFile(path, record, true, &sink_));
    // The warning names the folder of the path that was tried.
    const std::vector<Message> want = {
        {"Error: unable to open file config.spid\nCurrent directory:\n" + dir_.string(),
         MessageIcon::Warning}};
    EXPECT_EQ(sink_.messages, want);
}

TEST_F(ConfigSpidFile, FolderInsteadOfFileCannotBeOpened) {
    ConfigRecord record;
    // A folder path fails with one warning.
    EXPECT_FALSE(ReadConfigSpidFile(dir_.string(), record, true, &sink_));
    ASSERT_EQ(sink_.messages.size(), 1u);
    EXPECT_EQ(sink_.messages[0].icon, MessageIcon::Warning);
}

// What is not a regular file is never opened: a FIFO (or a link to one) would block the
// open until someone writes to it, for ever.
TEST_F(ConfigSpidFile, FifoInsteadOfFileIsRefusedWithoutWaiting) {
    const std::string fifo = (dir_ / "config.spid").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string link = (dir_ / "link.spid").string();
    std::filesystem::create_symlink(fifo, link);
    // Both the FIFO itself and a symlink to it must be refused.
    for (const std::string& path : {fifo, link}) {
        SCOPED_TRACE(path);
        sink_.messages.clear();
        ConfigRecord record;
        record[kCfgSpid] = "stale";
        EXPECT_FALSE(ReadConfigSpidFile(path, record, true, &sink_));
        EXPECT_EQ(record[kCfgSpid], "");
        ASSERT_EQ(sink_.messages.size(), 1u);
        EXPECT_EQ(sink_.messages[0].icon, MessageIcon::Warning);
    }
}

TEST_F(ConfigSpidFile, SizeLimitIsExact) {
    ConfigRecord record;
    // Exactly the limit is accepted as one field of that length; one byte more fails, clears field
    // 0 and reports kImproper once.
    EXPECT_TRUE(
        ReadConfigSpidFile(Write(std::string(kConfigSpidMaxBytes, 'a')), record, true, &sink_));
    EXPECT_EQ(record[0].size(), kConfigSpidMaxBytes);
    EXPECT_FALSE(
        ReadConfigSpidFile(Write(std::string(kConfigSpidMaxBytes + 1, 'a')), record, true, &sink_));
    EXPECT_EQ(record[0], "");
    const std::vector<Message> want = {kImproper};
    EXPECT_EQ(sink_.messages, want);
}

TEST_F(ConfigSpidFile, EnvironmentNamesTheFile) {
    const std::string path = Write(kHead + "Email=help@example.com\n");
    ::setenv(kConfigSpidEnv, path.c_str(), 1);
    // A set variable makes its path the only candidate.
    EXPECT_EQ(ConfigSpidCandidates(), std::vector<std::string>{path});
    ConfigRecord record;
    EXPECT_TRUE(ReadConfigSpid(record, true, &sink_));
    EXPECT_EQ(record[kCfgEmail], "help@example.com");
    EXPECT_TRUE(sink_.messages.empty());

    // An explicit file that is missing is not replaced by another one.
    std::filesystem::remove(path);
    EXPECT_FALSE(ReadConfigSpid(record, true, &sink_));
    ASSERT_EQ(sink_.messages.size(), 1u);
    // The warning names the folder of the missing file.
    EXPECT_NE(sink_.messages[0].text.find(dir_.string()), std::string::npos);
}

TEST_F(ConfigSpidFile, WithoutEnvironmentLooksBesideTheProgramFirst) {
    // This assumes the variable is unset. The first candidate sits beside the executable found
    // through /proc/self/exe; the second only needs the file name config.spid.
    const auto candidates = ConfigSpidCandidates();
    ASSERT_EQ(candidates.size(), 2u);
    const auto exe = std::filesystem::read_symlink("/proc/self/exe");
    EXPECT_EQ(candidates[0], (exe.parent_path() / "config.spid").string());
    EXPECT_EQ(std::filesystem::path(candidates[1]).filename(), "config.spid");
}

}  // namespace
}  // namespace torvin
