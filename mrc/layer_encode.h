// Encoding the layers of a mixed raster content page with the image path's
// own encoders: the mask with CCITT Group 4, the background and foreground
// with the filter the image's settings class asks for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compression_codes.h"
#include "run_settings.h"
#include "scan_layers.h"

struct EncodedLayer {
    int code = 0;                     // kCompression* (compression_codes.h)
    std::vector<unsigned char> bytes; // stream data
    bool colorTransform = false;      // DCT with three components coded as YCbCr
};

// The mask (1 = mark) as CCITT Group 4 data that a reader decodes, with the
// filter's default BlackIs1 false, to 0 for marks: the sample value an image
// mask paints with.
bool EncodeMask(const ScanLayers &layers, EncodedLayer *out);

// A continuous-tone layer with the code ChooseCompression gives for cls:
// DCT and JPEG 2000 through the lossy encoder (quality, SSIM floor and
// target as for any image), anything else as Flate. colorSpaceName selects
// the JPEG 2000 colour box.
bool EncodeLayer(const LayerRaster &layer, const ImageClassOptions &cls, const RunSettings &settings,
                 const std::string &colorSpaceName, EncodedLayer *out);

// The PDF filter name of an encoded layer ("CCITTFaxDecode", ...).
std::string LayerFilterName(const EncodedLayer &layer);
