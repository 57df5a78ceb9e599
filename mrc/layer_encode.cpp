#include "layer_encode.h"

#include <zlib.h>

#include "image_choice.h"
#include "image_object_text.h"
#include "image_quality.h"
#include "tiff_stream_encoder.h"

bool EncodeMask(const ScanLayers &layers, EncodedLayer *out) {
    if (!out || layers.maskWidth < 1 || layers.maskHeight < 1)
        return false;
    out->code = kCompressionCcittFax4;
    out->bytes.clear();
    out->colorTransform = false;
    TiffStreamEncoder encoder;
    std::vector<unsigned char> &bytes = out->bytes;
    if (!encoder.Open(kCompressionCcittFax4, uint32_t(layers.maskWidth), uint32_t(layers.maskHeight), 1, 1,
                      [&bytes](const unsigned char *b, size_t n) { bytes.insert(bytes.end(), b, b + n); }))
        return false;
    const size_t rowBytes = (size_t(layers.maskWidth) + 7) / 8;
    for (int y = 0; y < layers.maskHeight; ++y)
        if (!encoder.WriteRow(layers.mask.data() + rowBytes * y, rowBytes, uint32_t(y)))
            return false;
    return encoder.Finish() && !bytes.empty();
}

bool EncodeLayer(const LayerRaster &layer, const ImageClassOptions &cls, const RunSettings &settings,
                 const std::string &colorSpaceName, EncodedLayer *out) {
    if (!out || layer.width < 1 || layer.height < 1 ||
        layer.samples.size() != size_t(layer.width) * layer.height * layer.components)
        return false;
    CompressionInputs in;
    in.bits = 8;
    in.components = layer.components;
    in.width = layer.width;
    in.height = layer.height;
    const int code = ChooseCompression(cls, in);
    out->bytes.clear();
    out->colorTransform = false;
    if (code == kCompressionJpeg || code == kCompressionJpeg2000) {
        LossyImage image;
        image.code = code;
        image.width = layer.width;
        image.height = layer.height;
        image.components = layer.components;
        image.samples = layer.samples.data();
        image.colorTransform = settings.colorTransform && layer.components == 3;
        image.colorSpaceName = colorSpaceName;
        image.compare = layer.components == 3 ? SsimComponents::luma : SsimComponents::perChannel;
        QualityGoal goal;
        goal.quality = code == kCompressionJpeg ? cls.jpegQuality : cls.jpxQuality;
        goal.floor = settings.imageSSIMFloor;
        goal.target = settings.imageSSIMTarget;
        LossyResult result;
        if (!EncodeLossy(image, goal, &result) || result.stream.empty())
            return false;
        out->code = code;
        out->bytes = std::move(result.stream);
        out->colorTransform = code == kCompressionJpeg && image.colorTransform;
        return true;
    }
    // Every lossless choice is written with Flate: the layers are small.
    uLongf size = compressBound(uLong(layer.samples.size()));
    out->bytes.resize(size);
    const int level = cls.flateLevel >= 1 && cls.flateLevel <= 9 ? cls.flateLevel : 6;
    if (compress2(out->bytes.data(), &size, layer.samples.data(), uLong(layer.samples.size()), level) != Z_OK)
        return false;
    out->bytes.resize(size);
    out->code = kCompressionDeflate;
    return true;
}

std::string LayerFilterName(const EncodedLayer &layer) {
    const char *base = CompressionPdfFilter(layer.code);
    return base ? std::string(base) + "Decode" : std::string();
}
