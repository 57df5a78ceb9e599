// Output encryption checked with independent readers: qpdf (--show-encryption,
// --check, --decrypt, and its JSON form to compare every string and stream
// with the unencrypted output) and Poppler's pdfinfo and pdftoppm.
#include "writer_test_util.h"

#include "output_encryption.h"

#include <random>

using namespace osseltest;
using namespace writertest;

namespace {

const char kContent[] = "0.5 g 10 10 200 200 re f q 100 0 0 100 300 300 cm /Im1 Do Q";

std::string RandomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s) {
        c = static_cast<char>(gen() & 0xff);
    }
    return s;
}

// A document with strings in several places (under keys named U, O, ID and
// Encrypt too, and in a signature dictionary), an object of generation 3, a recompressed and a copied
// stream, an image drawn on the page and a stream of several output blocks.
PdfBuilder Fixture() {
    PdfBuilder b = PdfBuilder::SimplePage(kContent, "/XObject << /Im1 9 0 R >>");
    b.Object(1, "<< /Type /Catalog /Pages 2 0 R /Extra 6 0 R /Gen 7 3 R /Short 8 0 R /Big 10 0 R /Sig 11 0 R >>");
    b.Object(5, "<< /Title (Encrypted \\(title\\)) /Producer <00FF10> >>");
    b.Object(6, "<< /U (not the user value) /O (not the owner value) /ID [(a) <0001>] /Encrypt (e) "
                "/Nested << /U (deep) /Text (plain) >> >>");
    b.Stream(7, "/Note (generation three)", std::string(64, 'g'), 3);
    b.Stream(8, "", "0123456789abcdefghi"); // 19 bytes: copied as stored
    b.Stream(9, "/Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceGray /BitsPerComponent 8",
             "\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0\xD0\xE0\xF0\xFF");
    b.Stream(10, "", RandomBytes(300000, 3));
    // Readers take a signature's Contents as stored: it stays in clear,
    // its other strings do not.
    b.Object(11, "<< /Type /Sig /Filter /Adobe.PPKLite /ByteRange [0 10 20 30] /Contents <3082AA0001> "
                 "/Name (signer) >>");
    b.TrailerExtra("/Info 5 0 R");
    return b;
}

std::string Tool(const std::string &command, int *status = nullptr) {
    std::string out;
    const int rc = RunCommand(command + " 2>&1", &out);
    if (status) {
        *status = rc;
    }
    return out;
}

std::string SameContentScript() { return std::string(OSSEL_SOURCE_DIR) + "/tests/support/same_content.py"; }

// 0 when qpdf finds every object of plain in other, decrypted with password.
int SameContent(const std::string &plain, const std::string &other, const std::string &password, std::string *log) {
    return RunCommand("python3 " + ShellQuote(SameContentScript()) + " " + ShellQuote(plain) + " " + ShellQuote(other) +
                          " " + ShellQuote(password) + " 2>&1",
                      log);
}

// Page 1 at 30 dpi (the fixture has no text, so renders are repeatable).
std::string Render(const std::string &path, const std::string &userPassword) {
    const std::string prefix = TempPath(".render");
    const std::string pw = userPassword.empty() ? "" : "-upw " + ShellQuote(userPassword) + " ";
    if (RunCommand("pdftoppm -r 30 -f 1 -l 1 -singlefile " + pw + ShellQuote(path) + " " + ShellQuote(prefix) +
                   " >/dev/null 2>&1") != 0) {
        return {};
    }
    std::string image = ReadFile(prefix + ".ppm");
    unlink((prefix + ".ppm").c_str());
    return image;
}

struct EncryptionCase {
    int keyBits;
    const char *owner; // null: none
    const char *user;  // null: none
    uint32_t bits;
    const char *revision; // as qpdf shows it
    int p;
};

void PrintTo(const EncryptionCase &c, std::ostream *os) {
    *os << c.keyBits << " bits, owner " << (c.owner ? c.owner : "(none)") << ", user " << (c.user ? c.user : "(none)")
        << ", bits 0x" << std::hex << c.bits << std::dec;
}

// The hexadecimal value of a string entry of the Encrypt dictionary as qpdf
// shows it (qpdf never decrypts that dictionary); empty when absent.
std::string EncryptEntryHex(const std::string &path, int num, const char *password, const std::string &key) {
    std::string shown;
    RunCommand("qpdf --show-object=" + std::to_string(num) + " --password=" + ShellQuote(password) + " " +
                   ShellQuote(path) + " 2>&1",
               &shown);
    const size_t at = shown.find("/" + key + " <");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + key.size() + 3;
    return shown.substr(start, shown.find('>', start) - start);
}

