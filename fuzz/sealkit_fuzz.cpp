// sealkit's decryption of texts and files from arbitrary input under a
// fixed password.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "sealkit.h"

// Hex text is only a name here: the same bytes reach three decrypters under the same password, and
// this first one sees them as a C string, so only up to the first NUL byte.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string hex(reinterpret_cast<const char *>(data), size);
    DecryptString("password", hex.c_str());
    char passwordBytes[] = "password";
    std::string textBytes(hex);
    // 8 is the length of "password" without its NUL; the text carries the full input size, NUL
    // bytes included.
    sealkit_string password{8, passwordBytes};
    sealkit_string text{static_cast<uint32_t>(size), textBytes.data()};
    SealReleaseString(DecryptStringD(&password, &text));

    const std::string input = osselfuzz::WriteTemp("sealed.bin", data, size);
    if (!input.empty()) {
        const std::string output = osselfuzz::TempFolder() + "/opened.bin";
        DecryptFile("password", input.c_str(), output.c_str());
        std::remove(output.c_str());
    }
    return 0;
}
