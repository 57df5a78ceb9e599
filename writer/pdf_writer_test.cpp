// Value serialization: the exact text of every kind of value, references
// through the object table, and the encryption seam of strings and stream
// data.
#include "writer_test_util.h"
#include "writer_internal.h"

#include <Array.h>
#include <Dict.h>
#include <Parser.h>
#include <nettle/arcfour.h>
#include <nettle/md5.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <random>

using namespace writertest;

namespace {

// Builds a string object from an explicit byte count, so embedded NUL bytes such as those in the
// "only NUL" and "Hello\0World" rows reach the writer.
Object Str(const std::string &bytes) { return Object(new GooString(bytes.data(), bytes.size())); }

Object Name(const char *name) { return Object(objName, name); }

// Builds an indirect reference. The writer prints it as "num gen R" unless its object table
// redirects num, as ReferencesFollowRedirectsOneStep shows.
Object Ref(int num, int gen) { return Object(::Ref{num, gen}); }

// Each element comes from a factory called at add time, so every value is built fresh and moved
// into the array. Two calls with the same list give two independent arrays.
Object MakeArray(std::vector<std::function<Object()>> items) {
    Array *a = new Array(nullptr);
    for (auto &make : items) {
        a->add(make());
    }
    return Object(a);
}

// Entries are added in list order, and a repeated key is added again rather than merged. This is
// what lets the repeated-key rows hand duplicates to the writer.
Object MakeDict(std::vector<std::pair<const char *, std::function<Object()>>> items) {
    Dict *d = new Dict(static_cast<XRef *>(nullptr));
    for (auto &[key, make] : items) {
        d->add(key, make());
    }
    return Object(d);
}

// One row of a table-driven case. label only names the row in failure messages, make builds a
// fresh value for each run, and expected is the exact serialized text.
struct ValueCase {
    const char *label;
    std::function<Object()> make;
    std::string expected;
};

class ValueTest : public ::testing::Test {
protected:
    RunSettings settings = DefaultSettings();
    // settings is declared before writer, so it is constructed first and the writer's pointer to
    // it is valid. Later changes to settings, such as recompressStreamsFlateLevel, reach the
    // writer through that pointer.
    PDFWriter writer{nullptr, &settings};
};

TEST_F(ValueTest, ScalarsNamesAndStrings) {
    // Reals drop a bare point (612.0 gives "612") and never use an exponent: 1.5e-10 gives
    // "0.00000000015" and 1e40 its full 41-digit integer value. NaN and infinity become "0".
    // Strings take the shorter of literal and hex form, and a tie goes to literal: "ab\x80" is 8
    // characters either way and stays literal, while "\x80" is "(\200)" at 6 against "<80>" at 4
    // and becomes hex. Names write bytes outside the plain set as #XX in upper case.
    const ValueCase cases[] = {
        {"true", [] { return Object(true); }, "true"},
        {"false", [] { return Object(false); }, "false"},
        {"zero", [] { return Object(0); }, "0"},
        {"negative int", [] { return Object(-17); }, "-17"},
        {"max int", [] { return Object(2147483647); }, "2147483647"},
        {"64-bit int", [] { return Object(5000000000LL); }, "5000000000"},
        {"half", [] { return Object(0.5); }, "0.5"},
        {"whole real", [] { return Object(612.0); }, "612"},
        {"two", [] { return Object(2.0); }, "2"},
        {"ten keeps its zero", [] { return Object(10.0); }, "10"},
        {"all digits kept", [] { return Object(1.23456); }, "1.23456"},
        {"page box of single precision", [] { return Object(595.200012207); }, "595.200012207"},
        {"tiny", [] { return Object(0.00004); }, "0.00004"},
        {"negative tiny", [] { return Object(-0.00001); }, "-0.00001"},
        {"negative", [] { return Object(-3.25); }, "-3.25"},
        // The reading core reads "0.3" as 3 x 0.1, which is this double.
        {"the reading core's 0.3", [] { return Object(0.1 + 0.2); }, "0.3"},
        {"exactly 0.3", [] { return Object(0.3); }, "0.3"},
        {"one unit above 0.5", [] { return Object(std::nextafter(0.5, 1.0)); }, "0.5000000000000001"},
        {"third", [] { return Object(1.0 / 3.0); }, "0.3333333333333333"},
        {"no exponent for small", [] { return Object(1.5e-10); }, "0.00000000015"},
        {"huge real beyond 40 chars", [] { return Object(1e40); }, "10000000000000000303786028427003666890752"},
        {"huge negative real", [] { return Object(-1e35); }, "-99999999999999996863366107917975552"},
        {"smallest subnormal", [] { return Object(std::numeric_limits<double>::denorm_min()); },
         "0." + std::string(323, '0') + "5"},
        {"not a number", [] { return Object(std::numeric_limits<double>::quiet_NaN()); }, "0"},
        {"infinity", [] { return Object(std::numeric_limits<double>::infinity()); }, "0"},
        {"name", [] { return Name("Type"); }, "/Type"},
        {"name with blank and hash", [] { return Name("A B#"); }, "/A#20B#23"},
        {"empty name", [] { return Name(""); }, "/"},
        {"name plain punctuation", [] { return Name("a,_.-+Z9"); }, "/a,_.-+Z9"},
        {"name delimiters and high bytes", [] { return Name("(x)/\xE9"); }, "/#28x#29#2F#E9"},
        {"null", [] { return Object(objNull); }, "null"},
        {"empty string", [] { return Str(""); }, "()"},
        {"only NUL", [] { return Str(std::string(1, '\0')); }, "<00>"},
        {"binary is hex", [] { return Str(std::string("a\0\xFF", 3)); }, "<6100ff>"},
        {"text with one NUL stays literal", [] { return Str(std::string("Hello\0World", 11)); }, "(Hello\\000World)"},
        {"paren backslash newline", [] { return Str("(\\\n"); }, "<285c0a>"},
        {"escaped text stays literal", [] { return Str("f(x) \\ 1\n"); }, "(f\\(x\\) \\\\ 1\\012)"},
        {"close paren", [] { return Str("a)b"); }, "(a\\)b)"},
        {"DEL and high byte", [] { return Str("a\x7F\x80\xFF"); }, "<617f80ff>"},
        {"equal length prefers literal", [] { return Str("ab\x80"); }, "(ab\\200)"},
        {"one byte more as literal is hex", [] { return Str("\x80"); }, "<80>"},
        {"tab", [] { return Str("\t"); }, "<09>"},
        {"tab in text", [] { return Str("a\tb"); }, "(a\\011b)"},
        {"command writes nothing", [] { return Object(objCmd, "BT"); }, ""},
        {"error writes nothing", [] { return Object(objError); }, ""},
    };
    // Every row runs on the same writer. The label tags failures, and OutputFailed must stay false
    // after each row.
    for (const auto &c : cases) {
        Object value = c.make();
        EXPECT_EQ(Serialize(writer, value), c.expected) << c.label;
        EXPECT_FALSE(writer.OutputFailed()) << c.label;
    }
    // The largest double is written with all its 309 integer digits, and
    // reads back as itself.
    Object largest(std::numeric_limits<double>::max());
    // The largest double has 309 integer digits, so 309 characters with no sign, point or exponent
    // is its full value. strtod must read that text back exactly.
    const std::string text = Serialize(writer, largest);
    EXPECT_EQ(text.size(), 309u);
    EXPECT_EQ(text.find_first_not_of("0123456789"), std::string::npos) << text;
    EXPECT_EQ(std::strtod(text.c_str(), nullptr), std::numeric_limits<double>::max());
}

// The number the reading core reads from text.
Object CoreNumber(const std::string &text) {
    // Parses the first object of text with a parser that has no cross-reference table. The result
    // is the number the reading core would see for the same bytes.
    auto *stream = new MemStream(text.data(), 0, static_cast<Goffset>(text.size()), Object(objNull));
    Parser parser(nullptr, stream, false);
    return parser.getObj();
}

// Reals read from an input come back as the text they were read from: the
// reading core reads the written text as the same double, and an exact
// reader reads the decimal the input held, even where the reading core's
// own reading of it was not exact ("596.276").
TEST_F(ValueTest, RealsReadFromAFileKeepTheirText) {
    EnsureGlobalParams();
    const struct {
        const char *input;
        const char *written;
    } cases[] = {
        {"596.276", "596.276"},
        {"841.89", "841.89"},
        {"595.200012207", "595.200012207"},
        {"0.00004", "0.00004"},
        {"-0.00001", "-0.00001"},
        {"1.23456", "1.23456"},
        {"72.0", "72"},
        {"0.1", "0.1"},
        {"3.14159265358979", "3.14159265358979"},
        {"-123456.789012", "-123456.789012"},
        {".5", "0.5"},
        {"0.333333333333333314829616256247", "0.3333333333333333"},
    };
    // Each row makes a round trip: input text to real, real to written text, written text back to
    // a number. That number must equal the first real exactly. For example, ".5" is written "0.5"
    // and "72.0" is written "72".
    for (const auto &c : cases) {
        Object value = CoreNumber(c.input);
        // The assert stops the row if the input parses as an integer, since getReal below needs a
        // real.
        ASSERT_TRUE(value.isReal()) << c.input;
        const std::string text = Serialize(writer, value);
        EXPECT_EQ(text, c.written) << c.input;
        Object back = CoreNumber(text);
        ASSERT_TRUE(back.isNum()) << text;
        EXPECT_EQ(back.getNum(), value.getReal()) << c.input << " written as " << text;
    }
}

// Whichever form a string takes, the reading core reads back its bytes;
// binary data never takes more than two characters a byte plus the
// delimiters.
TEST_F(ValueTest, StringsReadBackInTheShorterForm) {
    EnsureGlobalParams();
    // The fixed seed 7 makes the 300 rounds identical on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        // From plain text with an odd control byte to pure binary.
        const int binaryShare = round % 11;
        // Lengths run from 0 to 63, so empty and one-byte strings can occur.
        const size_t length = random() % 64;
        std::string bytes;
        for (size_t i = 0; i < length; ++i) {
            if (static_cast<int>(random() % 10) < binaryShare) {
                bytes += static_cast<char>(random() % 256);
            } else {
                // The literal holds eight characters plus its terminating NUL, and the index
                // reaches 8. So one pick in nine is a NUL byte: the odd control byte in otherwise
                // plain text.
                bytes += "ab (c)\\d"[random() % 9];
            }
        }
        Object value = Str(bytes);
        const std::string text = Serialize(writer, value);
        // The hex form is exactly 2n+2 characters for n bytes, so this bound holds whenever the
        // writer picks the shorter form.
        EXPECT_LE(text.size(), 2 * bytes.size() + 2) << round;
        auto *stream = new MemStream(text.data(), 0, static_cast<Goffset>(text.size()), Object(objNull));
        Parser parser(nullptr, stream, false);
        Object back = parser.getObj();
        // Either string form is accepted; only the decoded bytes must match the input.
        ASSERT_TRUE(back.isString() || back.isHexString()) << text;
        const GooString *got = back.isString() ? back.getString() : back.getHexString();
        EXPECT_EQ(got->toStr(), bytes) << text;
    }
}

