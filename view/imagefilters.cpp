#include "imagefilters.h"

#include <algorithm>
#include <array>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif
// GCC and Clang build AVX2 passes beside the plain ones and choose at run
// time, so the program still runs on processors without it.
#if (defined(__GNUC__) || defined(__clang__)) && (defined(__x86_64__) || defined(__i386__))
#define KESTA_AVX2
#include <immintrin.h>
#endif

namespace imagefilters {

namespace {

bool vectorPassesAllowed = true;

#ifdef KESTA_AVX2
bool useAvx2()
{
    return vectorPassesAllowed && __builtin_cpu_supports("avx2");
}
#endif

inline quint32 pack(int r, int g, int b)
{
    return 0xff000000u | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b);
}

// The red-free grey of every green and blue pair, indexed by the low 16 bits
// of a pixel: one load per pixel instead of the products, sum and clamps.
const quint8 *redFreeGreys()
{
    static const std::array<quint8, 65536> table = [] {
        double fromGreen[256];
        double fromBlue[256];
        for (int c = 0; c < 256; ++c) {
            fromGreen[c] = 0.85 * c;
            fromBlue[c] = 0.21 * c;
        }
        std::array<quint8, 65536> t{};
        for (int g = 0; g < 256; ++g) {
            for (int b = 0; b < 256; ++b) {
                const double grey = fromGreen[g] + fromBlue[b];
                int v;
                if (grey > 255)
                    v = 255;
                else if (grey > 0)
                    v = int(grey);
                else
                    v = 0;
                t[size_t(g) << 8 | size_t(b)] = quint8(v);
            }
        }
        return t;
    }();
    return table.data();
}

inline quint32 redFreePixel(const quint8 *greys, quint32 p)
{
    return 0xff000000u | quint32(greys[p & 0xffffu]) * 0x010101u;
}

inline quint32 greenPixel(quint32 p)
{
    return 0xff000000u | (p & 0x0000ffffu);
}

#ifdef KESTA_AVX2
// The red-free grey of eight pixels in double precision, the same products
// and sum as the table, so the same truncated grey.
__attribute__((target("avx2"))) inline __m128i redFreeGreys4(__m128i g, __m128i b)
{
    const __m256d grey = _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(g), _mm256_set1_pd(0.85)),
                                       _mm256_mul_pd(_mm256_cvtepi32_pd(b), _mm256_set1_pd(0.21)));
    return _mm256_cvttpd_epi32(_mm256_min_pd(grey, _mm256_set1_pd(255.0)));
}

__attribute__((target("avx2"))) void redFreeRowAvx2(const quint32 *in, quint32 *out, int w, const quint8 *greys)
{
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x));
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), low);
        const __m256i b = _mm256_and_si256(p, low);
        const __m256i v = _mm256_setr_m128i(
            redFreeGreys4(_mm256_castsi256_si128(g), _mm256_castsi256_si128(b)),
            redFreeGreys4(_mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1)));
        const __m256i q = _mm256_or_si256(
            _mm256_or_si256(v, _mm256_slli_epi32(v, 8)), _mm256_or_si256(_mm256_slli_epi32(v, 16), alpha));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), q);
    }
    for (; x < w; ++x)
        out[x] = redFreePixel(greys, in[x]);
}

// Whether the vector red-free gives the table's grey for every green and
// blue pair; checked once.
bool redFreeVectorAgrees()
{
    static const bool agrees = [] {
        const quint8 *greys = redFreeGreys();
        std::vector<quint32> in(65536), vectorOut(65536);
        for (quint32 i = 0; i < 65536; ++i)
            in[i] = 0xff000000u | i;
        redFreeRowAvx2(in.data(), vectorOut.data(), 65536, greys);
        for (quint32 i = 0; i < 65536; ++i)
            if (vectorOut[i] != redFreePixel(greys, in[i]))
                return false;
        return true;
    }();
    return agrees;
}
#endif

