// Writes the whole-pipeline target's seeds: small PDFs (a few KB each), one
// per feature the optimizer handles, so the fuzzer starts from every path
// at once instead of from large real files. Image data are coded by the
// same libraries the optimizer uses (zlib, libtiff's codecs, libjpeg,
// OpenJPEG). scripts/fuzz.sh makes the encrypted, object-stream and
// linearized variants from these with qpdf (fuzz/make_seeds.sh).
//   make_seeds OUTDIR FONTDIR [TRUETYPE OPENTYPE]
// FONTDIR holds the font programs "truetype" and "bare_cff"; TRUETYPE and
// OPENTYPE, when given, are system fonts whose first glyphs (cmap kept) are
// embedded as well.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dct_encoder.h"
#include "font_subset.h"
#include "jpx_encode.h"
#include "lossless_rewrite.h"
#include "test_jbig2.h"
#include "tiff_stream_encoder.h"

namespace {

using Bytes = std::string;

// A PDF of numbered objects with a classic cross-reference table. Objects
// are kept as text; Build() numbers the offsets.
class Pdf {
public:
    void Obj(int num, const std::string &body) { objs_[num] = body; }
    void Stream(int num, const std::string &dict, const Bytes &data) {
        objs_[num] = "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
    }
    std::string trailerExtra;

    // offsetShift moves every recorded offset (a broken table).
    Bytes Build(long offsetShift = 0) const {
        Bytes out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
        const int size = objs_.empty() ? 1 : objs_.rbegin()->first + 1;
        std::vector<long> offsets(size, -1);
        for (const auto &[num, body] : objs_) {
            offsets[num] = static_cast<long>(out.size());
            out += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
        }
        const size_t xref = out.size();
        out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
        char line[32];
        for (int i = 1; i < size; ++i) {
            if (offsets[i] < 0) {
                std::snprintf(line, sizeof line, "0000000000 00001 f \n");
            } else {
                std::snprintf(line, sizeof line, "%010ld 00000 n \n", offsets[i] + offsetShift);
            }
            out += line;
        }
        out += "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R " + trailerExtra + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        return out;
    }

private:
    std::map<int, std::string> objs_;
};

// Catalog 1, pages 2, page 3 with content 4 and the given resources.
Pdf OnePage(const std::string &content, const std::string &resources, const std::string &catalogExtra = "",
            const std::string &pageExtra = "") {
    Pdf p;
    p.Obj(1, "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + " >>");
    p.Obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    p.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << " + resources +
                 " >> " + pageExtra + " >>");
    p.Stream(4, "", content);
    return p;
}

const char kDraw[] = "q 150 0 0 120 20 40 cm /Im1 Do Q\n";

// Samples of a w x h image, n components of `bits` bits, rows packed to
// whole bytes: smooth ramps with some structure, so every codec has
// something to code and the lossy ones something to lose.
Bytes Samples(int w, int h, int n, int bits) {
    Bytes out;
    const int maxv = (1 << bits) - 1;
    for (int y = 0; y < h; ++y) {
        uint32_t acc = 0;
        int filled = 0;
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < n; ++c) {
                int v = ((x * 7 + y * 3 + c * 40) % 64) * maxv / 63;
                if (((x / 4) + (y / 4) + c) % 5 == 0) {
                    v = maxv - v;
                }
                if (bits == 16) {
                    out += static_cast<char>(v >> 8);
                    out += static_cast<char>(v & 0xFF);
                    continue;
                }
                acc = acc << bits | static_cast<uint32_t>(v);
                filled += bits;
                if (filled == 8) {
                    out += static_cast<char>(acc);
                    acc = 0;
                    filled = 0;
                }
            }
        }
        if (filled > 0) {
            out += static_cast<char>(acc << (8 - filled));
        }
    }
    return out;
}

int RowBytes(int w, int n, int bits) { return (w * n * bits + 7) / 8; }

// 8-bit samples made palette indices 0..15.
Bytes Indices(Bytes samples) {
    for (char &c : samples) {
        c = static_cast<char>(static_cast<unsigned char>(c) >> 4);
    }
    return samples;
}

Bytes Flate(const Bytes &data) {
    uLongf size = compressBound(data.size());
    Bytes out(size, '\0');
    compress2(reinterpret_cast<Bytef *>(out.data()), &size, reinterpret_cast<const Bytef *>(data.data()), data.size(),
              9);
    out.resize(size);
    return out;
}

