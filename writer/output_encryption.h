// Key material of the standard security handler for the output: the padded
// passwords, the document identifier, the owner and user values and the file
// key of revisions 2 and 3 (RC4, 40 and 128 bits), and the values of
// revision 6 (AES-256). Digests and ciphers come from Nettle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace osselwriter {

// The 32-byte password padding string of the standard security handler.
extern const unsigned char kPasswordPadding[32];

// The first min(length, 32) bytes of the password, then the start of the
// padding string; a null password is the empty password.
std::array<unsigned char, 32> PadPassword(const char *password);

// MD5 over the 14-digit local time text, the library's identification text
// and the input's file name, without separators.
std::array<unsigned char, 16> MakeFileID(const char *fileName);
// The same digest for a given time text (for tests).
std::array<unsigned char, 16> MakeFileIDAt(const std::string &timeText, const char *fileName);

// Revisions 2 and 3: the owner value from the owner password (the user
// password when the owner password is empty) and the user password.
std::array<unsigned char, 32> ComputeOwnerValue(const char *ownerPassword, const char *userPassword, int revision,
                                                size_t keyBytes);
// The 16-byte file key (the first keyBytes bytes are the key).
std::array<unsigned char, 16> ComputeFileKey(const char *userPassword, const std::array<unsigned char, 32> &owner,
                                             int32_t permissions, const std::array<unsigned char, 16> &id,
                                             int revision);
// The user value from the file key; for revision 3 the last 16 bytes are 0.
std::array<unsigned char, 32> ComputeUserValue(const std::array<unsigned char, 16> &fileKey,
                                               const std::array<unsigned char, 16> &id, int revision, size_t keyBytes);

// Fills out with bytes from the operating system's random source; false
// when none could be read.
bool RandomBytes(unsigned char *out, size_t n);

// Revision 6: the iterated hash of a password (at most 127 bytes used), an
// 8-byte salt and, for the owner, the 48-byte user value.
std::array<unsigned char, 32> HashRevision6(const std::string &password, const unsigned char *salt,
                                            const unsigned char *userValue);

struct Revision6Values {
    std::array<unsigned char, 48> owner{};
    std::array<unsigned char, 48> user{};
    std::array<unsigned char, 32> ownerKey{}; // OE
    std::array<unsigned char, 32> userKey{};  // UE
    std::array<unsigned char, 16> perms{};
};

// The Encrypt dictionary's O, U, OE, UE and Perms for a 32-byte file key.
// salts holds 16 random bytes for U and 16 for O; permRandom 4 random bytes
// for Perms. An empty owner password takes the user password.
Revision6Values ComputeRevision6Values(const char *ownerPassword, const char *userPassword,
                                       const std::array<unsigned char, 32> &fileKey, int32_t permissions,
                                       const unsigned char salts[32], const unsigned char permRandom[4]);

} // namespace osselwriter
