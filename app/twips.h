#pragma once

// Geometry is kept and stored in twips (1/1440 inch); widgets work in pixels.
// pixels = twips * logical DPI / 1440 (15 twips per pixel at 96 DPI).
double TwipsPerPixelX();
double TwipsPerPixelY();
int TwipsToPixelsX(double twips);
int TwipsToPixelsY(double twips);
double PixelsToTwipsX(int pixels);
double PixelsToTwipsY(int pixels);
