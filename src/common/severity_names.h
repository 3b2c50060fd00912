// The names of the event severities, shared by the tree and the event journal. Inline, so that
// the tree needs no library of its own for it.
#pragma once

#include <cstdint>

namespace torvin {

// "Level 1 (Green)" to "Level 4 (Black)"; "Unknown" for anything else.
inline const char* SeverityLevelName(std::int32_t severity) {
    switch (severity) {
        case 1:
            return "Level 1 (Green)";
        case 2:
            return "Level 2 (Yellow)";
        case 3:
            return "Level 3 (Red)";
        case 4:
            return "Level 4 (Black)";
        default:
            return "Unknown";
    }
}

}  // namespace torvin
