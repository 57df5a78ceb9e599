// Key material of the standard security handler for the output, and the
// writer's setup of output encryption: permissions, document identifier,
// owner and user values, file key and the Encrypt dictionary as a new
// object of the output.
#include "output_encryption.h"

#include "pdf_writer.h"
#include "run_settings.h"

#include <Dict.h>
#include <PDFDoc.h>
#include <XRef.h>
#include <goo/GooString.h>

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "writer_internal.h"

namespace osselwriter {

const unsigned char kPasswordPadding[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                            0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                            0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

namespace {

// Enters the document identifier's digest: the library, its version and a
// short notice.
constexpr char kIdentification[] = "osselcore-1.5 PDF size optimizer, standard security handler";

bool Empty(const char *text) { return text == nullptr || *text == '\0'; }

void Rc4(const unsigned char *key, size_t keyLen, unsigned char *data, size_t n) {
    arcfour_ctx ctx;
    arcfour_set_key(&ctx, keyLen, key);
    arcfour_crypt(&ctx, n, data, data);
}

// RC4 over data 19 more times, with every key byte XOR 1 to 19.
void Rc4Rounds(const unsigned char *key, size_t keyLen, unsigned char *data, size_t n) {
    unsigned char round[16];
    for (int i = 1; i <= 19; ++i) {
        for (size_t k = 0; k < keyLen; ++k) {
            round[k] = static_cast<unsigned char>(key[k] ^ i);
        }
        Rc4(round, keyLen, data, n);
    }
}

// Revision 6 passwords are used as given (UTF-8), at most 127 bytes.
std::string Revision6Password(const char *password) {
    std::string text = password ? password : "";
    if (text.size() > 127) {
        text.resize(127);
    }
    return text;
}

// AES-256 in CBC mode with a zero IV and no padding (n a multiple of 16).
void Aes256CbcNoIv(const unsigned char key[32], const unsigned char *in, size_t n, unsigned char *out) {
    aes256_ctx ctx;
    aes256_set_encrypt_key(&ctx, key);
    unsigned char iv[16] = {};
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func *>(aes256_encrypt), AES_BLOCK_SIZE, iv, n, out, in);
}

} // namespace

std::array<unsigned char, 32> PadPassword(const char *password) {
    std::array<unsigned char, 32> padded{};
    const size_t len = password ? std::min<size_t>(strlen(password), 32) : 0;
    if (len > 0) {
        memcpy(padded.data(), password, len);
    }
    memcpy(padded.data() + len, kPasswordPadding, 32 - len);
    return padded;
}

std::array<unsigned char, 16> MakeFileIDAt(const std::string &timeText, const char *fileName) {
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, timeText.size(), reinterpret_cast<const uint8_t *>(timeText.data()));
    md5_update(&md5, sizeof kIdentification - 1, reinterpret_cast<const uint8_t *>(kIdentification));
    if (fileName) {
        md5_update(&md5, strlen(fileName), reinterpret_cast<const uint8_t *>(fileName));
    }
    std::array<unsigned char, 16> id{};
    md5_digest(&md5, id.size(), id.data());
    return id;
}

std::array<unsigned char, 16> MakeFileID(const char *fileName) {
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[64];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return MakeFileIDAt(text, fileName);
}

std::array<unsigned char, 32> ComputeOwnerValue(const char *ownerPassword, const char *userPassword, int revision,
                                                size_t keyBytes) {
    const std::array<unsigned char, 32> padded = PadPassword(Empty(ownerPassword) ? userPassword : ownerPassword);
    unsigned char h[MD5_DIGEST_SIZE];
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, padded.size(), padded.data());
    md5_digest(&md5, sizeof h, h);
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            md5_update(&md5, sizeof h, h);
            md5_digest(&md5, sizeof h, h);
        }
    }
    std::array<unsigned char, 32> owner = PadPassword(userPassword);
    Rc4(h, keyBytes, owner.data(), owner.size());
    if (revision >= 3) {
        Rc4Rounds(h, keyBytes, owner.data(), owner.size());
    }
    return owner;
}

