// Placeholder until the OpenJPEG encoder lands: every JPX image fails, so
// the writer keeps the input's object.
#include "jpx_encode.h"

bool JpxEncode(int, int, int, const unsigned char *, float, const std::string &, std::vector<unsigned char> &out,
               std::string *error)
{
    out.clear();
    if (error) {
        *error = "JPEG 2000 encoding is not available";
    }
    return false;
}
