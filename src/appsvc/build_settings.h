#pragma once
// Addresses of the outside services, fixed when the program is built (CMake cache variables).
// QUORVIN_HOLIDAYS_URL and QUORVIN_UPDATE_URL override them for development and tests.
#include <string>

#include "appsvc/updates.h"

namespace appsvc {

std::string default_holidays_url();
// The channels as built; override_url empty.
ChannelSettings default_channels();
// The mailbox the bug report is addressed to.
std::string support_mailbox();

}  // namespace appsvc
