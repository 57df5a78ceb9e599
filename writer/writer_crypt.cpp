// The writer's ciphers for strings and stream data while the output is
// encrypted: RC4 with a per-object key (40 and 128 bits), or AES-256 in CBC
// mode with the file key, a random IV in front and PKCS#7 padding. Both come
// from Nettle.
#include "pdf_writer.h"

#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <algorithm>
#include <cstring>

#include "output_encryption.h"

void PDFWriter::SetObjectKey(int32_t objNum, int32_t objGen) {
    if (aesCipher_ || keyBytes_ == 0 || fileKey_.size() < keyBytes_) {
        return;
    }
    unsigned char material[16 + 5];
    std::copy(fileKey_.begin(), fileKey_.begin() + keyBytes_, material);
    size_t n = keyBytes_;
    material[n++] = static_cast<unsigned char>(objNum & 0xff);
    material[n++] = static_cast<unsigned char>((objNum >> 8) & 0xff);
    material[n++] = static_cast<unsigned char>((objNum >> 16) & 0xff);
    material[n++] = static_cast<unsigned char>(objGen & 0xff);
    material[n++] = static_cast<unsigned char>((objGen >> 8) & 0xff);

    unsigned char digest[MD5_DIGEST_SIZE];
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, n, material);
    md5_digest(&md5, sizeof digest, digest);
    arcfour_set_key(&rc4_, std::min<size_t>(n, 16), digest);
}

void PDFWriter::EncryptBytes(unsigned char *buffer, size_t length) {
    if (length > 0) {
        arcfour_crypt(&rc4_, length, buffer, buffer);
    }
}

void PDFWriter::SetFileKey(const unsigned char *key, size_t keyBytes) {
    if (!key || (keyBytes != 5 && keyBytes != 16 && keyBytes != 32)) {
        return;
    }
    aesCipher_ = keyBytes == 32;
    fileKey_.assign(std::max<size_t>(keyBytes, 16), 0);
    std::copy(key, key + keyBytes, fileKey_.begin());
    keyBytes_ = static_cast<uint8_t>(keyBytes);
    keyBits_ = static_cast<int32_t>(keyBytes * 8);
    if (aesCipher_) {
        aes256_set_encrypt_key(&aes_, fileKey_.data());
    }
    // Before the first SetObjectKey the cipher holds a defined key.
    SetObjectKey(0, 0);
}

uint64_t PDFWriter::EncryptedLength(uint64_t length) const {
    if (!encrypting_ || !aesCipher_) {
        return length; // RC4 keeps the length
    }
    // IV, the data and 1 to 16 bytes of padding.
    return 16 + (length / 16 + 1) * 16;
}

bool PDFWriter::NextIv(unsigned char iv[16]) {
    if (randomUsed_ + 16 > sizeof randomPool_) {
        if (!osselwriter::RandomBytes(randomPool_, sizeof randomPool_)) {
            // No IV without a proper random source: the output fails.
            outFailed_ = true;
            return false;
        }
        randomUsed_ = 0;
    }
    memcpy(iv, randomPool_ + randomUsed_, 16);
    randomUsed_ += 16;
    return true;
}

std::string PDFWriter::EncryptString(const unsigned char *bytes, size_t length, int32_t objNum, int32_t objGen) {
    if (!aesCipher_) {
        std::string out(reinterpret_cast<const char *>(bytes), length);
        SetObjectKey(objNum, objGen);
        EncryptBytes(reinterpret_cast<unsigned char *>(out.data()), out.size());
        return out;
    }
    const size_t padded = (length / 16 + 1) * 16;
    std::string out(16 + padded, '\0');
    unsigned char *p = reinterpret_cast<unsigned char *>(out.data());
    if (!NextIv(p)) {
        return std::string();
    }
    if (length > 0) {
        memcpy(p + 16, bytes, length);
    }
    memset(p + 16 + length, static_cast<int>(padded - length), padded - length);
    unsigned char iv[16];
    memcpy(iv, p, 16);
    cbc_encrypt(&aes_, reinterpret_cast<nettle_cipher_func *>(aes256_encrypt), AES_BLOCK_SIZE, iv, padded, p + 16,
                p + 16);
    return out;
}

void PDFWriter::BeginStreamCipher(int32_t objNum, int32_t objGen) {
    streamExtra_ = 0;
    aesPendingLen_ = 0;
    if (!aesCipher_) {
        SetObjectKey(objNum, objGen);
        return;
    }
    // The IV goes out in front of the first data, not now: the caller may
    // still be writing the stream's dictionary (the image path begins its
    // encoder before the dictionary is complete).
    aesIvPending_ = NextIv(aesIv_);
}

void PDFWriter::WritePendingIv() {
    if (aesIvPending_) {
        WriteBytes(aesIv_, sizeof aesIv_);
        streamExtra_ = sizeof aesIv_;
        aesIvPending_ = false;
    }
}

void PDFWriter::WriteStreamCipher(unsigned char *bytes, size_t length) {
    if (length == 0) {
        return;
    }
    if (!aesCipher_) {
        EncryptBytes(bytes, length);
        WriteBytes(bytes, length);
        return;
    }
    WritePendingIv();
    // Whole blocks are encrypted and written; the rest waits for more data
    // or for the padding at the end.
    unsigned char scratch[4096];
    size_t used = 0;
    auto flush = [&]() {
        cbc_encrypt(&aes_, reinterpret_cast<nettle_cipher_func *>(aes256_encrypt), AES_BLOCK_SIZE, aesIv_, used,
                    scratch, scratch);
        WriteBytes(scratch, used);
        used = 0;
    };
    size_t pos = 0;
    if (aesPendingLen_ > 0) {
        const size_t take = std::min(length, sizeof aesPending_ - aesPendingLen_);
        memcpy(aesPending_ + aesPendingLen_, bytes, take);
        aesPendingLen_ += take;
        pos = take;
        if (aesPendingLen_ < sizeof aesPending_) {
            return;
        }
        memcpy(scratch, aesPending_, sizeof aesPending_);
        used = sizeof aesPending_;
        aesPendingLen_ = 0;
    }
    while (length - pos >= 16) {
        const size_t room = sizeof scratch - used;
        const size_t take = std::min(room, (length - pos) / 16 * 16);
        memcpy(scratch + used, bytes + pos, take);
        used += take;
        pos += take;
        if (used == sizeof scratch) {
            flush();
        }
    }
    if (used > 0) {
        flush();
    }
    aesPendingLen_ = length - pos;
    memcpy(aesPending_, bytes + pos, aesPendingLen_);
}

int64_t PDFWriter::EndStreamCipher() {
    if (aesCipher_) {
        WritePendingIv();
        // PKCS#7: 1 to 16 bytes, each holding the count.
        const size_t pad = sizeof aesPending_ - aesPendingLen_;
        memset(aesPending_ + aesPendingLen_, static_cast<int>(pad), pad);
        cbc_encrypt(&aes_, reinterpret_cast<nettle_cipher_func *>(aes256_encrypt), AES_BLOCK_SIZE, aesIv_,
                    sizeof aesPending_, aesPending_, aesPending_);
        WriteBytes(aesPending_, sizeof aesPending_);
        aesPendingLen_ = 0;
        streamExtra_ += static_cast<int64_t>(pad);
    }
    return streamExtra_;
}
