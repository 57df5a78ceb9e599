#include "fuzz_callbacks.h"

namespace osselfuzz {
namespace {

int32_t Quiet(void *, const char *) { return 0; }
int32_t Zero(void *) { return 0; }
int32_t Progress(void *, double) { return 0; }

} // namespace

StatusCallbackRecord QuietCallbacks() {
    StatusCallbackRecord callbacks{};
    callbacks.begin = Zero;
    callbacks.end = Zero;
    callbacks.progress = Progress;
    callbacks.error = Quiet;
    callbacks.message = Quiet;
    callbacks.status = Quiet;
    return callbacks;
}

} // namespace osselfuzz