TEST_F(ValueTest, ArraysAndDictionaries) {
    // A blank comes before numbers, keywords, references and strings, except right after an
    // opening delimiter. No blank comes before names, arrays or dictionaries, as in
    // "[/Indexed/DeviceRGB 255 5 0 R]" and "<</Res<</F/Helv>>/T (x)/N null>>".
    const ValueCase cases[] = {
        {"empty array", [] { return MakeArray({}); }, "[]"},
        {"integers",
         [] {
             return MakeArray({[] { return Object(1); }, [] { return Object(2); }, [] { return Object(3); }});
         },
         "[1 2 3]"},
        {"names",
         [] {
             return MakeArray({[] { return Name("A"); }, [] { return Name("B"); }, [] { return Name("C"); }});
         },
         "[/A/B/C]"},
        {"indexed colour space",
         [] {
             return MakeArray({[] { return Name("Indexed"); }, [] { return Name("DeviceRGB"); },
                               [] { return Object(255); }, [] { return Ref(5, 0); }});
         },
         "[/Indexed/DeviceRGB 255 5 0 R]"},
        {"nested arrays and dict",
         [] {
             return MakeArray({[] { return MakeArray({[] { return Object(1); }}); },
                               [] { return MakeArray({[] { return Object(2); }}); },
                               [] {
                                   return MakeDict({{"A", [] { return Object(true); }}});
                               },
                               [] { return Str("s"); }});
         },
         "[[1][2]<</A true>> (s)]"},
        {"empty dict", [] { return MakeDict({}); }, "<<>>"},
        {"page dict",
         [] {
             return MakeDict({{"Type", [] { return Name("Page"); }},
                              {"Parent", [] { return Ref(3, 0); }},
                              {"MediaBox", [] {
                                   return MakeArray({[] { return Object(0); }, [] { return Object(0); },
                                                     [] { return Object(612); }, [] { return Object(792.0); }});
                               }}});
         },
         "<</Type/Page/Parent 3 0 R/MediaBox[0 0 612 792]>>"},
        {"nested dict and string",
         [] {
             return MakeDict({{"Res",
                               [] {
                                   return MakeDict({{"F", [] { return Name("Helv"); }}});
                               }},
                              {"T", [] { return Str("x"); }},
                              {"N", [] { return Object(objNull); }}});
         },
         "<</Res<</F/Helv>>/T (x)/N null>>"},
        {"key needing escapes",
         [] {
             return MakeDict({{"A B", [] { return Object(1); }}});
         },
         "<</A#20B 1>>"},
        // Readers take the last of repeated keys; written once, the value
        // is the same for every reader.
        {"repeated key",
         [] {
             return MakeDict({{"Title", [] { return Str("first"); }},
                              {"Author", [] { return Str("a"); }},
                              {"Title", [] { return Str("last"); }}});
         },
         "<</Author (a)/Title (last)>>"},
        {"key repeated three times among many",
         [] {
             std::vector<std::pair<const char *, std::function<Object()>>> items;
             static const char *const keys[] = {"K0", "K1", "K2", "K3", "K4", "K5", "K6", "K7", "K8", "K9",
                                                "L0", "L1", "L2", "L3", "L4", "L5", "L6", "L7", "L8", "L9"};
             // "D" is added after i = 0, 7 and 14, with values 100, 107 and 114. Only 114
             // survives, written at the last occurrence's place between L4 and L5.
             for (int i = 0; i < 20; ++i) {
                 items.emplace_back(keys[i], [i] { return Object(i); });
                 if (i % 7 == 0) {
                     items.emplace_back("D", [i] { return Object(100 + i); });
                 }
             }
             return MakeDict(items);
         },
         "<</K0 0/K1 1/K2 2/K3 3/K4 4/K5 5/K6 6/K7 7/K8 8/K9 9/L0 10/L1 11/L2 12/L3 13/L4 14/D 114/L5 15/L6 16/L7 "
         "17/L8 18/L9 19>>"},
    };
    for (const auto &c : cases) {
        Object value = c.make();
        EXPECT_EQ(Serialize(writer, value), c.expected) << c.label;
    }
}

