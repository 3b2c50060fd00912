/*
 * Builds the text of a freedesktop autostart entry and runs a one-time, per-user clean-up that
 * swaps older start-up entries for that entry. AutostartDesktopEntry puts the program path through
 * QuoteExecArgument for its Exec line. RunShortcutCleanUp keeps its "already ran" flag in the
 * settings key.
 */
#include "platform/autostart.h"

namespace torvin {

std::string QuoteExecArgument(const std::string& path) {
    // An empty path starts as not plain, so it is written as a quoted empty argument rather than
    // nothing.
    bool plain = !path.empty();
    for (char c : path) {
        // Bytes at 0x80 and above count as plain, so UTF-8 names stay unquoted.
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '/' || c == '.' || c == '-' || c == '_' ||
                        c == '+' || c == ',' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
        if (!ok) plain = false;
    }
    if (plain) return path;
    // Inside double quotes `"`, backquote, `$` and backslash take a backslash; a literal '%'
    // is written "%%" (field codes). The string escape of the key's value then doubles every
    // backslash again.
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '\\') {
            // The literal is four backslash characters: in a\b the file holds a\\\\b, which the
            // string escape turns into a\\b and the Exec quoting turns back into a\b.
            quoted += "\\\\\\\\";
            continue;
        }
        // Two backslash characters; after the string escape one is left, in front of the
        // character.
        if (c == '"' || c == '`' || c == '$') quoted += "\\\\";
        if (c == '%') quoted += '%';
        // A raw line break would end the key's line in the entry, so these three are written as
        // escapes instead.
        if (c == '\n' || c == '\r' || c == '\t') {
            quoted += c == '\n' ? "\\n" : (c == '\r' ? "\\r" : "\\t");
            continue;
        }
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string AutostartDesktopEntry(const std::string& programPath) {
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Torvin\n"
           "Comment=Remote monitoring in the notification area\n"
           "Exec=" +
           QuoteExecArgument(programPath) +
           "\n"
           "Icon=torvin\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool RunShortcutCleanUp(CRegistryKey& key, IAutostart& autostart, const std::string& programPath) {
    // Only a stored value of 1 skips the clean-up.
    if (key.ReadNumber("ShortcutDeletion", 4) == 1) return false;
    autostart.RemoveLegacyEntries();
    // The flag is written before Enable, and Enable's result is not checked, so a failed Enable is
    // not retried and the function still returns true.
    key.WriteNumber("ShortcutDeletion", 1);
    key.WriteNumber("AutoUpdate", 1);
    autostart.Enable(programPath);
    return true;
}

}  // namespace torvin
