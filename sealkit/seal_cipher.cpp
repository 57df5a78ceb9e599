/*
 * Implements the AES cipher objects declared in seal_cipher.h. SealBlockCipher128 keeps the
 * initialization vector iv_ and the chaining value cv_. CipherSetup expands the key through the
 * virtual ExpandKey, fixes the IV and copies it into cv_. EncryptChain and DecryptChain then
 * advance cv_, so consecutive calls form one chain until CipherRestart or SetIV. SealRijndael
 * picks the Nettle AES-128, -192 or -256 schedule by key length and records the choice in rounds_;
 * a rounds_ of 0 makes its block calls throw. DeriveCipher hashes a password with SHA-256 into the
 * caller's buffer and sets up AES from it.
 */
#include "seal_cipher.h"

#include "seal_hash.h"

#include <cstring>

namespace sealkit {

namespace {

// Wipes memory in a way the compiler may not drop.
void Wipe(void *p, size_t n, uint8_t value) {
    // Writes through a volatile pointer so the stores are not removed as dead, even when the
    // memory is about to be freed or go out of scope.
    volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = value;
}

} // namespace

// Starts IV and CV at 0xFF, the same state CipherErase leaves, so a new cipher and an erased one
// look alike.
SealBlockCipher128::SealBlockCipher128(const char *algorithm, int maxKeySize)
    : SealBlockCipher(algorithm, maxKeySize, 128) {
    Wipe(iv_, sizeof iv_, 0xFF);
    Wipe(cv_, sizeof cv_, 0xFF);
}

// Guards the chain calls, CipherRestart and SetIV. The block calls check rounds_ instead of this
// flag.
void SealBlockCipher128::CheckInitialized() const {
    if (!initialized_)
        throw SealBlockCipherError("Cipher not initialized");
}

// Example size checks: 36 bits passes (multiple of 4, at most 256), 30 fails the multiple-of-4
// test, and 260 exceeds MaxKeySize. A rejected size after an erase leaves the cipher
// uninitialized.
void SealBlockCipher128::CipherSetup(const uint8_t *key, int bits, const uint8_t *iv) {
    if (initialized_)
        CipherErase();
    if (bits <= 0 || bits % 4 != 0 || bits > MaxKeySize())
        throw SealCipherError("Invalid key size");
    // Must be set before CipherRestart at the end, whose CheckInitialized would otherwise throw.
    initialized_ = true;
    ExpandKey(key, bits);
    if (iv != nullptr) {
        std::memcpy(iv_, iv, kBlock);
    } else {
        // The default IV is the encryption of a zero block under the new key, so ExpandKey must
        // run first.
        const uint8_t zero[kBlock] = {};
        EncryptBlock(zero, iv_);
    }
    CipherRestart();
}

// EraseKey also resets rounds_, so block calls on an erased cipher throw.
void SealBlockCipher128::CipherErase() {
    EraseKey();
    Wipe(iv_, sizeof iv_, 0xFF);
    Wipe(cv_, sizeof cv_, 0xFF);
    initialized_ = false;
}

void SealBlockCipher128::CipherRestart() {
    CheckInitialized();
    std::memcpy(cv_, iv_, kBlock);
}

// Restarts the chain from the new vector; iv must point to kBlock readable bytes.
void SealBlockCipher128::SetIV(const uint8_t *iv) {
    CheckInitialized();
    std::memcpy(iv_, iv, kBlock);
    std::memcpy(cv_, iv_, kBlock);
}

// Final partial block, the same in both directions: CV becomes the
// encryption of CV and its first `tail` bytes are XOR-ed onto the data.
void SealBlockCipher128::ChainTail(const uint8_t *in, uint8_t *out, size_t tail) {
    // Encrypts cv_ in place, which relies on EncryptBlock allowing in == out. The next call
    // continues from this keystream block, not from a cipher block.
    EncryptBlock(cv_, cv_);
    for (size_t i = 0; i < tail; ++i)
        out[i] = static_cast<uint8_t>(in[i] ^ cv_[i]);
}

void SealBlockCipher128::EncryptChain(const uint8_t *in, uint8_t *out, size_t count) {
    CheckInitialized();
    size_t pos = 0;
    // pos never passes count, so count - pos cannot wrap. For count 37, blocks run at 0 and 16,
    // leaving pos 32 and a 5-byte tail; count 0 skips both loop and tail.
    for (; count - pos >= kBlock; pos += kBlock) {
        uint8_t block[kBlock];
        for (size_t i = 0; i < kBlock; ++i)
            block[i] = static_cast<uint8_t>(in[pos + i] ^ cv_[i]);
        EncryptBlock(block, out + pos);
        // The cipher block just written becomes the chaining value. Reading it from out is correct
        // even when out is in.
        std::memcpy(cv_, out + pos, kBlock);
    }
    if (pos < count)
        ChainTail(in + pos, out + pos, count - pos);
}

void SealBlockCipher128::DecryptChain(const uint8_t *in, uint8_t *out, size_t count) {
    CheckInitialized();
    size_t pos = 0;
    for (; count - pos >= kBlock; pos += kBlock) {
        uint8_t cipher[kBlock];
        std::memcpy(cipher, in + pos, kBlock); // kept first: in may be out
        DecryptBlock(cipher, out + pos);
        for (size_t i = 0; i < kBlock; ++i)
            out[pos + i] = static_cast<uint8_t>(out[pos + i] ^ cv_[i]);
        // Takes the saved ciphertext, because writing out may already have overwritten in.
        std::memcpy(cv_, cipher, kBlock);
    }
    // The tail is an XOR with E(CV) in both directions, so decryption reuses ChainTail unchanged.
    if (pos < count)
        ChainTail(in + pos, out + pos, count - pos);
}

SealRijndael::SealRijndael() : SealBlockCipher128("Rijndael", 256) {
    Wipe(&encrypt_, sizeof encrypt_, 0);
    Wipe(&decrypt_, sizeof decrypt_, 0);
}

// Wipes key schedules and vectors before the object goes away, but only if a key was set.
SealRijndael::~SealRijndael() {
    if (initialized_)
        CipherErase();
}

void SealRijndael::EraseKey() {
    Wipe(&encrypt_, sizeof encrypt_, 0);
    Wipe(&decrypt_, sizeof decrypt_, 0);
    // Zero marks "no key", which the switch in EncryptBlock and DecryptBlock rejects.
    rounds_ = 0;
}

void SealRijndael::ExpandKey(const uint8_t *key, int bits) {
    // bits / 8 bytes of key, padded with zeros to 32 bytes; the number of
    // key bytes picks the AES variant.
    uint8_t padded[32] = {};
    // Only whole bytes count: 36 bits gives 4 bytes, and 4 bits gives 0 bytes, so nothing is
    // copied.
    size_t bytes = static_cast<size_t>(bits) / 8;
    // Keeps the copy inside padded even if ExpandKey is called directly with more than 256 bits.
    if (bytes > sizeof padded)
        bytes = sizeof padded;
    if (bytes > 0)
        std::memcpy(padded, key, bytes);
    // 0–16 key bytes select AES-128 (10 rounds), 17–24 select AES-192, and 25–32 select AES-256.
    // For example, 136 bits is 17 bytes, which gives AES-192.
    if (bytes <= 16) {
        rounds_ = 10;
        aes128_set_encrypt_key(&encrypt_.k128, padded);
        // Builds the decryption schedule from the encryption schedule just made.
        aes128_invert_key(&decrypt_.k128, &encrypt_.k128);
    } else if (bytes <= 24) {
        rounds_ = 12;
        aes192_set_encrypt_key(&encrypt_.k192, padded);
        aes192_invert_key(&decrypt_.k192, &encrypt_.k192);
    } else {
        rounds_ = 14;
        aes256_set_encrypt_key(&encrypt_.k256, padded);
        aes256_invert_key(&decrypt_.k256, &encrypt_.k256);
    }
    Wipe(padded, sizeof padded, 0);
}

void SealRijndael::EncryptBlock(const uint8_t *in, uint8_t *out) const {
    // rounds_ tells which union member ExpandKey filled; only that member is read.
    switch (rounds_) {
    case 10:
        aes128_encrypt(&encrypt_.k128, kBlock, out, in);
        break;
    case 12:
        aes192_encrypt(&encrypt_.k192, kBlock, out, in);
        break;
    case 14:
        aes256_encrypt(&encrypt_.k256, kBlock, out, in);
        break;
    default:
        throw SealBlockCipherError("Cipher not initialized");
    }
}

void SealRijndael::DecryptBlock(const uint8_t *in, uint8_t *out) const {
    switch (rounds_) {
    case 10:
        aes128_decrypt(&decrypt_.k128, kBlock, out, in);
        break;
    case 12:
        aes192_decrypt(&decrypt_.k192, kBlock, out, in);
        break;
    case 14:
        aes256_decrypt(&decrypt_.k256, kBlock, out, in);
        break;
    default:
        throw SealBlockCipherError("Cipher not initialized");
    }
}

std::unique_ptr<SealRijndael> DeriveCipher(std::string_view password, uint8_t (&keyBuffer)[32]) {
    // HashFinish overwrites the prefill; the tests expect all 32 bytes to equal the digest
    // afterwards.
    std::memset(keyBuffer, 0xFF, sizeof keyBuffer);
    {
        SealSha256 hash;
        hash.HashStart();
        hash.HashFeedText(password);
        hash.HashFinish(keyBuffer);
        hash.HashErase();
    }
    auto cipher = std::make_unique<SealRijndael>();
    // 32 bits, not bytes: the key is the first 4 digest bytes and 12 zeros.
    cipher->CipherSetup(keyBuffer, 32, nullptr);
    // keyBuffer still holds the full digest for the caller after return.
    return cipher;
}

} // namespace sealkit