TEST_F(ValueTest, LevelZeroPutsEveryEntryOnItsOwnLine) {
    // Level 0 puts every dictionary entry on its own line and gives "<<" and ">>" lines of their
    // own, even for an empty dictionary.
    settings.recompressStreamsFlateLevel = 0;
    Object dict = MakeDict({{"Type", [] { return Name("Page"); }},
                            {"Count", [] { return Object(1); }},
                            {"Kids", [] { return MakeArray({[] { return Ref(4, 0); }}); }}});
    EXPECT_EQ(Serialize(writer, dict), "<<\n/Type/Page\n/Count 1\n/Kids[4 0 R]\n>>");
    Object empty = MakeDict({});
    EXPECT_EQ(Serialize(writer, empty), "<<\n>>");
    // Only exactly 0 changes the layout.
    settings.recompressStreamsFlateLevel = -1;
    EXPECT_EQ(Serialize(writer, dict), "<</Type/Page/Count 1/Kids[4 0 R]>>");
}

TEST_F(ValueTest, ReferencesFollowRedirectsOneStep) {
    // Entry 5 redirects to 9 gen 2. Entry 9 also redirects, to 11, with its gen left at the
    // default 0. Entry 6 is freed and carries a redirect number that must be ignored.
    writer.Table().Get(5).action = actionRedirect;
    writer.Table().Get(5).redirectNum = 9;
    writer.Table().Get(5).redirectGen = 2;
    writer.Table().Get(9).action = actionRedirect; // not followed further
    writer.Table().Get(9).redirectNum = 11;
    writer.Table().Get(6).action = actionFree;
    writer.Table().Get(6).redirectNum = 77; // ignored: not a redirect

    const struct {
        int num, gen;
        const char *expected;
    } cases[] = {{5, 0, "9 2 R"}, {9, 0, "11 0 R"}, {6, 0, "6 0 R"}, {7, 3, "7 3 R"}};
    // 5 becomes "9 2 R" and stops there, though 9 redirects on. 9 itself becomes "11 0 R". 6 stays
    // as given because only redirect entries are followed. 7 has no entry and keeps its own gen 3.
    for (const auto &c : cases) {
        Object ref = Ref(c.num, c.gen);
        EXPECT_EQ(Serialize(writer, ref), c.expected) << c.num;
    }
    // Looking references up creates no entries.
    EXPECT_EQ(writer.Table().Size(), 3u);
    EXPECT_EQ(writer.Table().Find(7), nullptr);
}

