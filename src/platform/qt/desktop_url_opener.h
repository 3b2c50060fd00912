// Addresses opened with the desktop's default browser.
#pragma once

#include <memory>

#include "platform/url_opener.h"

namespace torvin {

std::unique_ptr<IUrlOpener> MakeDesktopUrlOpener();

}  // namespace torvin
