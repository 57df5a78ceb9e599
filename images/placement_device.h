// PlacementDevice: an output device that draws nothing and records, for every
// image XObject a page draws, its kind, source filter, JPEG quality estimate
// and the lowest resolution at which it is placed.
#pragma once

#include <cstdint>

#include <Object.h>
#include <OutputDev.h>

class XRef;
struct ImageRecord;

// Compression code (kCompression*) of a stream whose outermost filter
// is of the given reading-core kind, for an ordinary image (stencil = false)
// or a stencil mask (stencil = true); 0 when the kind has no code there.
int32_t CompressionForStreamKind(StreamKind kind, bool stencil);

class PlacementDevice : public OutputDev {
public:
    // The device is usable when it has a cross-reference table.
    explicit PlacementDevice(XRef *xref);
    ~PlacementDevice() override;

    // The record table to fill, count records (element n for object n).
    void SetTable(ImageRecord *records, int32_t count) {
        records_ = records;
        count_ = count;
    }

    bool upsideDown() override { return true; }
    bool useDrawChar() override { return false; }
    // Glyph procedures of Type 3 fonts are not entered.
    bool interpretType3Chars() override { return false; }

    // Shadings place no image: the device takes every kind as filled, so
    // the reading core does not break them into small pieces to draw.
    bool useShadedFills(int /*type*/) override { return true; }
    bool functionShadedFill(GfxState * /*state*/, GfxFunctionShading * /*shading*/) override { return true; }
    bool axialShadedFill(GfxState * /*state*/, GfxAxialShading * /*shading*/, double /*tMin*/,
                         double /*tMax*/) override {
        return true;
    }
    bool radialShadedFill(GfxState * /*state*/, GfxRadialShading * /*shading*/, double /*sMin*/,
                          double /*sMax*/) override {
        return true;
    }
    bool gouraudTriangleShadedFill(GfxState * /*state*/, GfxGouraudTriangleShading * /*shading*/) override {
        return true;
    }
    bool patchMeshShadedFill(GfxState * /*state*/, GfxPatchMeshShading * /*shading*/) override { return true; }

    // Every cell of a tiling pattern draws the same images at the same
    // scale, so one cell is enough, unless a cell can set a pattern colour
    // of its own: which cells of a pattern nested in it are drawn depends on
    // where the cell lies. The cells are drawn in the reading core's order
    // with its matrices, and the rest follow the first when it set one.
    bool useTilingPatternFill() override { return true; }
    bool tilingPatternFill(GfxState *state, Gfx *gfx, Catalog *cat, GfxTilingPattern *tPat, const double *mat, int x0,
                           int y0, int x1, int y1, double xStep, double yStep) override;
    void updateFillColorSpace(GfxState *state) override;
    void updateStrokeColorSpace(GfxState *state) override;

    void drawImageMask(GfxState *state, Object *ref, Stream *str, int width, int height, bool invert, bool interpolate,
                       bool inlineImg) override;
    void drawImage(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap,
                   bool interpolate, const int *maskColors, bool inlineImg) override;

    virtual bool isOk() { return ok_; }

    // Colour spaces are parsed, never used: the conversion intent matters
    // only in that the reading core keeps one built ICC colour space per
    // profile and builds it again whenever the intent asked for differs.
    // Images usually name /Perceptual; content that names no intent then
    // asks for the same one.
    void initGfxState(GfxState *state) override;

    // Remembers the page being interpreted, for the records' first page.
    void startPage(int pageNum, GfxState * /*state*/, XRef * /*xref*/) override { page_ = pageNum; }

private:
    // Records one placement; colorMap is null for a stencil mask.
    void Record(GfxState *state, Object *ref, Stream *str, int width, int height, GfxImageColorMap *colorMap,
                bool inlineImg);

    bool ok_;
    // A pattern colour space was set since the innermost pattern cell
    // being drawn began.
    bool patternSpaceSet_ = false;
    ImageRecord *records_ = nullptr;
    int32_t count_ = 0;
    int page_ = 0;
};