// libtiff's codec (2 RunLength, 3 G3, 4 G4, 5 LZW) over the rows.
Bytes Tiff(int code, int w, int h, int n, int bits, const Bytes &samples) {
    Bytes out;
    TiffStreamEncoder enc;
    if (!enc.Open(code, w, h, bits, n,
                  [&](const unsigned char *b, size_t k) { out.append(reinterpret_cast<const char *>(b), k); })) {
        return "";
    }
    const size_t rb = RowBytes(w, n, bits);
    for (int y = 0; y < h; ++y) {
        if (!enc.WriteRow(reinterpret_cast<const unsigned char *>(samples.data()) + y * rb, rb, y)) {
            return "";
        }
    }
    return enc.Finish() ? out : "";
}

Bytes Dct(int w, int h, int n, int quality, const Bytes &samples) {
    Bytes out;
    DctEncoder enc;
    if (!enc.Open(w, h, n, n == 3,
                  [&](const unsigned char *b, size_t k) { out.append(reinterpret_cast<const char *>(b), k); })) {
        return "";
    }
    enc.SetQuality(quality);
    for (int y = 0; y < h; ++y) {
        if (!enc.WriteRow(reinterpret_cast<const unsigned char *>(samples.data()) + y * w * n)) {
            return "";
        }
    }
    return enc.Finish() ? out : "";
}

Bytes Jpx(int w, int h, int n, float quality, const Bytes &samples) {
    // The encoder takes 1 byte per pixel for gray, else 4.
    std::vector<unsigned char> pixels;
    for (int i = 0; i < w * h; ++i) {
        for (int c = 0; c < (n == 1 ? 1 : 4); ++c) {
            pixels.push_back(c < n ? static_cast<unsigned char>(samples[i * n + c]) : 0);
        }
    }
    std::vector<unsigned char> out;
    if (!JpxEncode(n, w, h, pixels.data(), quality, n == 1 ? "DeviceGray" : n == 3 ? "DeviceRGB" : "DeviceCMYK", out)) {
        return "";
    }
    return Bytes(out.begin(), out.end());
}

Bytes Hex(const Bytes &data) {
    static const char kDigits[] = "0123456789ABCDEF";
    Bytes out;
    for (size_t i = 0; i < data.size(); ++i) {
        out += kDigits[static_cast<unsigned char>(data[i]) >> 4];
        out += kDigits[static_cast<unsigned char>(data[i]) & 15];
        if (i % 32 == 31) {
            out += '\n';
        }
    }
    return out + ">";
}

// ASCII85 through Python's base64 module (the standard library's coder),
// without the leading "<~" a PDF stream does not carry. "" when Python is
// missing.
Bytes Ascii85(const Bytes &data, const std::string &dir) {
    const std::string in = dir + "/.a85-in", out = dir + "/.a85-out";
    std::ofstream(in, std::ios::binary) << data;
    const std::string cmd = "python3 -c 'import sys,base64;open(sys.argv[2],\"wb\").write(base64.a85encode("
                            "open(sys.argv[1],\"rb\").read(),adobe=True,wrapcol=72)[2:])' '" +
                            in + "' '" + out + "'";
    Bytes result;
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream f(out, std::ios::binary);
        result.assign(std::istreambuf_iterator<char>(f), {});
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
    return result;
}

// Horizontal differencing (TIFF predictor 2) of 8-bit rows.
Bytes TiffPredict(const Bytes &samples, int w, int n) {
    Bytes out = samples;
    const size_t rb = static_cast<size_t>(w) * n;
    for (size_t r = 0; r < samples.size() / rb; ++r) {
        for (size_t i = rb - 1; i >= static_cast<size_t>(n); --i) {
            out[r * rb + i] = static_cast<char>(samples[r * rb + i] - samples[r * rb + i - n]);
        }
    }
    return out;
}

Bytes PngPredict(const Bytes &samples, int w, int n, int bits) {
    std::vector<unsigned char> in(samples.begin(), samples.end());
    std::vector<unsigned char> out = PngPredictRows(in, RowBytes(w, n, bits), std::max(1, n * bits / 8));
    return Bytes(out.begin(), out.end());
}

