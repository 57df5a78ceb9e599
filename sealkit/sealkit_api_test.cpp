/*
 * Exercises the sealkit library's exported calls from outside: file encryption and decryption,
 * hex-string encryption, chained buffer encryption, file wiping and the component-server entry
 * points. The file, string and buffer calls each come in three bindings: C strings, a VB variant,
 * and a D variant taking counted strings. The tables kFileFlavours, kStringFlavours and
 * kBufferFlavours let a test run the same checks over every binding and compare their bytes. File
 * tests use the SealkitFiles fixture, which gives each test a fresh temporary folder. The buffer
 * calls share one open cipher inside the library, so buffer tests open, encrypt and close in
 * order, and one test shows that a file call in between drops that cipher.
 */
#include "sealkit.h"

#include "seal_cipher.h"
#include "seal_test_util.h"
#include "seal_wipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sealkit::test::Pattern;
using sealkit::test::ToHex;

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector, since
// the failed stream gives no bytes.
std::vector<uint8_t> ReadAll(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces the file's contents, truncating any longer earlier contents, so tests start from exact
// sizes.
void WriteAll(const fs::path &p, const std::vector<uint8_t> &data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A counted string over a std::string, for the D flavour.
struct Counted {
    // value.bytes points into text's own buffer, so the Counted must outlive the call it is passed
    // to; a temporary such as Counted(p).get() lives until the end of the full expression, which
    // covers the call.
    explicit Counted(std::string s) : text(std::move(s)) {
        // The length is the byte count, so embedded NUL bytes, as in std::string("a\0b", 3), are
        // part of the value.
        value.length = static_cast<uint32_t>(text.size());
        value.bytes = text.data();
    }
    const sealkit_string *get() const { return &value; }
    std::string text;
    sealkit_string value;
};

// Takes a counted string returned by the library and releases it.
std::string TakeCounted(sealkit_string *s) {
    // A null result becomes a marker that matches no expected text, so the failing comparison
    // shows it.
    if (s == nullptr)
        return "<null>";
    // Copies exactly length bytes, keeping embedded NULs, then checks the terminator one past the
    // end before handing the string back to the library.
    std::string out(s->bytes, s->length);
    EXPECT_EQ(s->bytes[s->length], '\0') << "counted results carry a terminator";
    SealReleaseString(s);
    return out;
}

// The header every encrypted file starts with, computed from the engine.
std::vector<uint8_t> ExpectedHeader(const std::string &password) {
    // DeriveCipher fills key from the password, then the same cipher encrypts those 32 bytes in
    // place; the result is what every file encryption must write first.
    uint8_t key[32];
    auto cipher = sealkit::DeriveCipher(password, key);
    cipher->EncryptChain(key, key, 32);
    return std::vector<uint8_t>(key, key + 32);
}

class SealkitFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX with a unique suffix and creates the folder, so tests never
        // see each other's files.
        char tmpl[] = "/tmp/sealkit_test_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps cleanup from throwing when removal fails.
        fs::remove_all(dir, ec);
    }
    // Names with slashes, like "a/b/c/enc", name nested entries that need not exist yet.
    std::string Path(const std::string &name) const { return (dir / name).string(); }
    fs::path dir;
};

// ---- files ----------------------------------------------------------------

using FileCall = std::function<int32_t(const std::string &, const std::string &, const std::string &)>;

// One binding of the file calls; each call takes password, input path and output path in that
// order and returns the library's status.
struct FileFlavour {
    const char *name;
    FileCall encrypt;
    FileCall decrypt;
};

// Each lambda converts the std::string arguments for its binding; the D ones build Counted
// temporaries that stay valid for the call.
const FileFlavour kFileFlavours[] = {
    {"plain", [](auto &p, auto &i, auto &o) { return EncryptFile(p.c_str(), i.c_str(), o.c_str()); },
     [](auto &p, auto &i, auto &o) { return DecryptFile(p.c_str(), i.c_str(), o.c_str()); }},
    {"VB", [](auto &p, auto &i, auto &o) { return EncryptFileVB(p.c_str(), i.c_str(), o.c_str()); },
     [](auto &p, auto &i, auto &o) { return DecryptFileVB(p.c_str(), i.c_str(), o.c_str()); }},
    {"D", [](auto &p, auto &i, auto &o) { return EncryptFileD(Counted(p).get(), Counted(i).get(), Counted(o).get()); },
     [](auto &p, auto &i, auto &o) { return DecryptFileD(Counted(p).get(), Counted(i).get(), Counted(o).get()); }},
};

