// The image processor: replaces one image XObject of the input by a new one,
// resampled to the resolution its settings class asks for and recompressed,
// written straight into the writer's output at its current position.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

class WorkPipeline;
class PDFWriter;

// Result codes below 1 (the writer then writes the input's object instead).
enum : int32_t {
    kImageFailed = -1,  // not a stream, or resampling or encoding failed
    kImageRefused = -2, // depth, colour space, decode array, size or an entry
                        // that cannot be carried over: left as it is
    kImageKept = -3,    // the new stream would be longer than the input's
                        // (written uncompressed, or already so part way),
                        // which the growth check refuses: left as it is,
                        // not decoded (or not all of it)
};

// Writes object num (generation gen, as the writer writes it) as a new image
// object: dictionary, stream data through the writer's stream-data sink, and
// "endstream"/"endobj", with its /Length patched in place. The object's
// survey record (writer->Settings()->imageRecords[num]) gives the input
// generation, the resolution the image is drawn at and whether it is a mask.
// Messages go to the run's callbacks; the scaling notes only when verbose.
//
// Returns the stream length (>= 0, also stored as the record's
// encodedLength; 0 when the encoder delivered nothing), or kImageFailed,
// kImageRefused or kImageKept. Whatever it returns, text it wrote may be in
// the output: the caller cuts the file back when it does not keep the result.
int32_t ProcessImage(PDFWriter *writer, int32_t num, int32_t gen, bool verbose);

// Starts worker threads for the images of one write (writer->Settings()->
// threads, 0 for one per core) and returns them, or null when the run takes
// one thread or there are fewer than two images. images lists the objects (number, generation) that the writer
// hands to ProcessImage, in the order it writes them. While the returned
// pipeline is set as the settings' imagePipeline, ProcessImage writes those
// images from the workers' results; the output is the same as without it.
std::unique_ptr<WorkPipeline> StartImagePipeline(PDFWriter *writer, std::vector<std::pair<int32_t, int32_t>> images,
                                                  bool verbose);
