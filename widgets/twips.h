#pragma once

class QRect;

// A rectangle in twips: left, top, width, height.
struct TwipsRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
};

// Geometry is kept and stored in twips (1/1440 inch); widgets work in pixels.
// pixels = twips * logical DPI / 1440 (15 twips per pixel at 96 DPI).
double TwipsPerPixelX();
double TwipsPerPixelY();
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int pixels);
double PixelsToTwipsY(int pixels);

// A rectangle in pixels. Its edges are converted, so rectangles that touch in twips still touch.
QRect TwipsToPixels(const TwipsRect& rect);

// Enough of a window's title bar to grab it by: its height, and the width that must show.
constexpr double kTitleBarTwips = 450;
constexpr double kGrabWidthTwips = 1500;

// A pixel rectangle in twips.
TwipsRect PixelsToTwips(const QRect& rect);

// A stored twips value that comes back exactly while the window side it placed has not moved
// (`pixels == placedPixels`), instead of rounded to whole pixels; otherwise `pixels` in twips.
double KeptTwips(int pixels, int placedPixels, double placedTwips, double (*toTwips)(int));
