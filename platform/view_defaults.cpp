/*
** What a view does when it has no canvas of its own: fixed text metrics
** (a character is 6/11 of the font's pixel height wide, a line 2 pixels
** taller than the characters, so the usual 8-point dialog font has the base
** units 6 x 13), a measuring target that draws nowhere, and paints that run
** at once on that target.
*/
#include "platform/core.h"
#include "platform/view_interface.h"

#include <cmath>
#include <cstdlib>

namespace {

class MeasureOnly : public DrawTarget {
  public:
    void MeasureText(const LOGFONTA &font, const std::string &text, int *width,
                     int *height) override {
        core::FixedTextMetrics(font, text, width, height);
    }
    void FillRect(const RECT &, COLORREF) override {}
    void TextOut(int, int, const std::string &, const LOGFONTA &, COLORREF, COLORREF, bool,
                 const RECT *) override {}
};

} // namespace

namespace core {

int FontPixelHeight(const LOGFONTA &font) {
    if (font.lfHeight < 0)
        return (int)-font.lfHeight;
    if (font.lfHeight > 0)
        return font.lfHeight > 2 ? (int)font.lfHeight - 2 : 1; /* a cell height */
    return 16;                                                 /* the system font's size */
}

void FixedTextMetrics(const LOGFONTA &font, const std::string &text, int *width, int *height) {
    int pixels = FontPixelHeight(font);
    int charWidth = (pixels * 6 + 5) / 11;
    if (charWidth < 1)
        charWidth = 1;
    *width = charWidth * (int)text.size();
    *height = pixels + 2;
}

int PointsToPixels(int points) {
    double scale = CurrentView()->FontScale();
    if (!(scale > 1.0))
        return (points * 96 + 36) / 72;
    return (int)std::lround(points * 96.0 / 72.0 * scale);
}

} // namespace core

void View::UpdateWindowNow(HWND window) {
    core::PaintWindow(window, MeasuringTarget());
}

DrawTarget *View::MeasuringTarget() {
    static MeasureOnly target;
    return &target;
}

void View::DialogBaseUnits(const char *face, int points, int *baseX, int *baseY) {
    (void)face;
    LOGFONTA font{};
    font.lfHeight = -core::PointsToPixels(points > 0 ? points : 8);
    int w = 0, h = 0;
    core::FixedTextMetrics(font, "x", &w, &h);
    *baseX = w;
    *baseY = h;
}