// The green filter over one scan line, four pixels at a time; in and out may
// be the same.
void greenRow(const quint32 *in, quint32 *out, int w)
{
    int x = 0;
#ifdef __SSE2__
    const __m128i keep = _mm_set1_epi32(0x0000ffff);
    const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
    for (; x + 4 <= w; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_or_si128(_mm_and_si128(p, keep), alpha));
    }
#endif
    for (; x < w; ++x)
        out[x] = greenPixel(in[x]);
}

// The red-free filter over one scan line; in and out may be the same.
void redFreeRow(const quint32 *in, quint32 *out, int w)
{
    const quint8 *greys = redFreeGreys();
#ifdef KESTA_AVX2
    if (useAvx2() && redFreeVectorAgrees()) {
        redFreeRowAvx2(in, out, w, greys);
        return;
    }
#endif
    for (int x = 0; x < w; ++x)
        out[x] = redFreePixel(greys, in[x]);
}

// Runs a row pass over every scan line of src into dst, then the display
// filter over each written line while it is still in the cache.
template <typename Row>
void mapRows(const QImage &src, QImage &dst, Row row, Shown shown)
{
    forEachRow(src, dst, [&](const quint32 *in, quint32 *out, int w) {
        row(in, out, w);
        if (shown == Shown::RedFree)
            redFreeRow(out, out, w);
        else if (shown == Shown::Green)
            greenRow(out, out, w);
    });
}

// One table per channel with its results already shifted into place, so a
// pixel costs three loads and two ORs.
struct ChannelTables
{
    quint32 r[256], g[256], b[256];

    ChannelTables(const int *lr, const int *lg, const int *lb)
    {
        for (int c = 0; c < 256; ++c) {
            r[c] = quint32(lr[c]) << 16;
            g[c] = quint32(lg[c]) << 8;
            b[c] = quint32(lb[c]);
        }
    }
    void operator()(const quint32 *in, quint32 *out, int w) const
    {
        for (int x = 0; x < w; ++x) {
            const quint32 p = in[x];
            out[x] = 0xff000000u | r[(p >> 16) & 0xff] | g[(p >> 8) & 0xff] | b[p & 0xff];
        }
    }
};

// Applies one table per channel; every pass whose channel result depends on
// that channel alone and is not a plain offset goes through here.
void applyTables(const QImage &src, QImage &dst, const int *lr, const int *lg, const int *lb)
{
    mapRows(src, dst, ChannelTables(lr, lg, lb), Shown::Colour);
}

// Adds an offset to each channel, clamped to 0..255: for whole numbers the
// clamp is exactly what saturating byte arithmetic does, sixteen channels at
// a time.
struct ChannelOffsets
{
    int red, green, blue;

    void operator()(const quint32 *in, quint32 *out, int w) const
    {
        int x = 0;
#ifdef __SSE2__
        // Offsets beyond a byte saturate the same way as 255.
        auto part = [](int v, int sign) { return quint32(std::clamp(v * sign, 0, 255)); };
        const quint32 up = part(red, 1) << 16 | part(green, 1) << 8 | part(blue, 1);
        const quint32 down = part(red, -1) << 16 | part(green, -1) << 8 | part(blue, -1);
        const __m128i add = _mm_set1_epi32(int(up));
        const __m128i sub = _mm_set1_epi32(int(down));
        const __m128i alpha = _mm_set1_epi32(int(0xff000000u));
        for (; x + 4 <= w; x += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + x));
            const __m128i q = _mm_or_si128(_mm_subs_epu8(_mm_adds_epu8(p, add), sub), alpha);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), q);
        }
#endif
        for (; x < w; ++x) {
            const quint32 p = in[x];
            out[x] = pack(clampChannel(int((p >> 16) & 0xff) + red), clampChannel(int((p >> 8) & 0xff) + green),
                          clampChannel(int(p & 0xff) + blue));
        }
    }
};

// The brightness/contrast preview by tables. Per channel value one word
// holds both results: the high half the brightened value with contrast, the
// low half the plain brightened value and, in its alpha byte, a mark when the
// sum is 5 or less. OR-ing the three channels' words puts the pixel together
// and tells whether any channel is that dark (such pixels get no contrast).
struct PreviewTables
{
    static constexpr quint64 dark = quint64(1) << 24;
    double factor;
    quint64 r[256], g[256], b[256];

