// The desktop's mail client through the freedesktop "xdg-email" helper.
#pragma once

#include <memory>

#include "platform/mail_client.h"

namespace torvin {

std::unique_ptr<IMailClient> MakeXdgMailClient();

}  // namespace torvin
