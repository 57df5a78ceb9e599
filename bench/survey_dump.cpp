// Prints the image placement survey of one PDF, one line per record of the
// table (every field, resolutions with all their digits), so that two builds
// can be compared file by file:
//   ossel_survey_dump file.pdf [password]
// Exit status: 0 surveyed, 1 the file does not open, 2 bad arguments.
#include <cstdio>
#include <memory>
#include <optional>

#include <GlobalParams.h>
#include <PDFDoc.h>
#include <goo/GooString.h>

#include "image_survey.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s file.pdf [password]\n", argv[0]);
        return 2;
    }
    globalParams = std::make_unique<GlobalParams>();
    globalParams->setErrQuiet(true);
    std::optional<GooString> password;
    if (argc == 3) {
        password = GooString(argv[2]);
    }
    PDFDoc doc(std::make_unique<GooString>(argv[1]), password, password);
    if (!doc.isOk()) {
        std::printf("not opened: error %d\n", doc.getErrorCode());
        return 1;
    }
    RunSettings settings{};
    const int status = RunImageSurvey(&doc, &settings);
    std::printf("status %d pages %d records %d\n", status, doc.getNumPages(), settings.imageRecordCount);
    for (int32_t i = 0; i < settings.imageRecordCount; ++i) {
        const ImageRecord &r = settings.imageRecords[i];
        std::printf(
            "%d gen %d use %d placed %d mask %d undrawn %d bpc %d comps %d comp %d q %d dpi %.17g %.17g len %d\n", i,
            r.generation, r.inUse, r.placed, r.maskTarget, r.undrawn, r.bitsPerComponent, r.components,
            r.sourceCompression, r.sourceJpegQuality, r.horizontalDpi, r.verticalDpi, r.encodedLength);
    }
    FreeImageRecordTable(&settings);
    return 0;
}