    PreviewTables(int brightness, int contrast) : factor(contrast == 0 ? 1.0 : contrastFactor(contrast))
    {
        for (int c = 0; c < 256; ++c) {
            const int s = c + brightness;
            const quint64 plain = quint64(clampChannel(s));
            const quint64 contrasted = quint64(clampChannel(factor * (std::min(s, 255) - 128) + 128));
            const quint64 mark = s > 5 ? 0 : dark;
            r[c] = (contrasted << 48) | (plain << 16) | mark;
            g[c] = (contrasted << 40) | (plain << 8) | mark;
            b[c] = (contrasted << 32) | plain | mark;
        }
    }
    void operator()(const quint32 *in, quint32 *out, int w) const
    {
        for (int x = 0; x < w; ++x) {
            const quint32 p = in[x];
            const quint64 v = r[(p >> 16) & 0xff] | g[(p >> 8) & 0xff] | b[p & 0xff];
            const quint32 chosen = (v & dark) ? quint32(v) : quint32(v >> 32);
            out[x] = 0xff000000u | chosen;
        }
    }
};

#ifdef KESTA_AVX2
// The same preview computed eight pixels at a time. The sum with brightness,
// the dark test and the clamps are exact integer steps; only the contrast
// product is single precision, which the caller checks against the tables.
__attribute__((target("avx2"))) inline __m256i previewChannel(__m256i c, __m256i shift, __m256 factor)
{
    // min(c + brightness, 255) - 128, stretched about the middle
    const __m256i m = _mm256_min_epi32(_mm256_add_epi32(c, shift), _mm256_set1_epi32(127));
    const __m256 v = _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(m), factor), _mm256_set1_ps(128.f));
    const __m256i t = _mm256_cvttps_epi32(v);
    return _mm256_min_epi32(_mm256_max_epi32(t, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

__attribute__((target("avx2"))) void previewRowAvx2(const quint32 *in, quint32 *out, int w, int brightness,
                                                    float factor, const PreviewTables &tail)
{
    const __m256i low = _mm256_set1_epi32(0xff);
    const __m256i shift = _mm256_set1_epi32(brightness - 128);
    const __m256 f = _mm256_set1_ps(factor);
    // A channel is dark when c + brightness is 5 or less, i.e. c < 6 - brightness.
    const __m256i darkBelow = _mm256_set1_epi32(6 - brightness);
    const int b = std::clamp(brightness, -255, 255);
    const __m256i up = _mm256_set1_epi8(char(std::max(b, 0)));
    const __m256i down = _mm256_set1_epi8(char(std::max(-b, 0)));
    const __m256i alpha = _mm256_set1_epi32(int(0xff000000u));
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + x));
        const __m256i cr = _mm256_and_si256(_mm256_srli_epi32(p, 16), low);
        const __m256i cg = _mm256_and_si256(_mm256_srli_epi32(p, 8), low);
        const __m256i cb = _mm256_and_si256(p, low);
        const __m256i darkest = _mm256_min_epi32(cr, _mm256_min_epi32(cg, cb));
        const __m256i dark = _mm256_cmpgt_epi32(darkBelow, darkest);
        const __m256i plain = _mm256_subs_epu8(_mm256_adds_epu8(p, up), down);
        const __m256i contrasted = _mm256_or_si256(
            _mm256_or_si256(_mm256_slli_epi32(previewChannel(cr, shift, f), 16),
                            _mm256_slli_epi32(previewChannel(cg, shift, f), 8)),
            previewChannel(cb, shift, f));
        const __m256i q = _mm256_or_si256(_mm256_blendv_epi8(contrasted, plain, dark), alpha);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + x), q);
    }
    tail(in + x, out + x, w - x);
}

struct PreviewVector
{
    int brightness;
    float factor;
    const PreviewTables &tables;

