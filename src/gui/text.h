// Our texts are UTF-8 in std::string; a widget wants a QString.
#pragma once

#include <QString>
#include <string_view>

namespace torvin {

inline QString Text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace torvin
