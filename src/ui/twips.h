#pragma once
// Design units. Positions and sizes of the windows are kept in twips (1/1440 inch) and
// converted to device-independent pixels as twips * logicalDpi / 1440, so that the
// layout numbers do not depend on the display.

#include <QRect>

namespace tess {

struct TwipsRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TwipsRect&) const = default;
};

struct TwipsSize {
  int Width = 0, Height = 0;
  bool operator==(const TwipsSize&) const = default;
};

// Rounded to the nearest pixel: the twips of the designs fall on whole pixels at 96 dpi.
constexpr int TwipsToPixels(int twips, int dpi) {
  return static_cast<int>((static_cast<long long>(twips) * dpi + 720) / 1440);
}

// Rounded to the nearest twip; a display that reports no resolution counts as 96 dpi.
constexpr int PixelsToTwips(int pixels, int dpi) {
  if (dpi <= 0) return pixels * 15;
  return static_cast<int>((static_cast<long long>(pixels) * 1440 + dpi / 2) / dpi);
}

inline QRect TwipsToPixels(const TwipsRect& r, int dpiX, int dpiY) {
  return QRect(TwipsToPixels(r.Left, dpiX), TwipsToPixels(r.Top, dpiY),
               TwipsToPixels(r.Width, dpiX), TwipsToPixels(r.Height, dpiY));
}

}  // namespace tess