    void operator()(const quint32 *in, quint32 *out, int w) const
    {
        previewRowAvx2(in, out, w, brightness, factor, tables);
    }
    // The single-precision step against the tables for every channel value
    // in every channel (grey pixels 0..255); a channel's result depends only
    // on its value and on the exact dark test.
    bool agreesWith() const
    {
        quint32 in[256], vectorOut[256], tableOut[256];
        for (int c = 0; c < 256; ++c)
            in[c] = 0xff000000u | quint32(c) * 0x010101u;
        (*this)(in, vectorOut, 256);
        tables(in, tableOut, 256);
        return std::equal(vectorOut, vectorOut + 256, tableOut);
    }
};
#endif

bool isBlack(quint32 p)
{
    return (p & 0x00ffffffu) == 0;
}

} // namespace

void setVectorPasses(bool allowed)
{
    vectorPassesAllowed = allowed;
}

double contrastFactor(int k)
{
    return 259.0 * (k + 255.0) / (255.0 * (259.0 - k));
}

void prepareTarget(const QImage &src, QImage &dst)
{
    if (&src == &dst) {
        dst.bits(); // detach before reading and writing the same buffer
        return;
    }
    if (dst.size() != src.size() || dst.format() != src.format() || !dst.isDetached())
        dst = QImage(src.size(), src.format());
}

void redFree(const QImage &src, QImage &dst)
{
    mapRows(src, dst, redFreeRow, Shown::Colour);
}

void greenOnly(const QImage &src, QImage &dst)
{
    mapRows(src, dst, greenRow, Shown::Colour);
}

void brightnessContrastPreview(const QImage &src, QImage &dst, int brightness, int contrast, Shown shown)
{
    const PreviewTables tables(brightness, contrast);
#ifdef KESTA_AVX2
    // The vector pass works in single precision; it is used only when it
    // gives the same value as the tables for every channel value.
    if (useAvx2()) {
        const PreviewVector vector{brightness, float(tables.factor), tables};
        if (vector.agreesWith()) {
            mapRows(src, dst, vector, shown);
            return;
        }
    }
#endif
    mapRows(src, dst, tables, shown);
}

void dragAdjust(const QImage &src, QImage &dst, int b, int k)
{
    const double factor = ((k + 100) / 100.0) * ((k + 100) / 100.0);
    int t[256];
    for (int c = 0; c < 256; ++c) {
        double v = c + b;
        if (v > 5)
            v = ((v / 255.0 - 0.5) * factor + 0.5) * 255.0;
        t[c] = clampChannel(v);
    }
    applyTables(src, dst, t, t, t);
}

void colourBalance(const QImage &src, QImage &dst, int red, int green, int blue, Shown shown)
{
    mapRows(src, dst, ChannelOffsets{red, green, blue}, shown);
}

void bakeBrightness(QImage &img, int amount)
{
    mapRows(img, img, ChannelOffsets{amount, amount, amount}, Shown::Colour);
}

void bakeContrast(QImage &img, int amount)
{
    if (amount == 0)
        return;
    const double factor = contrastFactor(amount);
    int t[256];
    for (int c = 0; c < 256; ++c)
        t[c] = clampChannel(factor * (c - 128) + 128);
    applyTables(img, img, t, t, t);
}

void bakeChannel(QImage &img, Channel channel, int amount)
{
    mapRows(img, img,
            ChannelOffsets{channel == Red ? amount : 0, channel == Green ? amount : 0, channel == Blue ? amount : 0},
            Shown::Colour);
}

int fieldWidth(const QImage &img)
{
    if (img.isNull())
        return 0;
    const int w = img.width();
    const quint32 *row = reinterpret_cast<const quint32 *>(img.constScanLine(img.height() / 2));
    int k = 1;
    for (int x = 0; x <= w / 2 && x < w; ++x)
        if (isBlack(row[x]))
            k = x;
    return w - 2 * k;
}

int fieldHeight(const QImage &img)
{
    if (img.isNull())
        return 0;
    const int h = img.height();
    const int column = img.width() / 2;
    int k = 1;
    for (int y = 0; y <= h / 2 && y < h; ++y)
        if (isBlack(reinterpret_cast<const quint32 *>(img.constScanLine(y))[column]))
            k = y;
    return h - 2 * k;
}

} // namespace imagefilters
