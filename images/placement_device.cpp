/*
 * Collects, while pages are interpreted, one ImageRecord per image XObject. The reading core calls
 * the draw methods, and Record indexes the table given by SetTable by object number. Kind, bit
 * depth, components, source compression and JPEG quality come from the first placement, while each
 * placement can lower the stored resolution. A tiling pattern draws only its first cell unless
 * that cell sets a pattern colour space, tracked through patternSpaceSet_ by the colour-space
 * updates.
 */
#include "placement_device.h"

#include <cmath>

#include <Gfx.h>
#include <GfxState.h>
#include <Stream.h>
#include <XRef.h>

#include "image_survey.h"
#include "jpeg_quality.h"
#include "compression_codes.h"

// Only the outermost filter decides. A stencil mask read through DCT or JPX maps to 0, so Record
// ignores it.
int32_t CompressionForStreamKind(StreamKind kind, bool stencil) {
    switch (kind) {
    case strFile:
    case strCachedFile:
    case strCrypt: // decrypted but otherwise unfiltered data
        return kCompressionNone;
    case strRunLength:
        return kCompressionCcittRle;
    case strCCITTFax:
        return kCompressionCcittFax4;
    case strLZW:
        return kCompressionLzw;
    case strFlate:
        return kCompressionDeflate;
    case strJBIG2:
        return kCompressionJbig2;
    case strDCT:
        return stencil ? 0 : kCompressionJpeg;
    case strJPX:
        return stencil ? 0 : kCompressionJpeg2000;
    default: // ASCIIHex, ASCII85 and the reading core's internal kinds
        return 0;
    }
}

// Only the presence of a cross-reference table decides isOk; the table itself is not kept.
PlacementDevice::PlacementDevice(XRef *xref) : ok_(xref != nullptr) {}

PlacementDevice::~PlacementDevice() = default;

bool PlacementDevice::tilingPatternFill(GfxState * /*state*/, Gfx *gfx, Catalog * /*cat*/, GfxTilingPattern *tPat,
                                        const double *mat, int x0, int y0, int x1, int y1, double xStep, double yStep) {
    // The reading core draws no cell while either range is empty.
    const bool outerSet = patternSpaceSet_;
    // Cleared so that only pattern colour spaces set while this pattern's cells draw are seen; the
    // enclosing value is restored on every return.
    patternSpaceSet_ = false;
    double m[6] = {mat[0], mat[1], mat[2], mat[3], mat[4], mat[5]};
    bool drawn = false;
    for (int yi = y0; yi < y1; ++yi) {
        for (int xi = x0; xi < x1; ++xi) {
            // The first cell set no pattern colour, so every further cell would record the same
            // images at the same scale.
            if (drawn && !patternSpaceSet_) {
                patternSpaceSet_ = outerSet;
                return true;
            }
            const double x = xi * xStep;
            const double y = yi * yStep;
            // Cell origin in device space. For example, xi = 2, xStep = 10 and mat = [1,0,0,1,5,0]
            // give m[4] = 2*10 + 5 = 25.
            m[4] = x * mat[0] + y * mat[2] + mat[4];
            m[5] = x * mat[1] + y * mat[3] + mat[5];
            gfx->drawForm(tPat->getContentStream(), tPat->getResDict(), m, tPat->getBBox());
            drawn = true;
        }
    }
    // A pattern colour set inside this pattern also makes every cell of an enclosing pattern draw.
    patternSpaceSet_ = outerSet || patternSpaceSet_;
    return true;
}

void PlacementDevice::initGfxState(GfxState *state) {
    OutputDev::initGfxState(state);
    if (state != nullptr) {
        state->setRenderingIntent("Perceptual");
    }
}

void PlacementDevice::updateFillColorSpace(GfxState *state) {
    if (state != nullptr && state->getFillColorSpace() != nullptr &&
        state->getFillColorSpace()->getMode() == csPattern) {
        patternSpaceSet_ = true;
    }
}

