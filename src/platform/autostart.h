// Start at log-on: a freedesktop autostart entry on Linux takes the place of the old desktop
// shortcuts and the Run value. The one-time clean-up writes it once per user.
#pragma once

#include <string>
#include <vector>

#include "platform/settings_store.h"

namespace torvin {

class IAutostart {
  public:
    virtual ~IAutostart() = default;
    // Makes the program start at log-on with `programPath`; false when that failed.
    virtual bool Enable(const std::string& programPath) = 0;
    // Stops starting at log-on; false when an entry is left behind.
    virtual bool Disable() { return false; }
    // Whether the program starts at log-on now.
    virtual bool IsEnabled() const { return false; }
    // Removes entries older versions left behind (failures are ignored).
    virtual void RemoveLegacyEntries() = 0;
};

// The text of a desktop entry that starts `programPath` (quoted for the Exec key).
std::string AutostartDesktopEntry(const std::string& programPath);
// `path` as one argument of a desktop entry's Exec key: quoted when it holds anything but
// plain characters, with the characters the format reserves escaped.
std::string QuoteExecArgument(const std::string& path);

// Runs once per user: unless "ShortcutDeletion" is 1, removes legacy entries, writes
// "ShortcutDeletion" = 1 and "AutoUpdate" = 1 and enables the autostart entry. Returns whether
// it ran.
bool RunShortcutCleanUp(CRegistryKey& key, IAutostart& autostart, const std::string& programPath);

}  // namespace torvin
