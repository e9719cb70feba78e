#include "imagefilters.h"

#include <algorithm>

namespace imagefilters {

namespace {

inline quint32 pack(int r, int g, int b)
{
    return 0xff000000u | (quint32(r) << 16) | (quint32(g) << 8) | quint32(b);
}

// Applies one table per channel; every pass whose channel result depends on
// that channel alone goes through here.
void applyTables(const QImage &src, QImage &dst, const int *lr, const int *lg, const int *lb)
{
    mapPixels(src, dst, [=](quint32 p) { return pack(lr[(p >> 16) & 0xff], lg[(p >> 8) & 0xff], lb[p & 0xff]); });
}

void identity(int *t)
{
    for (int c = 0; c < 256; ++c)
        t[c] = c;
}

bool isBlack(quint32 p)
{
    return (p & 0x00ffffffu) == 0;
}

} // namespace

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
    double fromGreen[256];
    double fromBlue[256];
    for (int c = 0; c < 256; ++c) {
        fromGreen[c] = 0.85 * c;
        fromBlue[c] = 0.21 * c;
    }
    mapPixels(src, dst, [&](quint32 p) {
        const double grey = fromGreen[(p >> 8) & 0xff] + fromBlue[p & 0xff];
        int v;
        if (grey > 255)
            v = 255;
        else if (grey > 0)
            v = int(grey);
        else
            v = 0;
        return pack(v, v, v);
    });
}

void greenOnly(const QImage &src, QImage &dst)
{
    mapPixels(src, dst, [](quint32 p) { return 0xff000000u | (p & 0x0000ffffu); });
}

void brightnessContrastPreview(const QImage &src, QImage &dst, int brightness, int contrast)
{
    const double factor = contrast == 0 ? 1.0 : contrastFactor(contrast);
    // Per channel value: the brightened sum, plain and with contrast, and
    // whether the sum is above 5 (only pixels with all three above 5 get contrast).
    int plain[256];
    int contrasted[256];
    bool bright[256];
    for (int c = 0; c < 256; ++c) {
        const int s = c + brightness;
        plain[c] = clampChannel(s);
        contrasted[c] = clampChannel(factor * (std::min(s, 255) - 128) + 128);
        bright[c] = s > 5;
    }
    mapPixels(src, dst, [&](quint32 p) {
        const int r = (p >> 16) & 0xff;
        const int g = (p >> 8) & 0xff;
        const int b = p & 0xff;
        if (bright[r] && bright[g] && bright[b])
            return pack(contrasted[r], contrasted[g], contrasted[b]);
        return pack(plain[r], plain[g], plain[b]);
    });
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

void colourBalance(const QImage &src, QImage &dst, int red, int green, int blue)
{
    int lr[256], lg[256], lb[256];
    for (int c = 0; c < 256; ++c) {
        lr[c] = clampChannel(c + red);
        lg[c] = clampChannel(c + green);
        lb[c] = clampChannel(c + blue);
    }
    applyTables(src, dst, lr, lg, lb);
}

void bakeBrightness(QImage &img, int amount)
{
    int t[256];
    for (int c = 0; c < 256; ++c)
        t[c] = clampChannel(c + amount);
    applyTables(img, img, t, t, t);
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
    int t[3][256];
    for (int i = 0; i < 3; ++i)
        identity(t[i]);
    for (int c = 0; c < 256; ++c)
        t[channel][c] = clampChannel(c + amount);
    applyTables(img, img, t[0], t[1], t[2]);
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
