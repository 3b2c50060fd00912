// The service provider's file config.spid: default server, home page, login, password,
// branding and support contacts.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace torvin {

// Fields of the configuration record.
enum ConfigIndex : std::size_t {
    kCfgServiceProvider = 0,  // line 1: default server address
    kCfgHomePage = 1,         // line 2: default home page
    kCfgLogin = 2,            // line 3: default login
    kCfgPassword = 3,         // line 4: default password
    kCfgBrand = 4,            // line 5: brand name for the about box
    kCfgCompany = 5,          // line 6: company name for the about box
    kCfgSpid = 6,             // line 7: default service provider identifier
    kCfgInternal = 7,         // line 8: "1" marks an internal installation
    kCfgTelephone = 8,        // key "Telephone"
    kCfgWebSite = 9,          // key "WebSite"
    kCfgEmail = 10,           // key "Email"
};

struct ConfigRecord {
    static constexpr std::size_t kFields = 11;
    std::array<std::string, kFields> field;

    std::string& operator[](std::size_t i) { return field.at(i); }
    const std::string& operator[](std::size_t i) const { return field.at(i); }
};

enum class MessageIcon { Information, Warning, Error };

// Where user-visible messages go: a message box in the GUI, stderr in the command-line tool,
// a list in tests.
class IMessageSink {
  public:
    virtual ~IMessageSink() = default;
    virtual void ShowMessage(const std::string& text, MessageIcon icon) = 0;
};

// Files larger than this are refused as improperly formatted.
inline constexpr std::size_t kConfigSpidMaxBytes = 64 * 1024;
// Names the file to read instead of searching for it.
inline constexpr const char* kConfigSpidEnv = "TORVIN_CONFIG_SPID";

// Fills `record` from the file's bytes (wire code page). Lines 1 to 8 fill fields 0 to 7;
// further lines are "key=value" with the keys "Telephone", "WebSite" and "Email", taken from
// the last line backwards; another key ends that processing with "Error: config.spid file
// improper format" (error icon, only when `showErrors`) and leaves fields already set.
// False (with the same message) for bytes that are no text: NUL bytes or more than
// kConfigSpidMaxBytes. `record` is cleared first in every case.
bool ParseConfigSpid(std::string_view bytes, ConfigRecord& record, bool showErrors,
                     IMessageSink* messages);

// Reads and parses the file at `path`. A file that cannot be opened gives false and, when
// `showErrors`, "Error: unable to open file config.spid\nCurrent directory:\n<folder>"
// (warning icon).
bool ReadConfigSpidFile(const std::string& path, ConfigRecord& record, bool showErrors,
                        IMessageSink* messages);

// The files ReadConfigSpid tries, in order: the path in $TORVIN_CONFIG_SPID alone when set;
// else config.spid beside the executable, then in the installed data folder.
std::vector<std::string> ConfigSpidCandidates();

// Reads the first candidate that exists. When none does, the message names the folder of the
// first candidate.
bool ReadConfigSpid(ConfigRecord& record, bool showErrors, IMessageSink* messages);

}  // namespace torvin