TEST_F(ValueTest, UnknownKindsWriteNothingAndReport) {
    // For objEOF and objNone the writer outputs nothing and prints one stderr line naming the
    // numeric type.
    for (ObjType type : {objEOF, objNone}) {
        Object value(type);
        testing::internal::CaptureStderr();
        const std::string text = Serialize(writer, value);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(text, "");
        EXPECT_EQ(err, "Unknown Object type (" + std::to_string(static_cast<int>(type)) + ") in WriteObject!\n");
    }
}

// Where a value must stand, a kind without a text of its own is written as
// null: leaving it out would end a dictionary after a key or drop an array
// element.
TEST_F(ValueTest, ValuesWithoutTextAreNullInsideContainers) {
    // objError and objCmd print nothing at top level in ScalarsNamesAndStrings, yet here each
    // stands as "null", as do objEOF and objNone.
    const ValueCase cases[] = {
        {"array",
         [] {
             return MakeArray({[] { return Object(1); }, [] { return Object(objEOF); }, [] { return Object(objNone); },
                               [] { return Object(objError); }, [] { return Object(objCmd, "R"); },
                               [] { return Object(2); }});
         },
         "[1 null null null null 2]"},
        {"dictionary",
         [] {
             return MakeDict({{"N", [] { return Object(objNone); }},
                              {"E", [] { return Object(objError); }},
                              {"F", [] { return Object(objEOF); }}});
         },
         "<</N null/E null/F null>>"},
    };
    for (const auto &c : cases) {
        Object value = c.make();
        // Output is captured only to keep the unknown-type messages quiet; their text is checked
        // in UnknownKindsWriteNothingAndReport.
        testing::internal::CaptureStderr();
        EXPECT_EQ(Serialize(writer, value), c.expected) << c.label;
        testing::internal::GetCapturedStderr();
    }
}

