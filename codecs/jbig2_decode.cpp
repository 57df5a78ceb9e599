#include "jbig2_decode.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

// After the standard headers: jbig2.h may define `inline` away, which
// breaks C++ headers read after it.
#include <jbig2.h>

namespace {

// Every block handed to jbig2dec starts with this header: its size, for
// the budget, and links into the list of live blocks, so that a decode
// stopped part way can free everything it had.
struct BlockHeader {
    size_t size;
    BlockHeader *prev;
    BlockHeader *next;
};

constexpr size_t kAlign = alignof(std::max_align_t);
constexpr size_t kHeader = (sizeof(BlockHeader) + kAlign - 1) / kAlign * kAlign;

// One decode: jbig2dec's allocator (counting against the budget) and the
// point its first warning jumps back to.
struct DecodeRun {
    Jbig2Allocator base; // first member: jbig2dec hands back its address
    size_t used;
    size_t budget;
    BlockHeader *blocks; // live blocks, newest first
    bool damaged;
    bool armed;   // a warning jumps to `stop`
    bool stopped; // it did: the decoder's contexts are abandoned
    std::jmp_buf stop;
};

DecodeRun *RunOf(Jbig2Allocator *a) { return reinterpret_cast<DecodeRun *>(a); }

BlockHeader *HeaderOf(void *block) {
    return reinterpret_cast<BlockHeader *>(static_cast<unsigned char *>(block) - kHeader);
}

void Link(DecodeRun *run, BlockHeader *h) {
    h->prev = nullptr;
    h->next = run->blocks;
    if (run->blocks)
        run->blocks->prev = h;
    run->blocks = h;
}

void Unlink(DecodeRun *run, BlockHeader *h) {
    if (h->prev)
        h->prev->next = h->next;
    else
        run->blocks = h->next;
    if (h->next)
        h->next->prev = h->prev;
}

void *Allocate(Jbig2Allocator *a, size_t size) {
    DecodeRun *run = RunOf(a);
    if (size > run->budget - run->used || size > SIZE_MAX - kHeader)
        return nullptr;
    auto *h = static_cast<BlockHeader *>(std::malloc(size + kHeader));
    if (!h)
        return nullptr;
    h->size = size;
    Link(run, h);
    run->used += size;
    return reinterpret_cast<unsigned char *>(h) + kHeader;
}

void Free(Jbig2Allocator *a, void *block) {
    if (!block)
        return;
    DecodeRun *run = RunOf(a);
    BlockHeader *h = HeaderOf(block);
    Unlink(run, h);
    run->used -= h->size;
    std::free(h);
}

void *Reallocate(Jbig2Allocator *a, void *block, size_t size) {
    if (!block)
        return Allocate(a, size);
    DecodeRun *run = RunOf(a);
    BlockHeader *h = HeaderOf(block);
    const size_t old = h->size;
    if (size > old && (size - old > run->budget - run->used || size > SIZE_MAX - kHeader))
        return nullptr;
    Unlink(run, h);
    auto *moved = static_cast<BlockHeader *>(std::realloc(h, size + kHeader));
    if (!moved) {
        Link(run, h); // realloc failed: the old block is still valid
        return nullptr;
    }
    moved->size = size;
    Link(run, moved);
    run->used = run->used - old + size;
    return reinterpret_cast<unsigned char *>(moved) + kHeader;
}

void FreeAllBlocks(DecodeRun *run) {
    while (run->blocks) {
        BlockHeader *h = run->blocks;
        run->blocks = h->next;
        std::free(h);
    }
    run->used = 0;
}

// jbig2dec warns where it skips what it cannot decode (a region it had no
// memory for, a glyph or symbol out of range) and goes on, sometimes for a
// very long time; a page with parts missing must not replace the input's
// image anyway. The first warning therefore ends the decode: it jumps back
// out of jbig2dec, whose blocks are then freed from the list. Messages are
// not shown.
void OnMessage(void *data, const char *, Jbig2Severity severity, uint32_t) {
    auto *run = static_cast<DecodeRun *>(data);
    if (severity != JBIG2_SEVERITY_WARNING && severity != JBIG2_SEVERITY_FATAL)
        return;
    run->damaged = true;
    if (run->armed)
        std::longjmp(run->stop, 1);
}

// Runs the decoder up to the first page; null when there is none or a
// warning stopped it (the contexts are then abandoned, not freed). No
// object with a destructor lives in this frame or below it in our code.
Jbig2Image *RunDecoder(DecodeRun *run, const unsigned char *data, size_t size, const unsigned char *globals,
                       size_t globalsSize, Jbig2Ctx **pageCtx, Jbig2GlobalCtx **globalsCtx) {
    *pageCtx = nullptr;
    *globalsCtx = nullptr;
    if (setjmp(run->stop) != 0) {
        run->armed = false;
        run->stopped = true;
        return nullptr;
    }
    run->armed = true;
    if (globals && globalsSize > 0) {
        Jbig2Ctx *g = jbig2_ctx_new(&run->base, JBIG2_OPTIONS_EMBEDDED, nullptr, OnMessage, run);
        if (!g || jbig2_data_in(g, globals, globalsSize) < 0) {
            run->damaged = true;
            run->armed = false;
            return nullptr;
        }
        *globalsCtx = jbig2_make_global_ctx(g);
    }
    *pageCtx = jbig2_ctx_new(&run->base, JBIG2_OPTIONS_EMBEDDED, *globalsCtx, OnMessage, run);
    Jbig2Image *image = nullptr;
    if (*pageCtx && jbig2_data_in(*pageCtx, data, size) >= 0) {
        image = jbig2_page_out(*pageCtx);
        // Data without an end-of-page segment: take what was decoded.
        if (!image && jbig2_complete_page(*pageCtx) >= 0)
            image = jbig2_page_out(*pageCtx);
    } else {
        run->damaged = true;
    }
    run->armed = false;
    return image;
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
    DecodeRun run{};
    run.base = {Allocate, Free, Reallocate};
    run.budget = budget;
    Jbig2Ctx *pageCtx = nullptr;
    Jbig2GlobalCtx *globalsCtx = nullptr;
    Jbig2Image *image = RunDecoder(&run, data, size, globals, globalsSize, &pageCtx, &globalsCtx);
    bool ok = image && !run.damaged && image->width > 0 && image->height > 0 && image->data;
    if (ok) {
        const size_t rowBytes = (static_cast<size_t>(image->width) + 7) / 8;
        ok = image->stride >= rowBytes && image->height <= budget / rowBytes;
        if (ok) {
            try {
                samples.resize(rowBytes * image->height);
            } catch (const std::bad_alloc &) {
                ok = false;
            }
        }
        // The decoder marks black with 1; a PDF JBIG2 image delivers black
        // as 0.
        for (uint32_t y = 0; ok && y < image->height; ++y) {
            const uint8_t *src = image->data + static_cast<size_t>(y) * image->stride;
            unsigned char *dst = samples.data() + static_cast<size_t>(y) * rowBytes;
            for (size_t x = 0; x < rowBytes; ++x)
                dst[x] = static_cast<unsigned char>(~src[x]);
        }
    }
    if (!run.stopped) {
        // The decoder ran to its end: its contexts are whole and freed the
        // usual way (the page's before the globals it borrows).
        if (image)
            jbig2_release_page(pageCtx, image);
        if (pageCtx)
            jbig2_ctx_free(pageCtx);
        if (globalsCtx)
            jbig2_global_ctx_free(globalsCtx);
    }
    // Whatever is left (all of it after a stop) goes here.
    FreeAllBlocks(&run);
    if (!ok)
        samples.clear();
    return ok;
}
