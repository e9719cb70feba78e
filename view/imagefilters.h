#pragma once

#include <QImage>

// Pixel passes of the image view. Images are 32-bit (alpha in the top byte,
// then red, green, blue); every written pixel has alpha 255. A channel value
// is computed in floating point, clamped to 0..255 and then cut to its
// integer part, never rounded. Each pass walks the scan lines once.
namespace imagefilters {

enum Channel { Red = 0, Green = 1, Blue = 2 };

// Above 255 gives 255, 0 or below gives 0, otherwise the integer part.
inline int clampChannel(double v)
{
    if (v > 255)
        return 255;
    if (v <= 0)
        return 0;
    return int(v);
}

// 259 (k + 255) / (255 (259 - k)); 1 for k = 0.
double contrastFactor(int k);

// Makes dst a private image of src's size and format; keeps its buffer when
// it already is one.
void prepareTarget(const QImage &src, QImage &dst);

// Makes dst ready for src (see prepareTarget), then calls
// row(in, out, width) with each scan line of src and the same line of dst.
template <typename Row>
void forEachRow(const QImage &src, QImage &dst, Row row)
{
    prepareTarget(src, dst);
    const int w = src.width();
    const int h = src.height();
    for (int y = 0; y < h; ++y)
        row(reinterpret_cast<const quint32 *>(src.constScanLine(y)), reinterpret_cast<quint32 *>(dst.scanLine(y)), w);
}

// Writes f(pixel) of every pixel of src into dst, scan line by scan line.
template <typename F>
void mapPixels(const QImage &src, QImage &dst, F f)
{
    forEachRow(src, dst, [&f](const quint32 *in, quint32 *out, int w) {
        for (int x = 0; x < w; ++x)
            out[x] = f(in[x]);
    });
}

// The display filter a preview ends with: the view's red-free or green
// button. The previews apply it to each pixel as they write it, which gives
// the same picture as running the filter over their result afterwards.
enum class Shown { Colour, RedFree, Green };

// Whether the AVX2 passes may be used where the processor has them (they
// are by default). They give the same pixels as the plain passes; the tests
// switch them off to check the plain ones as well.
void setVectorPasses(bool allowed);

// dst may be the same image as src for the in-place passes.
void redFree(const QImage &src, QImage &dst);
void greenOnly(const QImage &src, QImage &dst);
void brightnessContrastPreview(const QImage &src, QImage &dst, int brightness, int contrast,
                               Shown shown = Shown::Colour);
void colourBalance(const QImage &src, QImage &dst, int red, int green, int blue, Shown shown = Shown::Colour);

// The mouse-drag adjustment: brightness b added to every channel, then the
// channels above 5 stretched about the middle by ((k + 100) / 100)^2.
void dragAdjust(const QImage &src, QImage &dst, int b, int k);

void bakeBrightness(QImage &img, int amount);
void bakeContrast(QImage &img, int amount);
void bakeChannel(QImage &img, Channel channel, int amount);

// Diameter of the round fundus field: the image size less twice the last
// pure black pixel from the border to the middle (1 when there is none),
// along the middle row or the middle column.
int fieldWidth(const QImage &img);
int fieldHeight(const QImage &img);

} // namespace imagefilters