TEST_F(ValueTest, DeepNestingIsBounded) {
    Array *inner = new Array(nullptr);
    Object root(inner);
    // This builds 5001 nested arrays. Written in full, their brackets alone would take 10002
    // characters. So the length limit together with the required "null" means the writer must stop
    // well before the bottom and put null in place of the deeper part.
    for (int i = 0; i < 5000; ++i) {
        Array *next = new Array(nullptr);
        inner->add(Object(next));
        inner = next;
    }
    const std::string text = Serialize(writer, root);
    EXPECT_NE(text.find("null"), std::string::npos);
    EXPECT_LT(text.size(), 5000u);
}

// Get creates a default entry on first use (gen 0, actionCopy, no write callback) and returns that
// same entry afterwards. Find never creates an entry. Reset returns the slot to its defaults
// without adding a second entry.
TEST(ObjectTableTest, GetFindReset) {
    ObjectTable table;
    EXPECT_EQ(table.Find(3), nullptr);
    ObjectTableEntry &e = table.Get(3);
    EXPECT_EQ(e.gen, 0);
    EXPECT_EQ(e.action, actionCopy);
    EXPECT_EQ(e.writeCallback, nullptr);
    e.gen = 4;
    e.action = actionStored;
    e.object = Object(42);
    EXPECT_EQ(&table.Get(3), &e);
    ASSERT_NE(table.Find(3), nullptr);
    EXPECT_EQ(table.Find(3)->gen, 4);
    ObjectTableEntry &fresh = table.Reset(3);
    EXPECT_EQ(fresh.gen, 0);
    EXPECT_EQ(fresh.action, actionCopy);
    EXPECT_TRUE(fresh.object.isNone());
    EXPECT_EQ(table.Size(), 1u);
}

