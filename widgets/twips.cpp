/*
 * Converts between twips and pixels using the logical DPI of the primary screen on each axis.
 * Rectangles are converted through their edges, and KeptTwips lets a stored value come back
 * unchanged while its pixel position holds.
 */
#include "widgets/twips.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>

#include <cmath>

namespace {
constexpr double kTwipsPerInch = 1440.0;

// Falls back to 96 DPI when there is no screen, or when the screen reports no positive DPI.
double Dpi(bool horizontal) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 96.0;
    const double dpi = horizontal ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return dpi > 0 ? dpi : 96.0;
}
} // namespace

double TwipsPerPixelX() {
    return kTwipsPerInch / Dpi(true);
}
double TwipsPerPixelY() {
    return kTwipsPerInch / Dpi(false);
}
// Rounds to the nearest pixel, with halves rounded away from zero; at 15 twips per pixel, 340
// twips is 22.67, which becomes 23.
int TwipsToPixelsX(double twips) {
    return int(std::lround(twips / TwipsPerPixelX()));
}
int TwipsToPixelsY(double twips) {
    return int(std::lround(twips / TwipsPerPixelY()));
}
double PixelsToTwipsX(int pixels) {
    return pixels * TwipsPerPixelX();
}
double PixelsToTwipsY(int pixels) {
    return pixels * TwipsPerPixelY();
}

// Both edges are rounded and then subtracted. At 15 twips per pixel, left 7 and width 7 give left
// 0, right 1 and width 1, whereas rounding the width alone would give 0. A neighbour that starts
// at 14 twips begins at pixel 1.
QRect TwipsToPixels(const TwipsRect& rect) {
    const int left = TwipsToPixelsX(rect.left);
    const int top = TwipsToPixelsY(rect.top);
    return QRect(left, top, TwipsToPixelsX(rect.left + rect.width) - left,
                 TwipsToPixelsY(rect.top + rect.height) - top);
}

double KeptTwips(int pixels, int placedPixels, double placedTwips, double (*toTwips)(int)) {
    return pixels == placedPixels ? placedTwips : toTwips(pixels);
}

// No rounding happens in this direction, so results are whole multiples of the twips per pixel.
TwipsRect PixelsToTwips(const QRect& rect) {
    return {PixelsToTwipsX(rect.x()), PixelsToTwipsY(rect.y()), PixelsToTwipsX(rect.width()),
            PixelsToTwipsY(rect.height())};
}
