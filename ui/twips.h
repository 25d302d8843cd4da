#pragma once
// The window layouts are given in twips (1/1440 inch). At 96 dpi one pixel is 15 twips; Qt's
// device-independent pixels are 96-dpi pixels, so it scales them for high-dpi screens itself.

#include <QRect>
#include <QSize>

namespace ui {

inline constexpr int kTwipsPerScreenPixel = 15;

constexpr int twipsToPixels(int twips) {
    // Rounded, for twips >= 0.
    return (2 * twips + kTwipsPerScreenPixel) / (2 * kTwipsPerScreenPixel);
}

inline QSize twipsSize(int width, int height) {
    return {twipsToPixels(width), twipsToPixels(height)};
}

// Edges are rounded, not sizes, so controls that touch in twips touch in pixels too.
inline QRect twipsRect(int left, int top, int width, int height) {
    const int x = twipsToPixels(left);
    const int y = twipsToPixels(top);
    return {x, y, twipsToPixels(left + width) - x, twipsToPixels(top + height) - y};
}

} // namespace ui