// The reference RC4 and key derivation, from Nettle, for the seam tests.
std::string ReferenceEncrypt(const unsigned char *fileKey, size_t keyBytes, int num, int gen,
                             const std::string &plain) {
    // Up to 16 key bytes plus 3 bytes of object number and 2 of generation fit the 21-byte buffer.
    unsigned char material[21];
    memcpy(material, fileKey, keyBytes);
    size_t n = keyBytes;
    // Number and generation go in low byte first, taking 3 and 2 bytes. 300000 fits in 3 bytes;
    // higher bits of larger numbers are masked away.
    material[n++] = num & 0xff;
    material[n++] = (num >> 8) & 0xff;
    material[n++] = (num >> 16) & 0xff;
    material[n++] = gen & 0xff;
    material[n++] = (gen >> 8) & 0xff;
    unsigned char digest[16];
    md5_ctx md5;
    md5_init(&md5);
    md5_update(&md5, n, material);
    md5_digest(&md5, 16, digest);
    arcfour_ctx rc4;
    // The RC4 key is the first min(n, 16) digest bytes. A 5-byte file key gives n = 10 and a
    // 10-byte key; a 16-byte file key gives n = 21 and the whole digest.
    arcfour_set_key(&rc4, std::min<size_t>(n, 16), digest);
    std::string out(plain.size(), '\0');
    arcfour_crypt(&rc4, plain.size(), reinterpret_cast<uint8_t *>(out.data()),
                  reinterpret_cast<const uint8_t *>(plain.data()));
    return out;
}

// Renders bytes as upper-case hex in angle brackets, the form encrypted strings must take. two
// holds two digits plus the NUL that snprintf writes.
std::string UpperHex(const std::string &bytes) {
    std::string out = "<";
    char two[3];
    for (unsigned char c : bytes) {
        snprintf(two, sizeof two, "%02X", c);
        out += two;
    }
    return out + ">";
}

