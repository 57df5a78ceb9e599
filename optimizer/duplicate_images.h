// Duplicate images: an image stored several times as separate objects is
// written once; every other copy is redirected to it, so references to the
// copies name the kept image.
//
// A key made of the main attributes narrows the candidates, so only images
// with equal keys are decoded. Within a group of equal keys the first image
// is compared with each other one: dictionaries that agree in everything
// that changes how the image looks, and either the same coded data under the
// same filters and decode parameters (unencrypted documents; nothing is
// decoded) or equal decoded bytes, compared byte for byte.
#pragma once

#include <Object.h>

#include <cstdint>
#include <string>

#include "pdf_writer.h"

class PDFDoc;
class Stream;
class XRef;
struct RunSettings;

// The main attributes of an image stream's dictionary.
struct ImageAttributes {
    int64_t width = 0;
    int64_t height = 0;
    int64_t bitsPerComponent = 0;
    bool imageMask = false;
    int32_t maskNum = -1;   // /Mask when a reference, else /SMask when a reference
    std::string colorSpace; // "DeviceGray" for an image mask; else the name or an array's first name
    bool indexed = false;
    std::string filter;  // the name, or an array's last name
    int64_t length = -1; // /Length when an integer
};

// Reads the attributes of an image dictionary; references are followed
// through the guarded fetch (except /Mask and /SMask, whose numbers count).
ImageAttributes ReadImageAttributes(XRef *xref, Dict *dict);

// "%d %d %d %c %c %d %s %s %d" of width, height, bits, ImageMask, Indexed,
// mask number, colour space, filter, length; at most 149 characters.
std::string ImageKey(const ImageAttributes &a);

// MD5 of the stream's decoded data (after every filter and decryption),
// read in blocks of 1,024 bytes.
void HashStreamData(Stream *stream, unsigned char digest[16]);

// Whether two streams deliver the same bytes (read side by side in blocks
// until either ends). Both streams are reset and closed.
bool SameStreamData(Stream *a, Stream *b);

// Whether the two image dictionaries agree in everything besides the main
// attributes that changes how the image looks: the whole colour space,
// /Decode, /Mask, /SMask, /ImageMask, /Interpolate, /Intent and /OC,
// compared after following references. Streams (ICC profiles, palettes,
// masks) and dictionaries reached through references agree only when they
// are the same object.
bool SameAppearance(XRef *xref, Dict *a, Dict *b);

// Redirects every image that duplicates another (images the survey found,
// settings->imageRecords). With verbose and callbacks, each is named in a
// message; a nonzero answer ends the search (not the run).
void RemoveDuplicateImages(PDFDoc *doc, ObjectTable &table, RunSettings *settings);
