// The image encoders fed random geometry, settings and rows: the input
// bytes choose the code, size, depth, components and options, and the rest
// of them are the rows. Any refusal is fine; a crash, a leak or a sanitizer
// report is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "image_compress.h"
#include "pdf_writer.h"

namespace {

const int kCodes[] = {1, 2, 3, 4, 5, 7, 32946, 34716};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int code = in.PickValueInArray(kCodes);
    const int width = in.ConsumeIntegralInRange<int>(1, 700);
    const int height = in.ConsumeIntegralInRange<int>(1, 300);
    const int bits = in.ConsumeBool() ? 8 : 1;
    const int n = in.ConsumeIntegralInRange<int>(1, 5);
    const bool predictor = in.ConsumeBool();
    const bool transform = in.ConsumeBool();
    const int quality = in.ConsumeIntegralInRange<int>(-5, 110);
    const int rowsGiven = in.ConsumeIntegralInRange<int>(0, height + 1);
    const std::vector<uint8_t> pattern = in.ConsumeRemainingBytes<uint8_t>();

    FILE *sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        return 0;
    }
    PDFWriter writer(nullptr, nullptr);
    writer.AttachOutput(sink);
    {
        ImageCompress encoder;
        if (encoder.Init(&writer, 7, 0, code, width, height, bits, n, predictor, transform)) {
            encoder.SetJpegQuality(quality);
            encoder.SetFlateLevel(quality / 10);
            encoder.SetJpxQuality(quality);
            encoder.SetColorSpaceName(n == 4 ? "DeviceCMYK" : n == 3 ? "DeviceRGB" : "DeviceGray");
            std::vector<unsigned char> row(encoder.RowBytes());
            size_t at = 0;
            for (int y = 0; y < rowsGiven; ++y) {
                for (unsigned char &b : row) {
                    b = pattern.empty() ? static_cast<unsigned char>(y) : pattern[at++ % pattern.size()];
                }
                if (!encoder.WriteScanline(row.data())) {
                    break;
                }
            }
            encoder.Close();
        }
    }
    writer.DetachOutput();
    std::fclose(sink);
    return 0;
}
