// Addresses opened with the desktop's default browser, and mails with its mail client.
#pragma once

#include <memory>

#include "platform/mail_client.h"
#include "platform/url_opener.h"

namespace torvin {

std::unique_ptr<IUrlOpener> MakeDesktopUrlOpener();
// The desktop's mailto handler (xdg-open on Linux).
std::unique_ptr<IMailClient> MakeDesktopMailClient();

}  // namespace torvin
