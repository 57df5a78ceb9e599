#include "jbig2_decode.h"

#include <Object.h> // before the other reading-core headers
#include <Array.h>
#include <Dict.h>
#include <Stream.h>

#include <jbig2.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// jbig2dec's allocator with every block's size kept in front of it, so
// frees and reallocations can give their bytes back to the budget.
struct BudgetAllocator {
    Jbig2Allocator base; // first member: jbig2dec hands back its address
    size_t used = 0;
    size_t budget = 0;
};

constexpr size_t kHeader = alignof(std::max_align_t) > sizeof(size_t) ? alignof(std::max_align_t) : sizeof(size_t);

BudgetAllocator *Owner(Jbig2Allocator *a) { return reinterpret_cast<BudgetAllocator *>(a); }

size_t &SizeOf(void *block) { return *reinterpret_cast<size_t *>(static_cast<unsigned char *>(block) - kHeader); }

void *Allocate(Jbig2Allocator *a, size_t size) {
    BudgetAllocator *owner = Owner(a);
    if (size > owner->budget - owner->used || size > SIZE_MAX - kHeader)
        return nullptr;
    auto *raw = static_cast<unsigned char *>(std::malloc(size + kHeader));
    if (!raw)
        return nullptr;
    owner->used += size;
    *reinterpret_cast<size_t *>(raw) = size;
    return raw + kHeader;
}

void Free(Jbig2Allocator *a, void *block) {
    if (!block)
        return;
    Owner(a)->used -= SizeOf(block);
    std::free(static_cast<unsigned char *>(block) - kHeader);
}

void *Reallocate(Jbig2Allocator *a, void *block, size_t size) {
    if (!block)
        return Allocate(a, size);
    BudgetAllocator *owner = Owner(a);
    const size_t old = SizeOf(block);
    if (size > old && (size - old > owner->budget - owner->used || size > SIZE_MAX - kHeader))
        return nullptr;
    unsigned char *start = static_cast<unsigned char *>(block) - kHeader;
    auto *raw = static_cast<unsigned char *>(std::realloc(start, size + kHeader));
    if (!raw)
        return nullptr;
    owner->used = owner->used - old + size;
    *reinterpret_cast<size_t *>(raw) = size;
    return raw + kHeader;
}

// Notes whether the decoder met damaged data; its messages are not shown.
// Warnings count too: jbig2dec warns where it skips what it cannot decode
// (a region it had no memory for, a symbol out of range) and goes on, and a
// page with parts missing must not replace the input's image.
void OnMessage(void *data, const char *, Jbig2Severity severity, uint32_t) {
    if (severity == JBIG2_SEVERITY_WARNING || severity == JBIG2_SEVERITY_FATAL)
        *static_cast<bool *>(data) = true;
}

// Frees the decoder's contexts in the order jbig2dec needs: the page's
// before the globals it borrows.
struct Contexts {
    Jbig2Ctx *page = nullptr;
    Jbig2GlobalCtx *globals = nullptr;
    Jbig2Image *image = nullptr;
    ~Contexts() {
        if (image)
            jbig2_release_page(page, image);
        if (page)
            jbig2_ctx_free(page);
        if (globals)
            jbig2_global_ctx_free(globals);
    }
};

// Reads a stream's decoded bytes, at most `limit` of them.
bool ReadAll(Stream *s, size_t limit, std::vector<unsigned char> &out) {
    out.clear();
    s->reset();
    bool ok = true;
    unsigned char chunk[16384];
    for (;;) {
        const int got = s->doGetChars(static_cast<int>(sizeof chunk), chunk);
        if (got <= 0)
            break;
        if (static_cast<size_t>(got) > limit - out.size()) {
            ok = false;
            break;
        }
        try {
            out.insert(out.end(), chunk, chunk + got);
        } catch (const std::bad_alloc &) {
            ok = false;
            break;
        }
    }
    s->close();
    return ok;
}

} // namespace