TEST_F(SealkitFiles, RoundTripAndLayout) {
    for (const auto &f : kFileFlavours) {
        // Sizes sit at zero and around the 16-byte and 4096-byte boundaries; each output must be
        // exactly 32 header bytes longer, e.g. 4097 plaintext bytes give 4129 encrypted bytes.
        for (size_t size : {0u, 5u, 15u, 16u, 4095u, 4096u, 4097u, 10000u}) {
            SCOPED_TRACE(std::string(f.name) + " size " + std::to_string(size));
            const auto plain = Pattern(size, static_cast<uint32_t>(size));
            WriteAll(Path("plain"), plain);
            ASSERT_EQ(f.encrypt("secret", Path("plain"), Path("enc")), SEALKIT_OK);
            const auto enc = ReadAll(Path("enc"));
            ASSERT_EQ(enc.size(), size + 32);
            EXPECT_EQ(ToHex(enc.data(), 32), ToHex(ExpectedHeader("secret")));
            // Only from 16 bytes up is the first 16-byte slice after the header compared with the
            // plaintext, which it must differ from.
            if (size >= 16) {
                EXPECT_NE(ToHex(enc.data() + 32, 16), ToHex(plain.data(), 16));
            }
            ASSERT_EQ(f.decrypt("secret", Path("enc"), Path("dec")), SEALKIT_OK);
            EXPECT_EQ(ToHex(ReadAll(Path("dec"))), ToHex(plain));
            // The input file must still hold the plaintext after encryption.
            EXPECT_EQ(ToHex(ReadAll(Path("plain"))), ToHex(plain)) << "input unchanged";
        }
    }
}