class OutputEncryptionTest : public ::testing::TestWithParam<EncryptionCase> {};

TEST_P(OutputEncryptionTest, IndependentReadersOpenAndDecryptEverything) {
    const EncryptionCase &c = GetParam();
    const std::string user = c.user ? c.user : "";
    // Without an owner password the user password is also the owner's.
    const std::string owner = c.owner ? c.owner : user;

    WriterRun plain(Fixture());
    ASSERT_TRUE(plain.Write());
    WriterRun run(Fixture());
    const int32_t inputSize = run.doc->getXRef()->getNumObjects();
    ASSERT_TRUE(run.writer->SetupEncryption(c.bits, c.keyBits, c.owner, c.user));
    EXPECT_EQ(run.writer->EncryptObjectNum(), inputSize);
    ASSERT_TRUE(run.Write());

    int status = 0;
    std::string log =
        Tool("qpdf --show-encryption --password=" + ShellQuote(user) + " " + ShellQuote(run.outPath), &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find(std::string(c.revision) + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("P = " + std::to_string(c.p) + "\n"), std::string::npos) << log;
    if (c.keyBits == 256) {
        EXPECT_NE(log.find("stream encryption method: AESv3"), std::string::npos) << log;
        EXPECT_NE(log.find("string encryption method: AESv3"), std::string::npos) << log;
    }
    log = Tool("qpdf --show-encryption --password=" + ShellQuote(owner) + " " + ShellQuote(run.outPath));
    EXPECT_NE(log.find("Supplied password is owner password"), std::string::npos) << log;
    if (!user.empty()) {
        Tool("pdfinfo -upw wrong " + ShellQuote(run.outPath), &status);
        EXPECT_NE(status, 0) << "a wrong password opened the file";
        Tool("pdfinfo " + ShellQuote(run.outPath), &status);
        EXPECT_NE(status, 0) << "opened without the user password";
    }
    for (const std::string &pw : {user, owner}) {
        log = Tool("qpdf --check --password=" + ShellQuote(pw) + " " + ShellQuote(run.outPath), &status);
        EXPECT_EQ(status, 0) << pw << "\n" << log;
    }
    log = Tool("pdfinfo -upw " + ShellQuote(user) + " " + ShellQuote(run.outPath), &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_NE(log.find("Encrypted:"), std::string::npos) << log;
    EXPECT_EQ(log.find("yes", log.find("Encrypted:")), log.find_first_not_of(' ', log.find("Encrypted:") + 10)) << log;
    log = Tool("pdfinfo -opw " + ShellQuote(owner) + " " + ShellQuote(run.outPath), &status);
    EXPECT_EQ(status, 0) << log;

    // Every string and stream decrypts to the unencrypted output's, those
    // under keys named U, O, ID and Encrypt and those of generation 3 too.
    EXPECT_EQ(SameContent(plain.outPath, run.outPath, user, &log), 0) << log;
    const std::string decrypted = TempPath(".pdf");
    log = Tool("qpdf --decrypt --password=" + ShellQuote(owner) + " " + ShellQuote(run.outPath) + " " +
                   ShellQuote(decrypted),
               &status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_TRUE(QpdfCheck(decrypted, &log)) << log;
    EXPECT_NE(Tool("qpdf --show-encryption " + ShellQuote(decrypted)).find("File is not encrypted"), std::string::npos);
    unlink(decrypted.c_str());

    const std::string expected = Render(plain.outPath, "");
    ASSERT_FALSE(expected.empty());
    EXPECT_TRUE(Render(run.outPath, user) == expected) << "renders differently";

    // The trailer refers to the new Encrypt dictionary.
    const FileTail tail = ParseTail(run.output);
    ASSERT_TRUE(tail.ok);
    EXPECT_NE(tail.trailer.find("/Encrypt " + std::to_string(inputSize) + " 0 R"), std::string::npos) << tail.trailer;
    EXPECT_NE(tail.trailer.find("/ID["), std::string::npos) << tail.trailer;
}

INSTANTIATE_TEST_SUITE_P(KeyLengthsPasswordsPermissions, OutputEncryptionTest,
                         ::testing::Values(EncryptionCase{40, "o", "u", 0x3C, "R = 2", 252},
                                           EncryptionCase{40, nullptr, nullptr, 0, "R = 2", 192},
                                           EncryptionCase{128, "owner", "user", 0xF3C, "R = 3", -4},
                                           EncryptionCase{128, "o", nullptr, 0, "R = 3", -3904},
                                           EncryptionCase{256, "o", "u", 0xF3C, "R = 6", -4},
                                           EncryptionCase{256, nullptr, "u", 0, "R = 6", -3904},
                                           EncryptionCase{256, nullptr, nullptr, 0x3C, "R = 6", -3844}));

TEST(OutputEncryptionSetupTest, AnEncryptedInputKeepsItsOwnEncryptDictionaryAsStored) {
    // The input's Encrypt dictionary is an ordinary object of the output; its
    // strings must come out as the input stores them, whatever the output's
    // protection.
    const std::string plainInput = TempPath(".pdf");
    const std::string encryptedInput = TempPath(".pdf");
    ASSERT_TRUE(Fixture().WriteTo(plainInput));
    std::string log;
    ASSERT_EQ(RunCommand("qpdf --allow-weak-crypto --encrypt in-user in-owner 128 --use-aes=n -- " +
                             ShellQuote(plainInput) + " " + ShellQuote(encryptedInput) + " 2>&1",
                         &log),
              0)
        << log;
    const std::string input = ReadFile(encryptedInput);
    unlink(plainInput.c_str());
    unlink(encryptedInput.c_str());

    WriterRun plain(input, "in-owner");
    ASSERT_TRUE(plain.doc->isOk());
    // As the driver's planning does: the reading core then leaves the
    // input's Encrypt dictionary undecrypted.
    plain.doc->getXRef()->scanSpecialFlags();
    ASSERT_TRUE(plain.Write());
    for (int keyBits : {40, 256}) {
        WriterRun run(input, "in-owner");
        ASSERT_TRUE(run.writer->SetupEncryption(0x3C, keyBits, "o", "u"));
        ASSERT_TRUE(run.Write());
        EXPECT_EQ(SameContent(plain.outPath, run.outPath, "u", &log), 0) << keyBits << "\n" << log;
    }
}

TEST(OutputEncryptionSetupTest, EncryptDictionaryEntries) {
    struct Case {
        int keyBits;
        std::string head; // the entries before the first string, in order
        std::vector<std::pair<std::string, size_t>> strings;
    } cases[] = {
        {40, "<</Filter/Standard/V 1/R 2/P 252/Length 40/O ", {{"O", 32}, {"U", 32}}},
        {128, "<</Filter/Standard/V 2/R 3/P -4/Length 128/O ", {{"O", 32}, {"U", 32}}},
        {256,
         "<</Filter/Standard/V 5/R 6/P -4/Length 256/CF<</StdCF<</AuthEvent/DocOpen/CFM/AESV3/Length "
         "32>>>>/StmF/StdCF/StrF/StdCF/O ",
         {{"O", 48}, {"U", 48}, {"OE", 32}, {"UE", 32}, {"Perms", 16}}},
    };
    for (const Case &c : cases) {
        WriterRun run(PdfBuilder::SimplePage(kContent));
        const uint32_t all = c.keyBits == 40 ? 0x3C : 0xF3C;
        ASSERT_TRUE(run.writer->SetupEncryption(all, c.keyBits, "o", "u"));
        ASSERT_TRUE(run.Write());
        const int num = run.writer->EncryptObjectNum();
        const std::string text = ObjectText(run.output, num);
        EXPECT_EQ(text.rfind(std::to_string(num) + " 0 obj\n" + c.head, 0), 0u) << text;
        for (const auto &[key, bytes] : c.strings) {
            EXPECT_EQ(EncryptEntryHex(run.outPath, num, "u", key).size(), 2 * bytes) << c.keyBits << " " << key;
        }
    }
}

TEST(OutputEncryptionSetupTest, FileIdDependsOnTimeAndFileName) {
    using osselwriter::MakeFileIDAt;
    EXPECT_EQ(MakeFileIDAt("20261212101010", "a.pdf"), MakeFileIDAt("20261212101010", "a.pdf"));
    EXPECT_NE(MakeFileIDAt("20261212101010", "a.pdf"), MakeFileIDAt("20261212101011", "a.pdf"));
    EXPECT_NE(MakeFileIDAt("20261212101010", "a.pdf"), MakeFileIDAt("20261212101010", "b.pdf"));
    // The padded empty password is the padding string itself; longer
    // passwords are cut at 32 bytes.
    EXPECT_EQ(0, memcmp(osselwriter::PadPassword(nullptr).data(), osselwriter::kPasswordPadding, 32));
    const std::string long40(40, 'x');
    EXPECT_EQ(osselwriter::PadPassword(long40.c_str())[31], 'x');
    EXPECT_EQ(osselwriter::PadPassword("ab")[2], osselwriter::kPasswordPadding[0]);
}

TEST(OutputEncryptionSetupTest, AesRunsDrawFreshKeys) {
    // Two AES runs of the same input in the same second: random file keys
    // and salts make the values differ, and both files still open.
    std::string values[2];
    for (std::string &v : values) {
        WriterRun run(PdfBuilder::SimplePage(kContent));
        ASSERT_TRUE(run.writer->SetupEncryption(0xF3C, 256, "o", "u"));
        ASSERT_TRUE(run.Write());
        for (const char *key : {"O", "U", "OE", "UE"}) {
            v += EncryptEntryHex(run.outPath, run.writer->EncryptObjectNum(), "u", key);
        }
        std::string log;
        EXPECT_EQ(RunCommand("qpdf --check --password=u " + ShellQuote(run.outPath) + " 2>&1", &log), 0) << log;
    }
    ASSERT_EQ(values[0].size(), 2 * 160u);
    // No 16-byte stretch repeats from one run to the other.
    for (size_t k = 0; k + 32 <= values[0].size(); k += 32) {
        EXPECT_NE(values[0].substr(k, 32), values[1].substr(k, 32)) << k;
    }
}

// An image-path stand-in: writes object 9 itself with a Length placeholder,
// sends its data through the stream-data sink in uneven pieces and patches the
// Length with the delivered count plus what the writer added.
const char kNewImage[] = "\xFF\xEE\xDD\xCC\xBB\xAA\x99\x88\x77\x66\x55\x44\x33\x22\x11\x00";

int32_t WriteImageThroughSink(PDFWriter *writer, int32_t num, int32_t gen) {
    writer->Printf("%d %d obj%c", num, gen, '\n');
    writer->Printf("<</Type/XObject/Subtype/Image/Width 4/Height 4/ColorSpace/DeviceGray/BitsPerComponent 8/Length ");
    const int64_t placeholder = writer->Tell();
    writer->Printf("%6d>>%cstream%c", 0, '\n', '\n');
    std::string data(kNewImage, 16);
    writer->BeginStreamData(num, gen);
    writer->StreamData(reinterpret_cast<unsigned char *>(data.data()), 7);
    writer->StreamData(reinterpret_cast<unsigned char *>(data.data()) + 7, 9);
    const int64_t extra = writer->EndStreamData();
    writer->Printf("%cendstream%cendobj%c", '\n', '\n', '\n');
    const int64_t end = writer->Tell();
    writer->Seek(placeholder);
    writer->Printf("%6d", static_cast<int>(16 + extra));
    writer->Seek(end);
    return 16;
}

TEST(OutputEncryptionStreamSinkTest, LengthPatchAndGrowthCheckUseTheEncryptedBytes) {
    // The input image holds 16 bytes; the callback delivers 16 new ones.
    // RC4 keeps 16 (accepted even when growth is prevented); AES writes 48,
    // which is growth: the input image is kept unless growth is allowed.
    auto makeRun = [](int keyBits, bool preventGrowth, bool callback) {
        auto run = std::make_unique<WriterRun>(Fixture());
        run->settings.preventGrowth = preventGrowth;
        if (keyBits > 0) {
            EXPECT_TRUE(run->writer->SetupEncryption(0xF3C, keyBits, "o", "u"));
        }
        if (callback) {
            ObjectTableEntry &e = run->writer->Table().Get(9);
            e.action = actionCallback;
            e.writeCallback = &WriteImageThroughSink;
        }
        EXPECT_TRUE(run->Write());
        return run;
    };
    auto withNewImage = makeRun(0, true, true);
    auto withInputImage = makeRun(0, true, false);
    ASSERT_NE(withNewImage->output, withInputImage->output);
    struct Case {
        int keyBits;
        bool preventGrowth;
        bool newImageKept;
    } cases[] = {{40, true, true}, {128, true, true}, {256, true, false}, {256, false, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.keyBits) + (c.preventGrowth ? " growth prevented" : " growth allowed"));
        auto run = makeRun(c.keyBits, c.preventGrowth, true);
        std::string log;
        EXPECT_EQ(RunCommand("qpdf --check --password=u " + ShellQuote(run->outPath) + " 2>&1", &log), 0) << log;
        const std::string &reference = c.newImageKept ? withNewImage->outPath : withInputImage->outPath;
        EXPECT_EQ(SameContent(reference, run->outPath, "u", &log), 0) << log;
        EXPECT_TRUE(Render(run->outPath, "u") == Render(reference, ""));
        const std::string object = ObjectText(run->output, 9);
        // The patched placeholder (six characters) or the input's dictionary.
        const std::string length = c.keyBits == 256 ? "48" : "16";
        const std::string expected = c.newImageKept ? "/Length     " + length + ">>" : "/Length " + length;
        EXPECT_NE(object.find(expected), std::string::npos) << object.substr(0, 200);
    }
}

} // namespace