size_t Jbig2MemoryBudget(int64_t width, int64_t height) {
    constexpr size_t kCeiling = size_t(512) << 20;
    constexpr size_t kAllowance = size_t(16) << 20;
    if (width <= 0 || height <= 0)
        return kAllowance;
    const int64_t rowBytes = (width + 7) / 8;
    if (rowBytes > static_cast<int64_t>(kCeiling) / height)
        return kCeiling;
    const size_t page = static_cast<size_t>(rowBytes * height);
    return std::min(kCeiling, kAllowance + 8 * page);
}

bool DecodeJbig2Data(const unsigned char *data, size_t size, const unsigned char *globals, size_t globalsSize,
                     size_t budget, std::vector<unsigned char> &samples) {
    samples.clear();
    BudgetAllocator allocator;
    allocator.base = {Allocate, Free, Reallocate};
    allocator.budget = budget;
    bool damaged = false;
    Contexts ctx;
    if (globals && globalsSize > 0) {
        Jbig2Ctx *g = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, nullptr, OnMessage, &damaged);
        if (!g)
            return false;
        const int in = jbig2_data_in(g, globals, globalsSize);
        ctx.globals = jbig2_make_global_ctx(g);
        if (in < 0 || damaged || !ctx.globals)
            return false;
    }
    ctx.page = jbig2_ctx_new(&allocator.base, JBIG2_OPTIONS_EMBEDDED, ctx.globals, OnMessage, &damaged);
    if (!ctx.page)
        return false;
    if (jbig2_data_in(ctx.page, data, size) < 0 || damaged)
        return false;
    ctx.image = jbig2_page_out(ctx.page);
    if (!ctx.image) {
        // Data without an end-of-page segment: take what was decoded.
        if (jbig2_complete_page(ctx.page) < 0 || damaged)
            return false;
        ctx.image = jbig2_page_out(ctx.page);
    }
    const Jbig2Image *image = ctx.image;
    if (!image || image->width == 0 || image->height == 0 || !image->data)
        return false;
    const size_t rowBytes = (static_cast<size_t>(image->width) + 7) / 8;
    if (image->stride < rowBytes || image->height > budget / rowBytes)
        return false;
    try {
        samples.resize(rowBytes * image->height);
    } catch (const std::bad_alloc &) {
        return false;
    }
    // The decoder marks black with 1; a PDF JBIG2 image delivers black as 0.
    for (uint32_t y = 0; y < image->height; ++y) {
        const uint8_t *src = image->data + static_cast<size_t>(y) * image->stride;
        unsigned char *dst = samples.data() + static_cast<size_t>(y) * rowBytes;
        for (size_t x = 0; x < rowBytes; ++x)
            dst[x] = static_cast<unsigned char>(~src[x]);
    }
    return true;
}

namespace {

// The JBIG2Globals stream named by the decode parameters of the image's
// last filter (the JBIG2 one); null when there is none.
Object GlobalsOf(Dict *dict) {
    if (!dict)
        return Object(objNull);
    Object parms = dict->lookup("DecodeParms");
    if (parms.isNull())
        parms = dict->lookup("DP");
    if (parms.isArray()) {
        const int n = parms.arrayGetLength();
        parms = n > 0 ? parms.arrayGet(n - 1) : Object(objNull);
    }
    if (!parms.isDict())
        return Object(objNull);
    return parms.dictLookup("JBIG2Globals");
}

} // namespace

bool DecodeJbig2Stream(Stream *imageStream, size_t budget, std::vector<unsigned char> &samples) {
    samples.clear();
    if (!imageStream || imageStream->getKind() != strJBIG2)
        return false;
    // The stream under the JBIG2 filter: the coded data, every earlier
    // filter (and decryption) undone.
    Stream *coded = imageStream->getNextStream();
    if (!coded)
        return false;
    std::vector<unsigned char> data;
    if (!ReadAll(coded, budget, data) || data.empty())
        return false;
    std::vector<unsigned char> globals;
    Object globalsObj = GlobalsOf(imageStream->getDict());
    if (globalsObj.isStream() && !ReadAll(globalsObj.getStream(), budget, globals))
        return false;
    return DecodeJbig2Data(data.data(), data.size(), globals.data(), globals.size(), budget, samples);
}