std::array<unsigned char, 16> ComputeFileKey(const char *userPassword, const std::array<unsigned char, 32> &owner,
                                             int32_t permissions, const std::array<unsigned char, 16> &id,
                                             int revision) {
    const std::array<unsigned char, 32> padded = PadPassword(userPassword);
    const uint32_t p = static_cast<uint32_t>(permissions);
    const unsigned char pBytes[4] = {static_cast<unsigned char>(p & 0xff), static_cast<unsigned char>((p >> 8) & 0xff),
                                     static_cast<unsigned char>((p >> 16) & 0xff),
                                     static_cast<unsigned char>((p >> 24) & 0xff)};
    std::array<unsigned char, 16> key{};
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, padded.size(), padded.data());
    md5_update(&md5, owner.size(), owner.data());
    md5_update(&md5, sizeof pBytes, pBytes);
    md5_update(&md5, id.size(), id.data());
    md5_digest(&md5, key.size(), key.data());
    if (revision >= 3) {
        for (int i = 0; i < 50; ++i) {
            md5_update(&md5, key.size(), key.data());
            md5_digest(&md5, key.size(), key.data());
        }
    }
    return key;
}

std::array<unsigned char, 32> ComputeUserValue(const std::array<unsigned char, 16> &fileKey,
                                               const std::array<unsigned char, 16> &id, int revision, size_t keyBytes) {
    std::array<unsigned char, 32> user{};
    if (revision < 3) {
        memcpy(user.data(), kPasswordPadding, 32);
        Rc4(fileKey.data(), keyBytes, user.data(), user.size());
        return user;
    }
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, sizeof kPasswordPadding, kPasswordPadding);
    md5_update(&md5, id.size(), id.data());
    md5_digest(&md5, 16, user.data());
    Rc4(fileKey.data(), keyBytes, user.data(), 16);
    Rc4Rounds(fileKey.data(), keyBytes, user.data(), 16);
    return user; // the last 16 bytes stay 0
}

bool RandomBytes(unsigned char *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        got += static_cast<size_t>(r);
    }
    if (got == n) {
        return true;
    }
    // Kernels without getrandom: the random device.
    FILE *f = fopen("/dev/urandom", "rb");
    if (!f) {
        return false;
    }
    const bool ok = fread(out, 1, n, f) == n;
    fclose(f);
    return ok;
}

std::array<unsigned char, 32> HashRevision6(const std::string &password, const unsigned char *salt,
                                            const unsigned char *userValue) {
    const size_t udataLen = userValue ? 48 : 0;
    unsigned char k[SHA512_DIGEST_SIZE];
    size_t kLen = SHA256_DIGEST_SIZE;
    {
        sha256_ctx sha;
        sha256_init(&sha);
        sha256_update(&sha, password.size(), reinterpret_cast<const uint8_t *>(password.data()));
        sha256_update(&sha, 8, salt);
        if (userValue) {
            sha256_update(&sha, udataLen, userValue);
        }
        sha256_digest(&sha, SHA256_DIGEST_SIZE, k);
    }
    std::vector<unsigned char> k1;
    std::vector<unsigned char> e;
    for (int round = 1;; ++round) {
        // K1: password, K and the user value, 64 times over.
        const size_t unit = password.size() + kLen + udataLen;
        k1.resize(unit * 64);
        for (size_t r = 0; r < 64; ++r) {
            unsigned char *p = k1.data() + r * unit;
            memcpy(p, password.data(), password.size());
            memcpy(p + password.size(), k, kLen);
            if (userValue) {
                memcpy(p + password.size() + kLen, userValue, udataLen);
            }
        }
        // E: AES-128-CBC of K1 keyed by the first 16 bytes of K, IV the next
        // 16 (K1 is a multiple of 16 bytes long because it repeats 64 times).
        e.resize(k1.size());
        aes128_ctx aes;
        aes128_set_encrypt_key(&aes, k);
        unsigned char iv[16];
        memcpy(iv, k + 16, 16);
        cbc_encrypt(&aes, reinterpret_cast<nettle_cipher_func *>(aes128_encrypt), AES_BLOCK_SIZE, iv, k1.size(),
                    e.data(), k1.data());
        // The first 16 bytes of E as a number modulo 3 choose the next hash.
        unsigned sum = 0;
        for (int i = 0; i < 16; ++i) {
            sum += e[static_cast<size_t>(i)];
        }
        switch (sum % 3) {
        case 0: {
            sha256_ctx sha;
            sha256_init(&sha);
            sha256_update(&sha, e.size(), e.data());
            sha256_digest(&sha, SHA256_DIGEST_SIZE, k);
            kLen = SHA256_DIGEST_SIZE;
            break;
        }
        case 1: {
            sha384_ctx sha;
            sha384_init(&sha);
            sha384_update(&sha, e.size(), e.data());
            sha384_digest(&sha, SHA384_DIGEST_SIZE, k);
            kLen = SHA384_DIGEST_SIZE;
            break;
        }
        default: {
            sha512_ctx sha;
            sha512_init(&sha);
            sha512_update(&sha, e.size(), e.data());
            sha512_digest(&sha, SHA512_DIGEST_SIZE, k);
            kLen = SHA512_DIGEST_SIZE;
            break;
        }
        }
        if (round >= 64 && e.back() <= round - 32) {
            break;
        }
    }
    std::array<unsigned char, 32> out{};
    memcpy(out.data(), k, 32);
    return out;
}

