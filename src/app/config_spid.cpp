/*
 * Reads the service provider's config.spid into a ConfigRecord. ReadConfigSpid takes the first
 * existing path from ConfigSpidCandidates. ReadConfigSpidFile then loads at most one byte past
 * kConfigSpidMaxBytes, and ParseConfigSpid splits those bytes into lines and maps them to fields.
 * Every message passes through Show, so nothing is reported unless the caller both asks for errors
 * and supplies a sink.
 */
#include "app/config_spid.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "common/codepage.h"

#ifndef TORVIN_DATA_DIR
#define TORVIN_DATA_DIR "/usr/local/share/torvin"
#endif

namespace torvin {
namespace {

constexpr char kFileName[] = "config.spid";
constexpr char kImproperFormat[] = "Error: config.spid file improper format";

// Both conditions must hold: with showErrors set but a null sink, the message is silently dropped.
void Show(bool showErrors, IMessageSink* messages, const std::string& text, MessageIcon icon) {
    if (showErrors && messages) messages->ShowMessage(text, icon);
}

// A "\r\n" pair yields an empty piece between its two characters, and empty pieces are dropped. So
// "a\r\n\r\nb" gives just "a" and "b", and blank lines never count toward the eight positional
// lines.
std::vector<std::string_view> SplitLines(std::string_view bytes) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = bytes.size();
        if (end > start) lines.push_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

int KeyIndex(std::string_view key) {
    if (key == "Telephone") return kCfgTelephone;
    if (key == "WebSite") return kCfgWebSite;
    if (key == "Email") return kCfgEmail;
    return -1;
}

// If absolute() fails, the parent of the path as given is used, so the message still names a
// folder, possibly a relative one.
std::string FolderOf(const std::string& path) {
    std::filesystem::path p(path);
    std::error_code ec;
    auto abs = std::filesystem::absolute(p, ec);
    return (ec ? p : abs).parent_path().string();
}

}  // namespace

bool ParseConfigSpid(std::string_view bytes, ConfigRecord& record, bool showErrors,
                     IMessageSink* messages) {
    // Cleared before any check, so a rejected or short file never leaves fields from an earlier
    // read.
    record = ConfigRecord{};
    if (bytes.size() > kConfigSpidMaxBytes || bytes.find('\0') != std::string_view::npos) {
        Show(showErrors, messages, kImproperFormat, MessageIcon::Error);
        return false;
    }
    const auto lines = SplitLines(bytes);
    constexpr std::size_t kPlainLines = 8;
    for (std::size_t i = 0; i < lines.size() && i < kPlainLines; ++i)
        record[i] = FromWire(lines[i]);

    // Walks the keyed lines from last to first. With two "Email=" lines, the earlier one is
    // written last and wins. An unknown key stops the walk but keeps the fields that later lines
    // already set, and the function still returns true.
    for (std::size_t i = lines.size(); i > kPlainLines; --i) {
        const std::string_view line = lines[i - 1];
        const std::size_t eq = line.find('=');
        const std::string_view key = line.substr(0, eq);
        const int index = KeyIndex(key);
        if (index < 0) {
            Show(showErrors, messages, kImproperFormat, MessageIcon::Error);
            break;
        }
        std::string_view value;
        if (eq != std::string_view::npos) {
            value = line.substr(eq + 1);
            // Cuts at a second '=', so "Email=a=b" stores "a". A known key with no '=' at all
            // stores an empty value.
            value = value.substr(0, value.find('='));
        }
        record[static_cast<std::size_t>(index)] = FromWire(value);
    }
    return true;
}

bool ReadConfigSpidFile(const std::string& path, ConfigRecord& record, bool showErrors,
                        IMessageSink* messages) {
    std::error_code ec;
    std::ifstream in;
    // Only a regular file: a FIFO or device in its place would block the open or the read.
    if (std::filesystem::is_regular_file(path, ec)) in.open(path, std::ios::binary);
    if (!in.is_open()) {
        record = ConfigRecord{};
        char text[4096];
        std::snprintf(text, sizeof text,
                      "Error: unable to open file config.spid\nCurrent directory:\n%s",
                      FolderOf(path).c_str());
        Show(showErrors, messages, text, MessageIcon::Warning);
        return false;
    }
    // One byte more than allowed tells an oversized file from one of exactly the limit.
    std::string bytes(kConfigSpidMaxBytes + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Reaching end of file sets only eof and fail, not bad, so a file shorter than the buffer is
    // accepted here. The size limit is enforced later in ParseConfigSpid.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad()) {
        record = ConfigRecord{};
        Show(showErrors, messages, kImproperFormat, MessageIcon::Error);
        return false;
    }
    return ParseConfigSpid(bytes, record, showErrors, messages);
}

std::vector<std::string> ConfigSpidCandidates() {
    // A non-empty variable makes that path the only candidate, even when no file exists there.
    if (const char* env = std::getenv(kConfigSpidEnv); env && *env) return {env};
    std::vector<std::string> out;
    std::error_code ec;
    // If the executable's link cannot be read, only the installed data folder remains as a
    // candidate.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) out.push_back((exe.parent_path() / kFileName).string());
    out.push_back((std::filesystem::path(TORVIN_DATA_DIR) / kFileName).string());
    return out;
}

bool ReadConfigSpid(ConfigRecord& record, bool showErrors, IMessageSink* messages) {
    // The list always holds at least one path, so candidates.front() below is valid.
    const auto candidates = ConfigSpidCandidates();
    for (const auto& path : candidates) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec))
            return ReadConfigSpidFile(path, record, showErrors, messages);
    }
    // Report the place the file is expected first; a missing file reads as unopenable.
    return ReadConfigSpidFile(candidates.front(), record, showErrors, messages);
}

}  // namespace torvin
