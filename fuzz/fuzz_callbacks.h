// Status callbacks for the fuzz targets that run the whole optimizer.
#pragma once

#include "ossel.h"

namespace osselfuzz {

// Callbacks that print nothing and never ask the run to stop: they keep the
// fuzzer's output readable and still run every message path.
StatusCallbackRecord QuietCallbacks();

} // namespace osselfuzz