Revision6Values ComputeRevision6Values(const char *ownerPassword, const char *userPassword,
                                       const std::array<unsigned char, 32> &fileKey, int32_t permissions,
                                       const unsigned char salts[32], const unsigned char permRandom[4]) {
    Revision6Values v;
    const std::string user = Revision6Password(userPassword);
    const std::string owner = Revision6Password(Empty(ownerPassword) ? userPassword : ownerPassword);

    // U: hash with the validation salt, then both salts; UE: the file key
    // under the hash with the key salt.
    const unsigned char *userValidation = salts;
    const unsigned char *userKeySalt = salts + 8;
    std::array<unsigned char, 32> h = HashRevision6(user, userValidation, nullptr);
    memcpy(v.user.data(), h.data(), 32);
    memcpy(v.user.data() + 32, userValidation, 8);
    memcpy(v.user.data() + 40, userKeySalt, 8);
    h = HashRevision6(user, userKeySalt, nullptr);
    Aes256CbcNoIv(h.data(), fileKey.data(), 32, v.userKey.data());

    // O and OE likewise with the owner password, each hash also over U.
    const unsigned char *ownerValidation = salts + 16;
    const unsigned char *ownerKeySalt = salts + 24;
    h = HashRevision6(owner, ownerValidation, v.user.data());
    memcpy(v.owner.data(), h.data(), 32);
    memcpy(v.owner.data() + 32, ownerValidation, 8);
    memcpy(v.owner.data() + 40, ownerKeySalt, 8);
    h = HashRevision6(owner, ownerKeySalt, v.user.data());
    Aes256CbcNoIv(h.data(), fileKey.data(), 32, v.ownerKey.data());

    // Perms: P (least significant byte first), four 0xFF bytes, "T" (the
    // metadata is encrypted), "adb" and four random bytes, under the file key.
    unsigned char perms[16];
    const uint32_t p = static_cast<uint32_t>(permissions);
    for (int i = 0; i < 4; ++i) {
        perms[i] = static_cast<unsigned char>((p >> (8 * i)) & 0xff);
        perms[4 + i] = 0xFF;
    }
    perms[8] = 'T';
    perms[9] = 'a';
    perms[10] = 'd';
    perms[11] = 'b';
    memcpy(perms + 12, permRandom, 4);
    aes256_ctx aes;
    aes256_set_encrypt_key(&aes, fileKey.data());
    aes256_encrypt(&aes, 16, v.perms.data(), perms);
    return v;
}

} // namespace osselwriter

using namespace osselwriter;

namespace {

Object BytesString(const unsigned char *bytes, size_t n) {
    return Object(new GooString(reinterpret_cast<const char *>(bytes), static_cast<int>(n)));
}

} // namespace