std::string ImageDict(int w, int h, const std::string &cs, int bits, const std::string &extra) {
    return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           (cs.empty() ? "" : " /ColorSpace " + cs) + " /BitsPerComponent " + std::to_string(bits) + " " + extra;
}

// One page drawing image 5 (with its dictionary and data); more objects
// from `more` (numbers from 6).
Bytes ImagePage(const std::string &dict, const Bytes &data, const std::function<void(Pdf &)> &more = {}) {
    Pdf p = OnePage(kDraw, "/XObject << /Im1 5 0 R >>");
    p.Stream(5, dict, data);
    if (more) {
        more(p);
    }
    return p.Build();
}

Bytes ReadFile(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), {});
}

// The glyphs 0..99 of a font file with its cmap (the Latin letters of
// common fonts lie there): a few KB that still draw text. "" when the
// file is missing or refused.
Bytes SmallFont(const std::string &path, FontProgramKind kind) {
    FontSubsetRequest request;
    request.kind = kind;
    request.keepCmap = true;
    request.program = ReadFile(path);
    for (uint32_t g = 0; g < 100; ++g) {
        request.glyphs.insert(g);
    }
    if (request.program.empty()) {
        return "";
    }
    return SubsetFontProgram(request).value_or("");
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: make_seeds OUTDIR FONTDIR [TRUETYPE OPENTYPE]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::string fonts = argv[2];
    std::map<std::string, Bytes> seeds;
    const int W = 24, H = 16;

    // Every filter and depth.
    for (int bits : {1, 2, 4, 8, 16}) {
        seeds["flate_gray" + std::to_string(bits)] =
            ImagePage(ImageDict(W, H, "/DeviceGray", bits, "/Filter /FlateDecode"), Flate(Samples(W, H, 1, bits)));
    }
    seeds["flate_rgb8"] =
        ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode"), Flate(Samples(W, H, 3, 8)));
    seeds["flate_rgb16"] =
        ImagePage(ImageDict(W, H, "/DeviceRGB", 16, "/Filter /FlateDecode"), Flate(Samples(W, H, 3, 16)));
    seeds["flate_cmyk8"] =
        ImagePage(ImageDict(W, H, "/DeviceCMYK", 8, "/Filter /FlateDecode"), Flate(Samples(W, H, 4, 8)));
    seeds["flate_png_rgb8"] = ImagePage(
        ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 3 /Columns 24 >>"),
        Flate(PngPredict(Samples(W, H, 3, 8), W, 3, 8)));
    seeds["flate_png_gray4"] =
        ImagePage(ImageDict(W, H, "/DeviceGray", 4,
                            "/Filter /FlateDecode /DecodeParms << /Predictor 12 /BitsPerComponent 4 /Columns 24 >>"),
                  Flate(PngPredict(Samples(W, H, 1, 4), W, 1, 4)));
    seeds["flate_tiff_rgb8"] = ImagePage(
        ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode /DecodeParms << /Predictor 2 /Colors 3 /Columns 24 >>"),
        Flate(TiffPredict(Samples(W, H, 3, 8), W, 3)));
    seeds["raw_rgb8"] = ImagePage(ImageDict(W, H, "/DeviceRGB", 8, ""), Samples(W, H, 3, 8));
    seeds["lzw_rgb8"] =
        ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/Filter /LZWDecode"), Tiff(5, W, H, 3, 8, Samples(W, H, 3, 8)));
    seeds["runlength_gray8"] = ImagePage(ImageDict(W, H, "/DeviceGray", 8, "/Filter /RunLengthDecode"),
                                         Tiff(2, W, H, 1, 8, Samples(W, H, 1, 8)));
    seeds["ahx_flate_rgb8"] = ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/Filter [/ASCIIHexDecode /FlateDecode]"),
                                        Hex(Flate(Samples(W, H, 3, 8))));
    const Bytes a85 = Ascii85(Samples(W, H, 1, 8), dir);
    if (!a85.empty()) {
        seeds["a85_gray8"] = ImagePage(ImageDict(W, H, "/DeviceGray", 8, "/Filter /ASCII85Decode"), a85);
    }
    seeds["dct_gray"] =
        ImagePage(ImageDict(W, H, "/DeviceGray", 8, "/Filter /DCTDecode"), Dct(W, H, 1, 90, Samples(W, H, 1, 8)));
    seeds["dct_rgb"] =
        ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/Filter /DCTDecode"), Dct(W, H, 3, 75, Samples(W, H, 3, 8)));
    seeds["dct_cmyk_inverted"] =
        ImagePage(ImageDict(W, H, "/DeviceCMYK", 8, "/Filter /DCTDecode /Decode [1 0 1 0 1 0 1 0]"),
                  Dct(W, H, 4, 60, Samples(W, H, 4, 8)));
    seeds["jpx_rgb"] = ImagePage(ImageDict(W, H, "", 8, "/Filter /JPXDecode"), Jpx(W, H, 3, 1.0f, Samples(W, H, 3, 8)));
    seeds["jpx_gray_cs"] =
        ImagePage(ImageDict(W, H, "/DeviceGray", 8, "/Filter /JPXDecode"), Jpx(W, H, 1, 1.0f, Samples(W, H, 1, 8)));
    const Bytes bilevel = Samples(W, H, 1, 1);
    seeds["ccitt_g4"] = ImagePage(
        ImageDict(W, H, "/DeviceGray", 1, "/Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 24 /Rows 16 >>"),
        Tiff(4, W, H, 1, 1, bilevel));
    seeds["ccitt_g3_blackis1"] = ImagePage(
        ImageDict(
            W, H, "/DeviceGray", 1,
            "/Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 24 /Rows 16 /EndOfLine true /BlackIs1 true >>"),
        Tiff(3, W, H, 1, 1, bilevel));
    const Bytes jbig2 = jbig2test::PageInfo(W, H) + jbig2test::GenericRegion(W, H, true, Tiff(4, W, H, 1, 1, bilevel)) +
                        jbig2test::EndOfPage();
    seeds["jbig2_mmr"] = ImagePage(ImageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode"), jbig2);
    seeds["jbig2_globals"] =
        ImagePage(ImageDict(W, H, "/DeviceGray", 1, "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>"),
                  jbig2, [](Pdf &p) { p.Stream(6, "", ""); });

    // Colour spaces.
    const Bytes palette = Hex(Samples(16, 1, 3, 8));
    seeds["indexed_rgb8"] =
        ImagePage(ImageDict(W, H, "[/Indexed /DeviceRGB 15 <" + palette + "]", 8, "/Filter /FlateDecode"),
                  Flate(Indices(Samples(W, H, 1, 8))));
    seeds["indexed_4bit_stream"] =
        ImagePage(ImageDict(W, H, "[/Indexed /DeviceRGB 15 6 0 R]", 4, "/Filter /FlateDecode"),
                  Flate(Samples(W, H, 1, 4)), [](Pdf &p) { p.Stream(6, "", Samples(16, 1, 3, 8)); });
    seeds["indexed_1bit_cmyk"] =
        ImagePage(ImageDict(W, H, "[/Indexed /DeviceCMYK 1 <00000000FF00FF00>]", 1, ""), bilevel);
    seeds["iccbased_rgb"] =
        ImagePage(ImageDict(W, H, "[/ICCBased 6 0 R]", 8, "/Filter /FlateDecode"), Flate(Samples(W, H, 3, 8)),
                  [](Pdf &p) { p.Stream(6, "/N 3 /Alternate /DeviceRGB", Bytes(128, '\0') + "acspAPPL"); });
    seeds["separation"] = ImagePage(
        ImageDict(
            W, H,
            "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.5 0] /N 1 >>]", 8,
            "/Filter /FlateDecode"),
        Flate(Samples(W, H, 1, 8)));
    seeds["devicen"] =
        ImagePage(ImageDict(W, H, "[/DeviceN [/Cyan /Spot] /DeviceCMYK 6 0 R]", 8, "/Filter /FlateDecode"),
                  Flate(Samples(W, H, 2, 8)), [](Pdf &p) {
                      p.Stream(6, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1 0 1]", "{ 0 exch 0 exch }");
                  });
    seeds["lab_calrgb"] = ImagePage(
        ImageDict(W, H, "[/Lab << /WhitePoint [0.95 1 1.09] /Range [-100 100 -100 100] >>]", 8, "/Filter /FlateDecode"),
        Flate(Samples(W, H, 3, 8)), [](Pdf &p) {
            p.Stream(6,
                     "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 "
                     "/ColorSpace [/CalRGB << /WhitePoint [0.95 1 1.09] /Gamma [2.2 2.2 2.2] >>]",
                     Samples(8, 8, 3, 8));
            p.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                     "/XObject << /Im1 5 0 R /Im2 6 0 R >> >> >>");
            p.Stream(4, "", std::string(kDraw) + "q 20 0 0 20 0 0 cm /Im2 Do Q\n");
        });

    // Masks.
    seeds["stencil_flate"] = ImagePage(ImageDict(W, H, "", 1, "/ImageMask true /Filter /FlateDecode"), Flate(bilevel));
    seeds["stencil_ccitt_decode"] = ImagePage(
        ImageDict(W, H, "", 1,
                  "/ImageMask true /Decode [1 0] /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 24 >>"),
        Tiff(4, W, H, 1, 1, bilevel));
    seeds["colour_key"] = ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/Mask [0 40 0 40 0 40] /Filter /FlateDecode"),
                                    Flate(Samples(W, H, 3, 8)));
    seeds["explicit_mask"] = ImagePage(
        ImageDict(W, H, "/DeviceRGB", 8, "/Mask 6 0 R /Filter /DCTDecode"), Dct(W, H, 3, 80, Samples(W, H, 3, 8)),
        [&](Pdf &p) { p.Stream(6, ImageDict(W, H, "", 1, "/ImageMask true /Filter /FlateDecode"), Flate(bilevel)); });
    seeds["soft_mask"] = ImagePage(ImageDict(W, H, "/DeviceRGB", 8, "/SMask 6 0 R /Filter /FlateDecode"),
                                   Flate(Samples(W, H, 3, 8)), [&](Pdf &p) {
                                       p.Stream(6, ImageDict(12, 8, "/DeviceGray", 8, "/Filter /DCTDecode"),
                                                Dct(12, 8, 1, 80, Samples(12, 8, 1, 8)));
                                   });
    seeds["soft_mask_matte"] = ImagePage(
        ImageDict(W, H, "/DeviceRGB", 8, "/SMask 6 0 R /Filter /FlateDecode"), Flate(Samples(W, H, 3, 8)), [&](Pdf &p) {
            p.Stream(6, ImageDict(W, H, "/DeviceGray", 8, "/Matte [0.5 0.5 0.5] /Filter /FlateDecode"),
                     Flate(Samples(W, H, 1, 8)));
        });
    seeds["jpx_smaskindata"] =
        ImagePage(ImageDict(W, H, "", 8, "/SMaskInData 1 /Filter /JPXDecode"), Jpx(W, H, 3, 1.0f, Samples(W, H, 3, 8)));

    // Inline images, a duplicate image and duplicate non-image streams,
    // several pages with inherited resources, thumbnails, metadata.
    {
        Pdf p;
        p.Obj(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 12 0 R /Outlines 13 0 R /PageLabels << /Nums [0 << /S /r "
                 ">>] >> >>");
        p.Obj(2, "<< /Type /Pages /Kids [3 0 R 10 0 R] /Count 3 /MediaBox [0 0 200 200] "
                 "/Resources << /XObject << /Im1 5 0 R /Im2 6 0 R /Fm1 7 0 R /Fm2 8 0 R >> "
                 "/ColorSpace << /C1 [/ICCBased 9 0 R] /C2 [/ICCBased 11 0 R] >> >> >>");
        p.Obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R /Thumb 15 0 R >>");
        const std::string inlineImage =
            "q 40 0 0 30 10 10 cm BI /W 4 /H 4 /CS /RGB /BPC 8 /F /AHx ID\n" + Hex(Samples(4, 4, 3, 8)) + "\nEI Q\n";
        p.Stream(4, "/Filter /FlateDecode",
                 Flate(std::string(kDraw) + "q 30 0 0 30 150 150 cm /Im2 Do Q /Fm1 Do /Fm2 Do\n" + inlineImage));
        const Bytes rgb = Flate(Samples(W, H, 3, 8));
        p.Stream(5, ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode"), rgb);
        p.Stream(6, ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode"), rgb);
        const Bytes form = "0 0 1 rg 10 10 50 50 re f\n";
        p.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", form);
        p.Stream(8, "/Type /XObject /Subtype /Form /BBox [0 0 100 100]", form);
        const Bytes icc = Bytes(128, '\x01') + "acspAPPL" + Bytes(64, '\x02');
        p.Stream(9, "/N 3 /Alternate /DeviceRGB", icc);
        p.Obj(10, "<< /Type /Pages /Parent 2 0 R /Kids [14 0 R 16 0 R] /Count 2 /Rotate 90 >>");
        p.Stream(11, "/N 3 /Alternate /DeviceRGB", icc);
        p.Stream(12, "/Type /Metadata /Subtype /XML",
                 "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'/><?xpacket "
                 "end='w'?>");
        p.Obj(13, "<< /Type /Outlines /First 17 0 R /Last 17 0 R /Count 1 >>");
        p.Obj(14, "<< /Type /Page /Parent 10 0 R /Contents 4 0 R /CropBox [10 10 150 150] >>");
        p.Stream(15, ImageDict(8, 8, "/DeviceRGB", 8, ""), Samples(8, 8, 3, 8));
        p.Obj(16, "<< /Type /Page /Parent 10 0 R /Contents [4 0 R 18 0 R] /UserUnit 2 >>");
        p.Obj(17, "<< /Title (Page two) /Parent 13 0 R /Dest [14 0 R /XYZ 0 200 0] >>");
        p.Stream(18, "", "/C1 cs 0.5 0.2 0.1 sc 0 0 20 20 re f /C2 cs 1 0 0 sc 20 20 20 20 re f\n");
        p.trailerExtra = "/Info << /Title (Seeds) /Producer (make_seeds) >> /ID [<00112233445566778899AABBCCDDEEFF> "
                         "<00112233445566778899AABBCCDDEEFF>]";
        seeds["pages_duplicates_inline"] = p.Build();
    }

    // Optional content.
    seeds["optional_content"] = ImagePage(
        ImageDict(W, H, "/DeviceRGB", 8, "/OC 6 0 R /Filter /FlateDecode"), Flate(Samples(W, H, 3, 8)), [](Pdf &p) {
            p.Obj(1, "<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R 7 0 R] /D << /Order [6 0 R 7 0 R] "
                     "/OFF [7 0 R] /AS [<< /Event /Print /Category [/Print] /OCGs [6 0 R 7 0 R] >>] >> >> >>");
            p.Obj(6, "<< /Type /OCG /Name (Pictures) /Usage << /Print << /PrintState /ON >> >> >>");
            p.Obj(7, "<< /Type /OCG /Name (Notes) >>");
            p.Obj(8, "<< /Type /OCMD /OCGs [6 0 R 7 0 R] /P /AnyOn >>");
            p.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                     "/XObject << /Im1 5 0 R >> /Properties << /OC1 7 0 R /MC2 8 0 R >> >> >>");
            p.Stream(4, "",
                     std::string(kDraw) +
                         "/OC /OC1 BDC 0 0 1 rg 0 0 50 50 re f EMC /OC /MC2 BDC 1 0 0 rg 50 50 20 20 re f EMC\n");
        });

    // Forms and annotations: nested form XObjects drawing an image, an
    // interactive form with an appearance stream, link and text notes.
    seeds["forms_annotations"] =
        ImagePage(ImageDict(W, H, "/DeviceGray", 8, "/Filter /FlateDecode"), Flate(Samples(W, H, 1, 8)), [](Pdf &p) {
            p.Obj(1, "<< /Type /Catalog /Pages 2 0 R /AcroForm << /Fields [8 0 R] /DA (/Helv 0 Tf 0 g) "
                     "/DR << /Font << /Helv 11 0 R >> >> /NeedAppearances false >> >>");
            p.Obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << "
                     "/XObject << /Fm1 6 0 R >> >> /Annots [8 0 R 9 0 R 10 0 R] >>");
            p.Stream(4, "", "/Fm1 Do\n");
            p.Stream(6,
                     "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Matrix [1 0 0 1 0 0] "
                     "/Resources << /XObject << /Fm2 7 0 R >> >> /Group << /S /Transparency /CS /DeviceRGB >>",
                     "/Fm2 Do\n");
            p.Stream(7, "/Type /XObject /Subtype /Form /BBox [0 0 200 200] /Resources << /XObject << /Im1 5 0 R >> >>",
                     kDraw);
            p.Obj(8, "<< /Type /Annot /Subtype /Widget /FT /Tx /T (name) /V (value) /Rect [10 10 110 30] /P 3 0 R "
                     "/DA (/Helv 10 Tf 0 g) /AP << /N 12 0 R >> /F 4 >>");
            p.Obj(9, "<< /Type /Annot /Subtype /Link /Rect [10 40 60 60] /Border [0 0 0] /A << /S /URI /URI "
                     "(http://example.org/) >> >>");
            p.Obj(10, "<< /Type /Annot /Subtype /Text /Rect [150 150 170 170] /Contents (A note) /Open false >>");
            p.Obj(11, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
            p.Stream(12, "/Type /XObject /Subtype /Form /BBox [0 0 100 20] /Resources << /Font << /Helv 11 0 R >> >>",
                     "/Tx BMC BT /Helv 10 Tf 2 5 Td (value) Tj ET EMC\n");
        });

    // Fonts: Type 3, embedded TrueType (simple and as a CID font), bare
    // CFF, and a standard font that is not embedded.
    const Bytes truetype = ReadFile(fonts + "/truetype");
    const Bytes cff = ReadFile(fonts + "/bare_cff");
    {
        Pdf p = OnePage("BT /F1 12 Tf 10 150 Td (ABC) Tj /F2 12 Tf 0 -20 Td (abc) Tj /F3 12 Tf 0 -20 Td <00030004> Tj "
                        "/F4 12 Tf 0 -20 Td (AB) Tj /F5 12 Tf 0 -20 Td (Hello) Tj ET\n",
                        "/Font << /F1 5 0 R /F2 8 0 R /F3 10 0 R /F4 14 0 R /F5 17 0 R >>");
        p.Obj(5, "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] /FontMatrix [0.1 0 0 0.1 0 0] "
                 "/CharProcs << /a 6 0 R /b 7 0 R >> /Encoding << /Type /Encoding /Differences [65 /a /b /a] >> "
                 "/FirstChar 65 /LastChar 67 /Widths [10 10 10] /Resources << >> >>");
        p.Stream(6, "", "10 0 0 0 10 10 d1 0 0 10 10 re f\n");
        p.Stream(7, "", "10 0 d0 0 0 m 10 10 l S\n");
        p.Obj(8, "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Seed /FirstChar 97 /LastChar 99 "
                 "/Widths [500 500 500] /FontDescriptor 9 0 R /Encoding /WinAnsiEncoding >>");
        p.Obj(9, "<< /Type /FontDescriptor /FontName /ABCDEF+Seed /Flags 32 /FontBBox [0 0 1000 1000] /ItalicAngle 0 "
                 "/Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 12 0 R >>");
        p.Obj(10, "<< /Type /Font /Subtype /Type0 /BaseFont /Seed /Encoding /Identity-H /DescendantFonts [11 0 R] "
                  "/ToUnicode 13 0 R >>");
        p.Obj(11, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Seed /CIDSystemInfo << /Registry (Adobe) "
                  "/Ordering (Identity) /Supplement 0 >> /FontDescriptor 9 0 R /CIDToGIDMap /Identity /DW 500 "
                  "/W [3 [600 700]] >>");
        p.Stream(12, "/Length1 " + std::to_string(truetype.size()) + " /Filter /FlateDecode", Flate(truetype));
        p.Stream(13, "",
                 "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Seed def "
                 "1 begincodespacerange <0000> <FFFF> endcodespacerange 1 beginbfrange <0003> <0004> <0041> "
                 "endbfrange endcmap CMapName currentdict /CMap defineresource pop end end\n");
        p.Obj(14, "<< /Type /Font /Subtype /Type1 /BaseFont /GHIJKL+SeedCff /FirstChar 65 /LastChar 66 "
                  "/Widths [500 500] /FontDescriptor 15 0 R >>");
        p.Obj(15, "<< /Type /FontDescriptor /FontName /GHIJKL+SeedCff /Flags 4 /FontBBox [0 0 1000 1000] "
                  "/ItalicAngle 0 /Ascent 800 /Descent -200 /CapHeight 700 /StemV 80 /FontFile3 16 0 R >>");
        p.Stream(16, "/Subtype /Type1C", cff);
        p.Obj(17, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
        seeds["fonts"] = p.Build();
    }

    // System fonts cut down: TrueType as a simple font, OpenType (CFF
    // outlines) in /FontFile3.
    if (argc == 5) {
        const Bytes ttf = SmallFont(argv[3], FontProgramKind::kTrueType);
        const Bytes otf = SmallFont(argv[4], FontProgramKind::kOpenType);
        if (!ttf.empty() && !otf.empty()) {
            Pdf p = OnePage("BT /F1 14 Tf 10 150 Td (Quick brown fox) Tj /F2 14 Tf 0 -30 Td (Jumps over) Tj ET\n",
                            "/Font << /F1 5 0 R /F2 8 0 R >>");
            const std::string descriptor = " /Flags 32 /FontBBox [0 -200 1000 900] /ItalicAngle 0 /Ascent 900 /Descent "
                                           "-200 /CapHeight 700 /StemV 80 ";
            p.Obj(5, "<< /Type /Font /Subtype /TrueType /BaseFont /AAAAAA+Sans /Encoding /WinAnsiEncoding "
                     "/FontDescriptor 6 0 R >>");
            p.Obj(6, "<< /Type /FontDescriptor /FontName /AAAAAA+Sans" + descriptor + "/FontFile2 7 0 R >>");
            p.Stream(7, "/Length1 " + std::to_string(ttf.size()) + " /Filter /FlateDecode", Flate(ttf));
            p.Obj(8, "<< /Type /Font /Subtype /Type1 /BaseFont /BBBBBB+Nimbus /Encoding /WinAnsiEncoding "
                     "/FontDescriptor 9 0 R >>");
            p.Obj(9, "<< /Type /FontDescriptor /FontName /BBBBBB+Nimbus" + descriptor + "/FontFile3 10 0 R >>");
            p.Stream(10, "/Subtype /OpenType /Filter /FlateDecode", Flate(otf));
            seeds["fonts_system"] = p.Build();
        }
    }

    // Incremental update: a second section replaces the page's content,
    // adds an image and frees an object, with /Prev to the first table.
    {
        Pdf base = OnePage("0 1 0 rg 10 10 100 100 re f\n", "");
        base.Obj(5, "<< /Unused true >>");
        const Bytes first = base.Build();
        const size_t prev = first.rfind("\nxref\n") + 1;
        Bytes out = first;
        const size_t o4 = out.size();
        const Bytes content = "q 100 0 0 100 50 50 cm /Im1 Do Q\n";
        out += "4 0 obj\n<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
               "\nendstream\nendobj\n";
        const size_t o3 = out.size();
        out += "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R /Resources << /XObject "
               "<< /Im1 6 0 R >> >> >>\nendobj\n";
        const size_t o6 = out.size();
        const Bytes img = Flate(Samples(W, H, 3, 8));
        out += "6 0 obj\n<< " + ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode") + " /Length " +
               std::to_string(img.size()) + " >>\nstream\n" + img + "\nendstream\nendobj\n";
        const size_t xref = out.size();
        char line[64];
        out += "xref\n0 1\n0000000005 65535 f \n3 4\n";
        std::snprintf(line, sizeof line, "%010zu 00000 n \n%010zu 00000 n \n", o3, o4);
        out += line;
        out += "0000000000 00001 f \n";
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o6);
        out += line;
        out += "trailer\n<< /Size 7 /Root 1 0 R /Prev " + std::to_string(prev) + " >>\nstartxref\n" +
               std::to_string(xref) + "\n%%EOF\n";
        seeds["incremental_update"] = out;
    }

    // Broken cross-reference data: shifted offsets, a table that is not
    // there, a truncated file.
    {
        const Pdf p = OnePage(kDraw, "/XObject << /Im1 5 0 R >>");
        Pdf q = p;
        q.Stream(5, ImageDict(W, H, "/DeviceRGB", 8, "/Filter /FlateDecode"), Flate(Samples(W, H, 3, 8)));
        seeds["broken_xref_offsets"] = q.Build(7);
        Bytes noTable = q.Build();
        noTable.resize(noTable.rfind("xref"));
        seeds["broken_xref_missing"] = noTable + "trailer\n<< /Root 1 0 R >>\nstartxref\n999999\n%%EOF\n";
        const Bytes whole = q.Build();
        seeds["broken_truncated"] = whole.substr(0, whole.find("endstream", whole.find("/Image")));
    }

    int written = 0;
    for (const auto &[name, data] : seeds) {
        std::ofstream f(dir + "/" + name + ".pdf", std::ios::binary);
        f << data;
        if (!f) {
            std::fprintf(stderr, "make_seeds: cannot write %s/%s.pdf\n", dir.c_str(), name.c_str());
            return 1;
        }
        ++written;
    }
    std::printf("%d seeds\n", written);
    return 0;
}