TEST_F(ValueTest, EncryptedStringsAreUpperCaseHexUnderEveryKey) {
    // The three rows cover both key lengths and a change of generation alone (7 0 against 7 1),
    // which changes the derived key.
    const unsigned char key5[5] = {1, 2, 3, 4, 5};
    const unsigned char key16[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12, 13, 14, 15, 16};
    const struct {
        const unsigned char *key;
        size_t bytes;
        int num, gen;
    } keys[] = {{key5, 5, 7, 0}, {key5, 5, 7, 1}, {key16, 16, 300000, 2}};
    for (const auto &k : keys) {
        // The object number and generation passed to Serialize choose the per-object key derived
        // from the file key set here.
        writer.SetFileKey(k.key, k.bytes);
        writer.SetEncrypting(true);
        Object s = Str("Hello (world)");
        EXPECT_EQ(Serialize(writer, s, k.num, k.gen),
                  UpperHex(ReferenceEncrypt(k.key, k.bytes, k.num, k.gen, "Hello (world)")))
            << k.bytes << " " << k.gen;
    }
    // Two strings of one object restart the cipher: equal text, equal output.
    // Keys named U, ID or O outside the Encrypt dictionary and the trailer
    // are ordinary keys: readers decrypt their strings.
    writer.SetFileKey(key5, 5);
    Object dict = MakeDict({{"A", [] { return Str("x"); }},
                            {"B", [] { return Str("x"); }},
                            {"U", [] { return Str("u"); }},
                            {"ID", [] { return MakeArray({[] { return Str("i"); }}); }},
                            {"C", [] {
                                 return MakeDict({{"O", [] { return Str("o"); }}, {"P", [] { return Str("x"); }}});
                             }}});
    // Every "x" in object 4 must encrypt to the same bytes, because each string starts the cipher
    // afresh from the object key.
    const std::string x = UpperHex(ReferenceEncrypt(key5, 5, 4, 0, "x"));
    auto enc = [&](const char *text) { return UpperHex(ReferenceEncrypt(key5, 5, 4, 0, text)); };
    EXPECT_EQ(Serialize(writer, dict, 4, 0), "<</A " + x + "/B " + x + "/U " + enc("u") + "/ID[" + enc("i") +
                                                 "]/C<</O " + enc("o") + "/P " + x + ">>>>");
    // Serializing leaves encryption switched on.
    EXPECT_TRUE(writer.Encrypting());
}

TEST_F(ValueTest, StreamDataSinkEncryptsAcrossCalls) {
    const std::string data = "0123456789abcdefghij";
    // Not encrypting: bytes unchanged.
    {
        char *buffer = nullptr;
        size_t size = 0;
        // open_memstream grows buffer as the writer writes. buffer and size are final only after
        // fclose, and the buffer is the caller's to free.
        FILE *f = open_memstream(&buffer, &size);
        writer.AttachOutput(f);
        std::string copy = data;
        writer.BeginStreamData(3, 0);
        writer.StreamData(reinterpret_cast<unsigned char *>(copy.data()), copy.size());
        writer.EndStreamData();
        // DetachOutput runs before fclose, so the writer no longer holds the stream when it
        // closes.
        writer.DetachOutput();
        fclose(f);
        EXPECT_EQ(std::string(buffer, size), data);
        // Without encryption the caller's buffer is left as it was.
        EXPECT_EQ(copy, data);
        free(buffer);
    }
    // Encrypting: one cipher stream over all blocks; the caller's buffer
    // holds the ciphertext afterwards.
    const unsigned char key[5] = {0xA, 0xB, 0xC, 0xD, 0xE};
    writer.SetFileKey(key, 5);
    writer.SetEncrypting(true);
    char *buffer = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buffer, &size);
    writer.AttachOutput(f);
    std::string first = data.substr(0, 7);
    std::string second = data.substr(7);
    // Object 12 gen 3 keys the cipher once. The 7-byte and 13-byte blocks must give exactly the
    // RC4 output for all 20 bytes at once, so cipher state carries from one StreamData call to the
    // next.
    writer.BeginStreamData(12, 3);
    writer.StreamData(reinterpret_cast<unsigned char *>(first.data()), first.size());
    writer.StreamData(reinterpret_cast<unsigned char *>(second.data()), second.size());
    writer.EndStreamData();
    writer.DetachOutput();
    fclose(f);
    const std::string expected = ReferenceEncrypt(key, 5, 12, 3, data);
    EXPECT_EQ(std::string(buffer, size), expected);
    // The blocks are encrypted in place, so the caller's strings end up holding the same
    // ciphertext that was written.
    EXPECT_EQ(first + second, expected);
    free(buffer);
}