TEST_F(SealkitFiles, FlavoursWriteTheSameBytes) {
    // The same 777-byte input and password through the three bindings must give byte-identical
    // files, each compared with the plain binding's output.
    WriteAll(Path("plain"), Pattern(777));
    std::vector<std::vector<uint8_t>> outputs;
    for (const auto &f : kFileFlavours) {
        ASSERT_EQ(f.encrypt("pw", Path("plain"), Path(std::string("enc_") + f.name)), SEALKIT_OK) << f.name;
        outputs.push_back(ReadAll(Path(std::string("enc_") + f.name)));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(outputs[0], outputs[2]);
}

TEST_F(SealkitFiles, PasswordErrors) {
    WriteAll(Path("plain"), Pattern(100));
    ASSERT_EQ(EncryptFile("right", Path("plain").c_str(), Path("enc").c_str()), SEALKIT_OK);
    // Each case runs one call, expects one status and, where mustNotExist is set, checks that no
    // output file was left behind.
    struct Case {
        const char *name;
        std::function<int32_t()> call;
        int32_t result;
        const char *mustNotExist;
    } cases[] = {
        {"wrong password", [&] { return DecryptFile("wrong", Path("enc").c_str(), Path("out1").c_str()); },
         SEALKIT_ERR_PASSWORD, "out1"},
        {"empty password decrypt", [&] { return DecryptFile("", Path("enc").c_str(), Path("out2").c_str()); },
         SEALKIT_ERR_EMPTY, "out2"},
        {"null password decrypt", [&] { return DecryptFile(nullptr, Path("enc").c_str(), Path("out3").c_str()); },
         SEALKIT_ERR_EMPTY, "out3"},
        {"empty password encrypt", [&] { return EncryptFile("", Path("plain").c_str(), Path("out4").c_str()); },
         SEALKIT_ERR_EMPTY, "out4"},
        {"empty password, missing input", [&] { return EncryptFileD(nullptr, nullptr, nullptr); }, SEALKIT_ERR_EMPTY,
         nullptr},
        {"password differs after a NUL byte",
         [&] {
             // A 7-byte counted password starting with "right" must not match "right": bytes after
             // the NUL take part in the key.
             return DecryptFileD(Counted(std::string("right\0x", 7)).get(), Counted(Path("enc")).get(),
                                 Counted(Path("out5")).get());
         },
         SEALKIT_ERR_PASSWORD, "out5"},
        {"input shorter than the header",
         [&] {
             // 31 bytes is one short of the 32-byte header; like an empty input it is reported as
             // a password error, not an open error.
             WriteAll(Path("short"), Pattern(31));
             return DecryptFile("right", Path("short").c_str(), Path("out6").c_str());
         },
         SEALKIT_ERR_PASSWORD, "out6"},
        {"empty input",
         [&] {
             WriteAll(Path("empty"), {});
             return DecryptFile("right", Path("empty").c_str(), Path("out7").c_str());
         },
         SEALKIT_ERR_PASSWORD, "out7"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.call(), c.result) << c.name;
        // The all-null EncryptFileD case names no output, so nothing is checked for it.
        if (c.mustNotExist) {
            EXPECT_FALSE(fs::exists(Path(c.mustNotExist))) << c.name;
        }
    }
    // The password may hold NUL bytes in the counted flavour; they count.
    Counted nulPassword(std::string("a\0b", 3));
    ASSERT_EQ(EncryptFileD(nulPassword.get(), Counted(Path("plain")).get(), Counted(Path("enc2")).get()), 0);
    // The C-string binding can only pass "a", which differs from the 3-byte key "a\0b", so
    // decryption is refused.
    EXPECT_EQ(DecryptFile("a", Path("enc2").c_str(), Path("dec2").c_str()), SEALKIT_ERR_PASSWORD);
    EXPECT_EQ(DecryptFileD(nulPassword.get(), Counted(Path("enc2")).get(), Counted(Path("dec2")).get()), 0);
    EXPECT_EQ(ReadAll(Path("dec2")), ReadAll(Path("plain")));
}

TEST_F(SealkitFiles, InputCannotBeOpened) {
    fs::create_directory(Path("folder"));
    WriteAll(Path("locked"), Pattern(10));
    // The test holds an exclusive non-blocking flock on "locked" through its own descriptor; the
    // library's use of that file must then be refused, as for a missing path or a folder.
    int holder = open(Path("locked").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    for (const char *input : {"missing", "folder", "locked"}) {
        EXPECT_EQ(EncryptFile("pw", Path(input).c_str(), Path("out").c_str()), SEALKIT_ERR_OPEN) << input;
        EXPECT_EQ(DecryptFile("pw", Path(input).c_str(), Path("out").c_str()), SEALKIT_ERR_OPEN) << input;
        EXPECT_FALSE(fs::exists(Path("out"))) << input;
    }
    // Closing the descriptor releases the flock, so the last encrypt of "locked" succeeds.
    close(holder);
    EXPECT_EQ(EncryptFile("pw", nullptr, Path("out").c_str()), SEALKIT_ERR_OPEN);
    // A counted path whose bytes include a NUL is refused as an open error.
    EXPECT_EQ(EncryptFileD(Counted("pw").get(), Counted(Path("locked") + std::string(1, '\0')).get(),
                           Counted(Path("out")).get()),
              SEALKIT_ERR_OPEN)
        << "a path with a NUL byte inside";
    EXPECT_EQ(EncryptFile("pw", Path("locked").c_str(), Path("out").c_str()), SEALKIT_OK) << "lock released";
}

TEST_F(SealkitFiles, MissingFoldersAreCreatedAndOutputsReplaced) {
    WriteAll(Path("plain"), Pattern(50));
    const std::string deep = Path("a/b/c/enc");
    // The folders a/b/c do not exist yet and must be created; 50 input bytes plus the 32-byte
    // header give 82.
    ASSERT_EQ(EncryptFile("pw", Path("plain").c_str(), deep.c_str()), SEALKIT_OK);
    EXPECT_EQ(fs::file_size(deep), 82u);
    const std::string deepOut = Path("x/y/dec");
    ASSERT_EQ(DecryptFile("pw", deep.c_str(), deepOut.c_str()), SEALKIT_OK);
    EXPECT_EQ(ReadAll(deepOut), ReadAll(Path("plain")));

    // A longer existing output is replaced, not overwritten in place.
    WriteAll(Path("old"), Pattern(5000));
    // The 5000-byte existing file ends at 82 bytes, so no tail of the old contents survives.
    ASSERT_EQ(EncryptFile("pw", Path("plain").c_str(), Path("old").c_str()), SEALKIT_OK);
    EXPECT_EQ(fs::file_size(Path("old")), 82u);
}

// An output that is the input (by any name) is refused and the input kept.
TEST_F(SealkitFiles, OutputNamingTheInputIsRefused) {
    const auto plain = Pattern(3000);
    WriteAll(Path("in"), plain);
    fs::create_directory(Path("sub"));
    // "hard", "soft" and "sub/../in" reach the same file as "in" through different strings, so the
    // refusal has to come from the file itself, not the spelling of its name.
    fs::create_hard_link(Path("in"), Path("hard"));
    fs::create_symlink(Path("in"), Path("soft"));
    ASSERT_EQ(EncryptFile("pw", Path("in").c_str(), Path("enc").c_str()), SEALKIT_OK);
    const auto enc = ReadAll(Path("enc"));
    fs::create_hard_link(Path("enc"), Path("enchard"));

    struct Case {
        const char *name;
        bool encrypt;
        std::string input, output;
    } cases[] = {
        {"same path", true, Path("in"), Path("in")},
        {"through another path", true, Path("in"), Path("sub/../in")},
        {"hard link", true, Path("in"), Path("hard")},
        {"symbolic link", true, Path("in"), Path("soft")},
        {"decrypt onto itself", false, Path("enc"), Path("enc")},
        {"decrypt onto a hard link", false, Path("enc"), Path("enchard")},
    };
    for (const auto &c : cases) {
        int32_t r = c.encrypt ? EncryptFile("pw", c.input.c_str(), c.output.c_str())
                              : DecryptFile("pw", c.input.c_str(), c.output.c_str());
        EXPECT_EQ(r, SEALKIT_ERR_OUTPUT) << c.name;
        // After each refusal the input is compared with what it held before: the plaintext for
        // encrypt cases, the earlier ciphertext for decrypt cases.
        EXPECT_EQ(ReadAll(c.input), c.encrypt ? plain : enc) << c.name << ": input changed";
    }
}

TEST_F(SealkitFiles, OutputCannotBeCreated) {
    WriteAll(Path("plain"), Pattern(10));
    ASSERT_EQ(EncryptFile("pw", Path("plain").c_str(), Path("enc").c_str()), SEALKIT_OK);
    fs::create_directory(Path("folder"));
    WriteAll(Path("file"), Pattern(3));
    WriteAll(Path("busy"), Pattern(3));
    int holder = open(Path("busy").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // With the flock held, "busy" is one of the outputs that must be refused; it is checked
    // afterwards for its original 3 bytes.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Case {
        const char *name;
        std::string output;
    } cases[] = {
        {"a folder", Path("folder")}, {"below a plain file", Path("file/out")},   {"empty path", ""},
        {"a device", "/dev/null"},    {"locked by another holder", Path("busy")},
    };
    // Each destination, a folder, a path under a regular file, the empty path, a device and a
    // locked file, must be refused by both encrypt and decrypt.
    for (const auto &c : cases) {
        EXPECT_EQ(EncryptFile("pw", Path("plain").c_str(), c.output.c_str()), SEALKIT_ERR_OUTPUT) << c.name;
        EXPECT_EQ(DecryptFile("pw", Path("enc").c_str(), c.output.c_str()), SEALKIT_ERR_OUTPUT) << c.name;
    }
    close(holder);
    EXPECT_EQ(ReadAll(Path("busy")), Pattern(3)) << "a locked output is not emptied";
}

// Runs in a child process: with files limited to 8 KiB, the file call must
// fail with -2 and leave no output. Exit status 0 when it does.
int WriteUnderSizeLimit(bool encrypt, const std::string &input, const std::string &output) {
    // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of ending the
    // process, so the library sees the failure.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit lim;
    // Soft and hard limits of 8192 bytes; the 20000-byte input and its 20032-byte ciphertext both
    // need writes past that.
    lim.rlim_cur = 8192;
    lim.rlim_max = 8192;
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
        return 2;
    int32_t r =
        encrypt ? EncryptFile("pw", input.c_str(), output.c_str()) : DecryptFile("pw", input.c_str(), output.c_str());
    if (r != SEALKIT_ERR_OUTPUT)
        return 3;
    return access(output.c_str(), F_OK) != 0 ? 0 : 4;
}

// A write failure part-way is reported and leaves no partial output. The
// file size limit makes writes fail; it runs in a child process.
TEST_F(SealkitFiles, WriteFailureIsReported) {
    WriteAll(Path("plain"), Pattern(20000));
    ASSERT_EQ(EncryptFile("pw", Path("plain").c_str(), Path("enc").c_str()), SEALKIT_OK);
    struct Case {
        const char *name;
        bool encrypt;
        std::string input;
    } cases[] = {{"encrypt", true, Path("plain")}, {"decrypt", false, Path("enc")}};
    for (const auto &c : cases) {
        const std::string out = Path(std::string("limited_") + c.name);
        // EXPECT_EXIT runs the statement in a child process and expects exit code 0; std::_Exit
        // ends the child without running destructors or test teardown there.
        EXPECT_EXIT(std::_Exit(WriteUnderSizeLimit(c.encrypt, c.input, out)), ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

// ---- strings --------------------------------------------------------------

struct StringFlavour {
    // encrypt maps password and text to hex digits, decrypt maps password and hex back to text;
    // the two limits are the largest sizes the Limits test expects each binding to accept.
    const char *name;
    std::function<std::string(const std::string &, const std::string &)> encrypt;
    std::function<std::string(const std::string &, const std::string &)> decrypt;
    size_t encryptLimit; // text bytes
    size_t decryptLimit; // decrypted bytes
};

uint32_t LengthField(const char *text) {
    // Reads the little-endian 32-bit value stored in the 4 bytes just before text, so text must
    // point at least 4 bytes into the result area, as the VB results do.
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text) - 4;
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// 4095 text bytes give 8190 hex digits; the VB limits are lower by 2 and 4 bytes, so 4093 bytes
// give 8186 digits, which with the 4-byte length field ahead of them come to plain's 8190.
const StringFlavour kStringFlavours[] = {
    {"plain", [](auto &p, auto &t) { return std::string(EncryptString(p.c_str(), t.c_str())); },
     [](auto &p, auto &x) { return std::string(DecryptString(p.c_str(), x.c_str())); }, 4095, 8191},
    {"VB",
     [](auto &p, auto &t) {
         const char *r = EncryptStringVB(p.c_str(), t.c_str());
         // The VB result carries its own length, which for hex output must equal the number of
         // digits.
         EXPECT_EQ(LengthField(r), std::strlen(r));
         return std::string(r);
     },
     [](auto &p, auto &x) { return std::string(DecryptStringVB(p.c_str(), x.c_str())); }, 4093, 8187},
    {"D", [](auto &p, auto &t) { return TakeCounted(EncryptStringD(Counted(p).get(), Counted(t).get())); },
     [](auto &p, auto &x) { return TakeCounted(DecryptStringD(Counted(p).get(), Counted(x).get())); }, 8191, 8192},
};

// Used to show that decryption accepts lower-case hex digits.
std::string Lower(std::string s) {
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string TextOf(size_t n, uint32_t seed) {
    std::string s(n, 'a');
    // Characters run from '!' over 90 printable values, stepping 7 per position; seed 3 starts
    // "$+2". No NUL appears, so the C-string bindings see the whole text.
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('!' + (i * 7 + seed) % 90); // no NUL bytes
    return s;
}

TEST(SealkitStrings, RoundTrips) {
    for (const auto &f : kStringFlavours) {
        // Lengths cover empty, below, at and past one 16-byte block, and longer texts; the
        // password list includes the empty one, which string calls accept.
        for (size_t n : {0u, 1u, 3u, 16u, 17u, 200u, 1000u}) {
            for (const std::string password : {"", "pw", "a longer pass phrase"}) {
                SCOPED_TRACE(std::string(f.name) + " length " + std::to_string(n) + " password '" + password + "'");
                const std::string text = TextOf(n, static_cast<uint32_t>(n));
                const std::string hex = f.encrypt(password, text);
                // Output is upper-case and two digits per text byte, so the ciphertext is as long
                // as the text.
                ASSERT_EQ(hex.size(), 2 * n);
                EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
                EXPECT_EQ(f.decrypt(password, hex), text);
                EXPECT_EQ(f.decrypt(password, Lower(hex)), text) << "lower-case digits";
                // Only texts of at least 4 bytes are checked against a wrong password.
                if (n >= 4) {
                    EXPECT_NE(f.decrypt(password + "x", hex), text) << "other password";
                }
            }
        }
    }
}

TEST(SealkitStrings, FlavoursAgreeAndMatchTheBufferChain) {
    const std::string text = TextOf(45, 3);
    // All three bindings must give the same hex for password "k" and a 45-byte text.
    const std::string hex = EncryptString("k", text.c_str());
    EXPECT_EQ(std::string(EncryptStringVB("k", text.c_str())), hex);
    EXPECT_EQ(TakeCounted(EncryptStringD(Counted("k").get(), Counted(text).get())), hex);

    // The text's bytes are EncryptChain from the IV, as one buffer call.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    // A freshly opened buffer cipher encrypting the text in one call must produce these bytes;
    // ToHex's output is upper-cased before comparing.
    OpenCrypt("k");
    EncryptBuffer(bytes.data(), bytes.data(), static_cast<int32_t>(bytes.size()));
    CloseCrypt();
    std::string upper;
    for (char c : ToHex(bytes))
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    EXPECT_EQ(upper, hex);
}

TEST(SealkitStrings, ReadingHexText) {
    const std::string text = "Hello";
    const std::string hex = EncryptString("pw", text.c_str());
    // Each case compares decrypting an irregular input with decrypting its regular form, in every
    // binding.
    struct Case {
        const char *name;
        std::string input;
        std::string sameAs;
    } cases[] = {
        {"odd last character ignored", hex + "7", hex},
        {"odd last character ignored (G)", hex + "G", hex},
        {"non-digits count as zero", "ZZ" + hex.substr(2), "00" + hex.substr(2)},
        {"mixed case", Lower(hex.substr(0, 4)) + hex.substr(4), hex},
        {"one character only", "F", ""},
    };
    for (const auto &c : cases) {
        for (const auto &f : kStringFlavours)
            EXPECT_EQ(f.decrypt("pw", c.input), f.decrypt("pw", c.sameAs)) << c.name << " " << f.name;
    }
    EXPECT_EQ(std::string(DecryptString("pw", hex.c_str())), text);
}

// The terminated results end at the first NUL; the VB length field and the
// counted result keep every decrypted byte.
TEST(SealkitStrings, DecryptedNulBytes) {
    // "ab\0cd" can only be passed whole through the counted binding; its 5 bytes give 10 hex
    // digits.
    const std::string text("ab\0cd", 5);
    const std::string hex = TakeCounted(EncryptStringD(Counted("pw").get(), Counted(text).get()));
    ASSERT_EQ(hex.size(), 10u);
    // The terminated result stops at the NUL; the VB result reads as "ab" too, but its length
    // field still says 5.
    EXPECT_EQ(std::string(DecryptString("pw", hex.c_str())), "ab");
    const char *vb = DecryptStringVB("pw", hex.c_str());
    EXPECT_EQ(std::string(vb), "ab");
    EXPECT_EQ(LengthField(vb), 5u);
    EXPECT_EQ(TakeCounted(DecryptStringD(Counted("pw").get(), Counted(hex).get())), text);
}

TEST(SealkitStrings, LengthPrefixedLayout) {
    const std::string text = TextOf(200, 1);
    // 200 text bytes give 400 digits, and the length field before the result counts those digits.
    const char *r = EncryptStringVB("pw", text.c_str());
    EXPECT_EQ(std::strlen(r), 400u);
    EXPECT_EQ(LengthField(r), 400u);
    const char *d = DecryptStringVB("pw", r);
    EXPECT_EQ(std::string(d), text);
    EXPECT_EQ(LengthField(d), 200u);
    // A text result is the start of the area; VB's starts 4 bytes later.
    const char *plain = EncryptString("pw", "x");
    // Both results point into one area, the VB one 4 bytes in, so a later string call rewrites
    // what an earlier result pointer shows.
    EXPECT_EQ(plain + 4, EncryptStringVB("pw", "x"));
    // A result fed straight back in (it lives in the area being written).
    EXPECT_EQ(std::string(DecryptString("pw", EncryptString("pw", text.c_str()))), text);
    // Null password and text give the empty string, not a null pointer.
    EXPECT_STREQ(EncryptString(nullptr, nullptr), "");
    EXPECT_STREQ(DecryptString(nullptr, nullptr), "");
}

// Results that would not fit are refused with the empty result; the ones
// that just fit are complete.
TEST(SealkitStrings, Limits) {
    for (const auto &f : kStringFlavours) {
        SCOPED_TRACE(f.name);
        // Exactly encryptLimit bytes must round-trip; one byte more gives the empty result.
        const std::string fits = TextOf(f.encryptLimit, 5);
        const std::string hex = f.encrypt("pw", fits);
        ASSERT_EQ(hex.size(), 2 * fits.size());
        EXPECT_EQ(f.decrypt("pw", hex), fits);
        EXPECT_EQ(f.encrypt("pw", TextOf(f.encryptLimit + 1, 5)), "");

        // Decrypting: the largest accepted text of hex digits, and one pair
        // more.
        const std::string big(2 * f.decryptLimit, '7');
        EXPECT_EQ(f.decrypt("pw", big).size() > 0, true);
        EXPECT_EQ(f.decrypt("pw", big + "77"), "");
        EXPECT_NE(f.decrypt("pw", big + "7"), "") << "an odd last digit does not count";
    }
    // 4094 text bytes is one past VB's encrypt limit; the refusal shows as a zero length field as
    // well as an empty string.
    const char *vb = EncryptStringVB("pw", TextOf(4094, 1).c_str());
    EXPECT_EQ(LengthField(vb), 0u);
    EXPECT_STREQ(vb, "");
}

// ---- buffers --------------------------------------------------------------

using BufferCall = unsigned char (*)(const void *, void *, int32_t);
// Every buffer call the tests make returns 1, even with no cipher open or bad arguments, so the
// tests judge results by the bytes written.
struct BufferFlavour {
    const char *name;
    unsigned char (*open)(const char *);
    BufferCall encrypt;
    BufferCall decrypt;
    unsigned char (*close)();
};

// Adapts OpenCryptD to the const char * signature the table needs; the Counted temporary lives for
// the call.
unsigned char OpenCryptDText(const char *p) { return OpenCryptD(Counted(p).get()); }

const BufferFlavour kBufferFlavours[] = {
    {"plain", OpenCrypt, EncryptBuffer, DecryptBuffer, CloseCrypt},
    {"VB", OpenCryptVB, EncryptBufferVB, DecryptBufferVB, CloseCryptVB},
    {"D", OpenCryptDText, EncryptBufferD, DecryptBufferD, CloseCryptD},
};

TEST(SealkitBuffers, PiecesDecryptInOneCall) {
    // 4196 = 4096 + 100 bytes, encrypted in two calls; the chain carries across calls, so one
    // 4196-byte decrypt reverses both.
    const auto plain = Pattern(4196, 2);
    std::vector<uint8_t> reference;
    for (const auto &f : kBufferFlavours) {
        SCOPED_TRACE(f.name);
        std::vector<uint8_t> enc(plain.size());
        EXPECT_EQ(f.open("buffer pw"), 1);
        EXPECT_EQ(f.encrypt(plain.data(), enc.data(), 4096), 1);
        EXPECT_EQ(f.encrypt(plain.data() + 4096, enc.data() + 4096, 100), 1);
        EXPECT_EQ(f.close(), 1);
        EXPECT_NE(enc, plain);
        // The first binding's output becomes the reference the other bindings must equal.
        if (reference.empty())
            reference = enc;
        EXPECT_EQ(enc, reference) << "all flavours give the same bytes";

        std::vector<uint8_t> dec(plain.size());
        f.open("buffer pw");
        f.decrypt(enc.data(), dec.data(), 4196);
        f.close();
        EXPECT_EQ(dec, plain);
    }
}

// A file or string call replaces the open cipher: the chain breaks.
TEST_F(SealkitFiles, FileCallBreaksTheBufferChain) {
    WriteAll(Path("plain"), Pattern(10));
    const auto plain = Pattern(4196, 2);
    std::vector<uint8_t> whole(plain.size()), broken(plain.size());
    OpenCrypt("pw");
    // whole is the single-call result from a fresh cipher.
    EncryptBuffer(plain.data(), whole.data(), 4196);
    CloseCrypt();

    OpenCrypt("pw");
    EncryptBuffer(plain.data(), broken.data(), 4096);
    // The file call with another password leaves no buffer cipher open, so the next EncryptBuffer
    // writes nothing and tail keeps its 0xAA fill.
    ASSERT_EQ(EncryptFile("other", Path("plain").c_str(), Path("enc").c_str()), 0);
    std::vector<uint8_t> tail(100, 0xAA);
    EncryptBuffer(plain.data() + 4096, tail.data(), 100);
    EXPECT_EQ(tail, std::vector<uint8_t>(100, 0xAA)) << "no cipher open after the file call";
    // Reopening restarts the chain, so the first 4096 bytes match the single call and the last 100
    // do not.
    OpenCrypt("pw");
    EncryptBuffer(plain.data() + 4096, broken.data() + 4096, 100);
    CloseCrypt();
    EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 4096, broken.begin()));
    EXPECT_FALSE(std::equal(whole.begin() + 4096, whole.end(), broken.begin() + 4096));
}

// Calls beyond 8,192 bytes go in pieces and give the bytes of one call.
TEST(SealkitBuffers, LargeCallsMatchOneChain) {
    // Counts straddle 8192 and reach several pieces, e.g. 65541 bytes.
    for (int32_t n : {8191, 8192, 8193, 8200, 20000, 65536 + 5}) {
        SCOPED_TRACE(n);
        const auto plain = Pattern(static_cast<size_t>(n), static_cast<uint32_t>(n));
        // copied has 64 extra 0xEE guard bytes to catch writes past n; inplace serves as both
        // input and output.
        std::vector<uint8_t> direct(plain.size()), copied(plain.size() + 64, 0xEE), inplace = plain;
        // Each OpenCrypt, even without a close, restarts the shared chain, so the three bindings
        // encrypt from the same start and must agree.
        OpenCrypt("big");
        EncryptBufferD(plain.data(), direct.data(), n);
        OpenCrypt("big");
        EncryptBuffer(plain.data(), copied.data(), n);
        OpenCrypt("big");
        EncryptBufferVB(inplace.data(), inplace.data(), n);
        CloseCrypt();
        EXPECT_TRUE(std::equal(direct.begin(), direct.end(), copied.begin()));
        EXPECT_EQ(std::vector<uint8_t>(copied.begin() + n, copied.end()), std::vector<uint8_t>(64, 0xEE))
            << "nothing written past the count";
        EXPECT_EQ(inplace, direct);

        std::vector<uint8_t> back(plain.size());
        OpenCrypt("big");
        DecryptBuffer(direct.data(), back.data(), n);
        CloseCrypt();
        EXPECT_EQ(back, plain);
    }
}

TEST(SealkitBuffers, NoOpenCipherAndBadArgumentsChangeNothing) {
    // Ensures no cipher is open; closing again still returns 1.
    CloseCrypt();
    EXPECT_EQ(CloseCrypt(), 1) << "a second close";
    EXPECT_EQ(CloseCryptD(), 1);
    const auto plain = Pattern(64);
    for (const auto &f : kBufferFlavours) {
        std::vector<uint8_t> out(64, 0x33);
        EXPECT_EQ(f.encrypt(plain.data(), out.data(), 64), 1) << f.name;
        EXPECT_EQ(f.decrypt(plain.data(), out.data(), 64), 1) << f.name;
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0x33)) << f.name << ": no cipher open";

        f.open("pw");
        // A negative or zero count, or a null input or output, must leave out unchanged and not
        // advance the chain.
        EXPECT_EQ(f.encrypt(plain.data(), out.data(), -5), 1);
        EXPECT_EQ(f.encrypt(plain.data(), out.data(), 0), 1);
        EXPECT_EQ(f.encrypt(nullptr, out.data(), 64), 1);
        EXPECT_EQ(f.encrypt(plain.data(), nullptr, 64), 1);
        EXPECT_EQ(out, std::vector<uint8_t>(64, 0x33)) << f.name << ": bad arguments";
        // The chain did not move: the next call gives the first bytes.
        f.encrypt(plain.data(), out.data(), 64);
        f.close();
        // A fresh cipher's first 64 bytes are the reference: equality shows the refused calls did
        // not move the chain.
        OpenCrypt("pw");
        std::vector<uint8_t> fresh(64);
        EncryptBufferD(plain.data(), fresh.data(), 64);
        CloseCrypt();
        EXPECT_EQ(out, fresh) << f.name;
    }
}

// ---- wipe -----------------------------------------------------------------

// A hard link keeps the overwritten inode visible after the wipe deletes
// the name: its size shows the blocks written, its bytes the last pass.
TEST_F(SealkitFiles, WipeOverwritesThenDeletes) {
    struct Case {
        size_t size;
        size_t written;
    } cases[] = {{0, 8192}, {1, 8192}, {4096, 12288}, {10000, 16384}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        WriteAll(Path("victim"), Pattern(c.size));
        fs::create_hard_link(Path("victim"), Path("witness"));
        ASSERT_EQ(sealkit::WipePath(Path("victim"), 0), SEALKIT_OK);
        EXPECT_FALSE(fs::exists(Path("victim")));
        // Every witness byte equals 0x5A, the fill the test expects from the last pass.
        EXPECT_EQ(ReadAll(Path("witness")), std::vector<uint8_t>(c.written, 0x5A));
        fs::remove(Path("witness"));
    }
}

TEST(SealkitWipe, BlockCountIsSixtyFourBit) {
    // The count is size / 4096 rounded down, plus 2; the 5 GiB and 2^40 sizes need more than 32
    // bits, so any narrowing would change these results.
    struct Case {
        uint64_t size;
        uint64_t blocks;
    } cases[] = {
        {0, 2},
        {4095, 2},
        {4096, 3},
        {10000, 4},
        {(5ull << 30) + 1, (5ull << 18) + 2},
        {UINT64_C(1) << 40, (UINT64_C(1) << 28) + 2},
    };
    for (const auto &c : cases)
        EXPECT_EQ(sealkit::WipeBlockCount(c.size), c.blocks) << c.size;
}

TEST_F(SealkitFiles, WipeFileFlavours) {
    // Both bindings must wipe and delete, for a 10000-byte and a 10-byte file.
    WriteAll(Path("w1"), Pattern(10000));
    WriteAll(Path("w2"), Pattern(10));
    EXPECT_EQ(WipeFile(Path("w1").c_str()), SEALKIT_OK);
    EXPECT_FALSE(fs::exists(Path("w1")));
    EXPECT_EQ(WipeFileD(Counted(Path("w2")).get()), SEALKIT_OK);
    EXPECT_FALSE(fs::exists(Path("w2")));
}

TEST_F(SealkitFiles, WipeRefusals) {
    fs::create_directory(Path("folder"));
    WriteAll(Path("busy"), Pattern(100));
    int holder = open(Path("busy").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    // With the flock held, wiping "busy" is refused as an open error, like a missing path, a
    // folder, null paths and a counted path with a NUL inside; afterwards "busy" must still hold
    // its 100 bytes.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(WipeFile(Path("busy").c_str()), SEALKIT_ERR_OPEN);
    EXPECT_EQ(WipeFileVB(Path("missing").c_str()), SEALKIT_ERR_OPEN);
    EXPECT_EQ(WipeFile(Path("folder").c_str()), SEALKIT_ERR_OPEN);
    EXPECT_EQ(WipeFile(nullptr), SEALKIT_ERR_OPEN);
    EXPECT_EQ(WipeFileD(nullptr), SEALKIT_ERR_OPEN);
    EXPECT_EQ(WipeFileD(Counted(Path("busy") + std::string(1, '\0')).get()), SEALKIT_ERR_OPEN);
    close(holder);
    EXPECT_EQ(ReadAll(Path("busy")), Pattern(100)) << "a locked file is not touched";
}

// ---- component-server entry points ----------------------------------------

TEST(SealkitEntryPoints, ServeNothing) {
    const uint8_t id[16] = {};
    // object starts pointing at itself so the test can see the call set it to null.
    void *object = &object;
    // The same fixed status comes back for an all-zero id and for null arguments.
    EXPECT_EQ(DllGetClassObject(id, id, &object), static_cast<int32_t>(0x80040111u));
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(DllGetClassObject(nullptr, nullptr, nullptr), static_cast<int32_t>(0x80040111u));
    // The other three entry points return 0, and releasing a null string must be accepted.
    EXPECT_EQ(DllCanUnloadNow(), 0);
    EXPECT_EQ(DllRegisterServer(), 0);
    EXPECT_EQ(DllUnregisterServer(), 0);
    SealReleaseString(nullptr);
}

} // namespace
