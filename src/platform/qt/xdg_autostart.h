// The autostart entry of the freedesktop desktops (~/.config/autostart/torvin.desktop).
#pragma once

#include <QString>
#include <memory>

#include "platform/autostart.h"

namespace torvin {

// `configHome`: the XDG config folder (empty: the user's, from XDG_CONFIG_HOME or ~/.config).
std::unique_ptr<IAutostart> MakeXdgAutostart(const QString& configHome = {});

}  // namespace torvin
