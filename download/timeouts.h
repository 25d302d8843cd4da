#pragma once
// How long a download may wait before it gives up: the program's one set of limits.

#include "net/timeouts.h"

namespace download {

using Timeouts = net::Timeouts;

} // namespace download