bool PDFWriter::SetupEncryption(uint32_t permissionBits, int32_t keyBits, const char *ownerPassword,
                                const char *userPassword) {
    XRef *xref = doc_ ? doc_->getXRef() : nullptr;
    Object *trailer = xref ? xref->getTrailerDict() : nullptr;
    if (!xref || !trailer || !trailer->isDict()) {
        return false;
    }
    // Marks the input's special objects (cross-reference and object streams,
    // its own Encrypt dictionary) while the trailer is still the input's.
    xref->scanSpecialFlags();
    // The option allows 40, 128 and 256; anything else set directly takes
    // the nearest supported length below (at least 40), so the Length entry
    // always matches the key.
    const bool aes = keyBits >= 256;
    ownerPassword_ = ownerPassword ? ownerPassword : "";
    userPassword_ = userPassword ? userPassword : "";
    keyBits_ = aes ? 256 : (keyBits >= 128 ? 128 : 40);
    keyBytes_ = static_cast<uint8_t>(keyBits_ / 8);
    aesCipher_ = aes;
    version_ = aes ? 5 : (keyBytes_ == 5 ? 1 : 2);
    revision_ = aes ? 6 : (version_ == 1 ? 2 : 3);
    uint32_t p = permissionBits | 0xC0;
    if (revision_ >= 3) {
        p |= 0xFFFFF000u;
    }
    permissions_ = static_cast<int32_t>(p);

    // A new document identifier: the same 16 bytes twice.
    Dict *trailerDict = trailer->getDict();
    RemoveKeepingOrder(trailerDict, "ID");
    const GooString *fileName = doc_->getFileName();
    const char *name = fileName ? fileName->c_str() : (settings_ && settings_->inputFileName ? settings_->inputFileName : "");
    const std::array<unsigned char, 16> id = MakeFileID(name);
    Array *idArray = new Array(xref);
    idArray->add(BytesString(id.data(), id.size()));
    idArray->add(BytesString(id.data(), id.size()));
    trailerDict->add("ID", Object(idArray));

    Dict *encrypt = new Dict(xref);
    Object encryptObj(encrypt);
    encrypt->add("Filter", Object(objName, "Standard"));
    encrypt->add("V", Object(static_cast<int>(version_)));
    encrypt->add("R", Object(static_cast<int>(revision_)));
    encrypt->add("P", Object(static_cast<int>(permissions_)));
    encrypt->add("Length", Object(static_cast<int>(keyBits_)));
    if (!aes) {
        const std::array<unsigned char, 32> owner =
            ComputeOwnerValue(ownerPassword, userPassword, revision_, keyBytes_);
        const std::array<unsigned char, 16> key = ComputeFileKey(userPassword, owner, permissions_, id, revision_);
        const std::array<unsigned char, 32> user = ComputeUserValue(key, id, revision_, keyBytes_);
        fileKey_.assign(key.begin(), key.end());
        encrypt->add("O", BytesString(owner.data(), owner.size()));
        encrypt->add("U", BytesString(user.data(), user.size()));
    } else {
        // A random file key; the salts and the Perms filler are random too.
        std::array<unsigned char, 32> key{};
        unsigned char salts[32];
        unsigned char permRandom[4];
        if (!RandomBytes(key.data(), key.size()) || !RandomBytes(salts, sizeof salts) ||
            !RandomBytes(permRandom, sizeof permRandom)) {
            return false;
        }
        const Revision6Values v =
            ComputeRevision6Values(ownerPassword, userPassword, key, permissions_, salts, permRandom);
        fileKey_.assign(key.begin(), key.end());
        aes256_set_encrypt_key(&aes_, fileKey_.data());

        Dict *filter = new Dict(xref);
        filter->add("AuthEvent", Object(objName, "DocOpen"));
        filter->add("CFM", Object(objName, "AESV3"));
        filter->add("Length", Object(32));
        Dict *filters = new Dict(xref);
        filters->add("StdCF", Object(filter));
        encrypt->add("CF", Object(filters));
        encrypt->add("StmF", Object(objName, "StdCF"));
        encrypt->add("StrF", Object(objName, "StdCF"));
        encrypt->add("O", BytesString(v.owner.data(), v.owner.size()));
        encrypt->add("U", BytesString(v.user.data(), v.user.size()));
        encrypt->add("OE", BytesString(v.ownerKey.data(), v.ownerKey.size()));
        encrypt->add("UE", BytesString(v.userKey.data(), v.userKey.size()));
        encrypt->add("Perms", BytesString(v.perms.data(), v.perms.size()));
    }

    // The Encrypt dictionary becomes a new last object n of the output.
    const int n = xref->getNumObjects();
    xref->add(n, 0, 0, true);
    // A fetch of n from the reading core yields the dictionary, not whatever
    // lies at offset 0 of the input.
    xref->setModifiedObject(&encryptObj, Ref{n, 0});
    ObjectTableEntry &entry = table_.Reset(n);
    entry.gen = 0;
    entry.action = actionStored;
    entry.object = std::move(encryptObj);
    encryptObjNum_ = n;

    // The input's own Encrypt dictionary, an ordinary object of the output,
    // is taken now, as stored: the reading core leaves it undecrypted only
    // while the trailer names it (its special flags, scanned once, go by the
    // trailer's Encrypt entry, scanned at the start).
    const Object &oldEncrypt = trailerDict->lookupNF("Encrypt");
    if (oldEncrypt.isRef() && oldEncrypt.getRefNum() != n) {
        const Ref ref = oldEncrypt.getRef();
        Object old = SafeFetch(ref.num, ref.gen);
        const ObjectTableEntry *planned = table_.Find(ref.num);
        if (old.isDict() && (!planned || planned->action == actionCopy)) {
            ObjectTableEntry &stored = table_.Reset(ref.num);
            stored.gen = ref.gen;
            stored.action = actionStored;
            stored.object = std::move(old);
        }
    }
    RemoveKeepingOrder(trailerDict, "Encrypt");
    trailerDict->add("Encrypt", Object(Ref{n, 0}));
    encrypting_ = true;
    return true;
}
