/*
 * Compiles the public header as C99 and calls every exported function
 * through it, linked against the shared library. Exit status 0 when every
 * check holds.
 */
#define _POSIX_C_SOURCE 200809L

#include "sealkit.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "c_check.h"

static sealkit_string counted(const char *text) {
    sealkit_string s;
    /* The length excludes the terminating NUL, so the counted string covers exactly the characters
       of text. */
    s.length = (uint32_t)strlen(text);
    /* The cast drops const only to fit the struct field; s borrows text rather than holding its
       own copy, so text must outlive every use of s. */
    s.bytes = (char *)text;
    return s;
}

static int write_file(const char *path, const char *text) {
    FILE *f = fopen(path, "wb");
    if (f == NULL)
        return 0;
    fputs(text, f);
    /* fclose is checked because buffered writes can fail only when they are flushed at close. */
    return fclose(f) == 0;
}

int main(void) {
    char dir[] = "/tmp/sealkit_c_api_XXXXXX";
    char plain[256], enc[256], dec[256];
    char hex[64];
    unsigned char data[40], buf[40], back[40];
    sealkit_string pw, in, out, text, *r, *d;
    /* Starts non-NULL, pointing at itself, so the later check proves that DllGetClassObject
       actually stored NULL into it. */
    void *object = &object;
    size_t i;

    if (mkdtemp(dir) == NULL)
        return 1;
    snprintf(plain, sizeof plain, "%s/plain", dir);
    snprintf(enc, sizeof enc, "%s/enc", dir);
    snprintf(dec, sizeof dec, "%s/dec", dir);
    CHECK(write_file(plain, "some plain text"));

    CHECK(EncryptFile("pw", plain, enc) == SEALKIT_OK);
    CHECK(DecryptFile("pw", enc, dec) == SEALKIT_OK);
    CHECK(EncryptFileVB("pw", plain, enc) == SEALKIT_OK);
    /* The file was just encrypted with "pw", so the wrong password must be reported as
       SEALKIT_ERR_PASSWORD rather than as a generic failure. */
    CHECK(DecryptFileVB("no", enc, dec) == SEALKIT_ERR_PASSWORD);
    pw = counted("pw");
    in = counted(plain);
    out = counted(enc);
    CHECK(EncryptFileD(&pw, &in, &out) == SEALKIT_OK);
    in = counted(enc);
    out = counted(dec);
    CHECK(DecryptFileD(&pw, &in, &out) == SEALKIT_OK);
    /* An empty password is expected to be refused with its own code before any file work. */
    CHECK(EncryptFile("", plain, enc) == SEALKIT_ERR_EMPTY);

    /* The result is copied into hex so that the later calls compare against a copy that does not
       depend on the returned pointer. */
    strcpy(hex, EncryptString("pw", "abc"));
    /* Three input bytes give six characters, which matches two hex digits per byte. */
    CHECK(strlen(hex) == 6);
    CHECK(strcmp(DecryptString("pw", hex), "abc") == 0);
    CHECK(strcmp(EncryptStringVB("pw", "abc"), hex) == 0);
    CHECK(strcmp(DecryptStringVB("pw", hex), "abc") == 0);
    text = counted("abc");
    r = EncryptStringD(&pw, &text);
    /* The counted result is compared with memcmp over its length because it is not checked for a
       terminating NUL. */
    CHECK(r != NULL && r->length == 6 && memcmp(r->bytes, hex, 6) == 0);
    /* DecryptStringD is skipped when encryption returned NULL, so a failed check does not lead to
       dereferencing NULL. */
    d = r ? DecryptStringD(&pw, r) : NULL;
    CHECK(d != NULL && d->length == 3 && memcmp(d->bytes, "abc", 3) == 0);
    SealReleaseString(r);
    SealReleaseString(d);
    /* SealReleaseString is expected to accept NULL and do nothing. */
    SealReleaseString(NULL);

    for (i = 0; i < sizeof data; ++i)
        data[i] = (unsigned char)i;
    CHECK(OpenCrypt("pw") == 1);
    /* The buffer calls keep running state between Open and Close: the two 20-byte halves, one
       through each calling variant, must join into one stream. */
    CHECK(EncryptBuffer(data, buf, 20) == 1);
    CHECK(EncryptBufferVB(data + 20, buf + 20, 20) == 1);
    CHECK(CloseCrypt() == 1);
    CHECK(OpenCryptVB("pw") == 1);
    CHECK(DecryptBuffer(buf, back, 20) == 1);
    CHECK(DecryptBufferVB(buf + 20, back + 20, 20) == 1);
    CHECK(CloseCryptVB() == 1);
    /* Decryption through the VB variants must recover all 40 bytes, so the plain and VB variants
       share one key stream. */
    CHECK(memcmp(back, data, sizeof data) == 0);
    CHECK(OpenCryptD(&pw) == 1);
    CHECK(EncryptBufferD(data, back, 20) == 1);
    CHECK(EncryptBufferD(data + 20, back + 20, 20) == 1);
    CHECK(CloseCryptD() == 1);
    /* Encrypting again through the D variants must reproduce buf byte for byte. */
    CHECK(memcmp(back, buf, sizeof buf) == 0);
    CHECK(OpenCryptD(&pw) == 1);
    /* Decrypts in place, with the same buffer as input and output, in one 40-byte call. */
    CHECK(DecryptBufferD(back, back, 40) == 1);
    CHECK(CloseCryptD() == 1);
    /* A second CloseCryptD with nothing open is still expected to return 1. */
    CHECK(CloseCryptD() == 1);
    CHECK(memcmp(back, data, 16) == 0);

    /* The expected code is written unsigned and cast, so its top bit compares correctly against
       the signed int32_t result. */
    CHECK(DllGetClassObject(NULL, NULL, &object) == (int32_t)0x80040111u);
    CHECK(object == NULL);
    CHECK(DllCanUnloadNow() == 0);
    CHECK(DllRegisterServer() == 0);
    CHECK(DllUnregisterServer() == 0);

    CHECK(WipeFileVB(enc) == SEALKIT_OK);
    in = counted(dec);
    CHECK(WipeFileD(&in) == SEALKIT_OK);
    CHECK(WipeFile(plain) == SEALKIT_OK);
    CHECK(WipeFile(plain) == SEALKIT_ERR_OPEN);
    /* rmdir succeeds only if the directory is empty, which confirms that the three wipes removed
       plain, enc and dec. */
    CHECK(rmdir(dir) == 0);
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    return failures ? 1 : 0;
}
