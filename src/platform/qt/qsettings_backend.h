// Settings backend on QSettings in the platform's native per-user store, organisation
// "Halvane", application "Torvin".
#pragma once

#include <memory>

#include "platform/settings_store.h"

namespace torvin {

// The key "Software\\Halvane\\Torvin" is the application's root; any other key becomes a
// group named by its path ("\\" read as "/"). Safe to use from several threads: each call
// works on its own QSettings object under one lock.
std::shared_ptr<ISettingsBackend> MakeQtSettingsBackend();

}  // namespace torvin