void PlacementDevice::updateStrokeColorSpace(GfxState *state) {
    if (state != nullptr && state->getStrokeColorSpace() != nullptr &&
        state->getStrokeColorSpace()->getMode() == csPattern) {
        patternSpaceSet_ = true;
    }
}

void PlacementDevice::drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool /*invert*/,
                                    bool /*interpolate*/, bool inlineImg) {
    Record(state, ref, str, width, height, nullptr, inlineImg);
}

void PlacementDevice::drawImage(GfxState *state, Object *ref, Stream *str, int width, int height,
                                GfxImageColorMap *colorMap, bool /*interpolate*/, const int * /*maskColors*/,
                                bool inlineImg) {
    // Images without a colour map are never recorded.
    if (colorMap == nullptr) {
        return;
    }
    Record(state, ref, str, width, height, colorMap, inlineImg);
}

void PlacementDevice::Record(GfxState *state, Object *ref, Stream *str, int width, int height,
                             GfxImageColorMap *colorMap, bool inlineImg) {
    // Records only need SetTable first; inline images have no object number to index by.
    if (inlineImg || ref == nullptr || !ref->isRef() || state == nullptr || str == nullptr || records_ == nullptr) {
        return;
    }
    const int num = ref->getRefNum();
    // num must be a valid index into the table of count_ records.
    if (num <= 0 || num >= count_ || width <= 0 || height <= 0) {
        return;
    }
    const bool stencil = colorMap == nullptr;
    int32_t compression = CompressionForStreamKind(str->getKind(), stencil);
    // The stream is its own base, so no filter sits over it.
    if (compression == 0 && static_cast<Stream *>(str->getBaseStream()) == str) {
        // Unfiltered data over a base stream of another kind (a document
        // read from memory): no filter at all.
        compression = kCompressionNone;
    }
    if (compression == 0) {
        return;
    }

    // Resolution along the image's own axes: the length of the transformed
    // x unit vector, and the area scale divided by it for the other axis.
    const double *ctm = state->getCTM();
    const double sx = std::sqrt(ctm[0] * ctm[0] + ctm[1] * ctm[1]);
    if (!(sx > 0.0) || !std::isfinite(sx)) {
        return; // degenerate placement: nothing visible, no resolution
    }
    // For ctm = [144,0,0,72,…], sx = 144 and sy = 72; an image of 300 by 150 samples then gives
    // 300*72/144 = 150 horizontal dpi and 150*72/72 = 150 vertical dpi.
    const double sy = std::fabs(ctm[0] * ctm[3] - ctm[1] * ctm[2]) / sx;
    if (!(sy > 0.0) || !std::isfinite(sy)) {
        return;
    }
    const double hdpi = width * 72.0 / sx;
    const double vdpi = height * 72.0 / sy;
    if (!std::isfinite(hdpi) || !std::isfinite(vdpi)) {
        return;
    }

    ImageRecord &rec = records_[num];
    // 0 marks no page recorded yet; page_ comes from startPage.
    if (rec.firstPage == 0) {
        rec.firstPage = page_;
    }
    // Only the first placement sets these fields; later ones can only lower the resolutions.
    if (!rec.placed) {
        rec.placed = true;
        rec.bitsPerComponent = stencil ? 1 : colorMap->getBits();
        rec.components = stencil ? 1 : colorMap->getNumPixelComps();
        rec.sourceCompression = compression;
        rec.sourceJpegQuality = -1;
        if (compression == kCompressionJpeg) {
            // The DCT decoder's input holds the JPEG bytes after decryption
            // and any earlier filters.
            rec.sourceJpegQuality = EstimateJpegQuality(str->getNextStream());
        }
    }
    // A negative value counts as no resolution recorded yet; otherwise the lowest seen is kept.
    if (rec.horizontalDpi < 0.0 || rec.horizontalDpi > hdpi) {
        rec.horizontalDpi = hdpi;
    }
    if (rec.verticalDpi < 0.0 || rec.verticalDpi > vdpi) {
        rec.verticalDpi = vdpi;
    }
}