TEST_F(ValueTest, WritesWithoutOutputAreFailures) {
    // No output is attached in this fixture. The write fails, the failure shows in OutputFailed,
    // and Tell reports -1.
    EXPECT_FALSE(writer.WriteBytes("x", 1));
    EXPECT_TRUE(writer.OutputFailed());
    EXPECT_EQ(writer.Tell(), -1);
}

TEST_F(ValueTest, SetStreamLengthReplacesInPlaceOrAppends) {
    Object dict = MakeDict({{"Length", [] { return Object(5); }}, {"Filter", [] { return Name("X"); }}});
    // An existing Length is overwritten where it stands, before Filter. A dictionary without one
    // gets Length appended last. 6000000000 checks that the value is not cut to 32 bits.
    writer.SetStreamLength(dict.getDict(), 42);
    EXPECT_EQ(Serialize(writer, dict), "<</Length 42/Filter/X>>");
    Object none = MakeDict({{"Filter", [] { return Name("X"); }}});
    writer.SetStreamLength(none.getDict(), 7);
    EXPECT_EQ(Serialize(writer, none), "<</Filter/X/Length 7>>");
    writer.SetStreamLength(none.getDict(), 6000000000LL);
    EXPECT_EQ(Serialize(writer, none), "<</Filter/X/Length 6000000000>>");
}

} // namespace

namespace {

// Returns the keys in the dictionary's current order, by index.
std::vector<std::string> Keys(Dict *d) {
    std::vector<std::string> keys;
    for (int i = 0; i < d->getLength(); ++i) {
        keys.push_back(d->getKey(i));
    }
    return keys;
}

TEST(DictHelperTest, RemoveKeepsTheOrderOfTheOtherEntries) {
    // Keys are added from the highest K1nn down to K100, so insertion order is descending. Any
    // reordering by the reading core would show in Keys.
    for (int size : {3, 10, 40}) { // 40: large dictionaries are kept sorted by the reading core
        Dict *d = new Dict(static_cast<XRef *>(nullptr));
        Object holder(d);
        for (int i = size - 1; i >= 0; --i) {
            d->add(("K" + std::to_string(100 + i)).c_str(), Object(i));
        }
        // The lookup happens before the expected order is taken. So expected holds whatever order
        // the dictionary has after a lookup, and removal must keep exactly that order.
        d->hasKey("K100");
        std::vector<std::string> expected = Keys(d);
        // The second key is removed, so entries on both sides of it must keep their places.
        const std::string victim = expected[1];
        expected.erase(expected.begin() + 1);
        osselwriter::RemoveKeepingOrder(d, victim.c_str());
        EXPECT_EQ(Keys(d), expected) << size;
        // Removing a key that is not present changes nothing.
        osselwriter::RemoveKeepingOrder(d, "Absent");
        EXPECT_EQ(Keys(d), expected) << size;
        // Values stay with their keys.
        Object v = d->lookup(expected[0].c_str());
        ASSERT_TRUE(v.isInt());
        EXPECT_EQ(v.getInt(), atoi(expected[0].c_str() + 1) - 100);
    }
}

} // namespace
