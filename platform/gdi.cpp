/*
** GDI objects and device contexts: fonts made from a LOGFONT, solid brushes,
** the stock objects, the fixed system colours, and text laid out by DrawTextA
** with the DT_* flags on whatever target the view paints on. Every object a
** program creates is counted until it is deleted, so that a test can prove
** that painting leaks nothing.
*/
#include "platform/core.h"
#include "platform/core_internal.h"
#include "platform/view_interface.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Hands out numeric handles for fonts, brushes and device contexts and looks them up again in
// maps. PaintWindow records the view's target and sends WM_PAINT; BeginPaint finds that target and
// wraps it in a context, and FillRect and DrawTextA resolve the context's colours and font before
// passing plain rectangles and lines of text to the target. EndPaint ends the context, after which
// its handle finds nothing. Objects and contexts are shared state of the whole program, and an
// object has to be deselected from the living contexts before DeleteObject accepts it.
enum class GdiKind { Font, Brush };

// Font counts for the kind Font and Colour for the kind Brush; the other member is merely zeroed.
// Check Kind before reading either.
struct GdiObject {
    GdiKind Kind;
    LOGFONTA Font;
    COLORREF Colour;
    bool Stock;
};

struct DeviceContext {
    HWND Window = nullptr;
    DrawTarget *Target = nullptr;
    LOGFONTA DefaultFont{};
    HGDIOBJ Font = nullptr; /* null: the context's default font */
    HGDIOBJ Brush = nullptr;
    COLORREF TextColour = RGB(0, 0, 0);
    COLORREF BackColour = RGB(255, 255, 255);
};

/* Object and context handles live in ranges of their own, far from the
** window handles, the small brush numbers (COLOR_x + 1) and each other. */
constexpr uintptr_t ObjectBase = (uintptr_t)0x40000000;
// Handles step by 16 from each base, so created objects have room for over eight million handles
// before they would reach the stock range.
constexpr uintptr_t StockBase = (uintptr_t)0x48000000;
constexpr uintptr_t ContextBase = (uintptr_t)0x50000000;

// This map holds created objects and no stock ones, so its size is the live count. Map nodes do
// not move, so a pointer to an entry stays good until that entry is erased.
std::map<uintptr_t, GdiObject> Objects;
// The counter only grows: a deleted object's handle is not given out again, and a stale one finds
// nothing instead of a newer object.
uintptr_t NextObject = ObjectBase + 0x10;
std::map<uintptr_t, DeviceContext> Contexts;
uintptr_t NextContext = ContextBase + 0x10;

/* The handle that SelectObject gives back for a context's own default font:
** selecting it again restores that font. */
const HGDIOBJ ContextDefaultFont = reinterpret_cast<HGDIOBJ>(StockBase + 0x800);

// The index is the COLOR_x value itself, so the order of the entries must not change.
const COLORREF SystemColours[] = {
    RGB(192, 192, 192), /* COLOR_SCROLLBAR */
    RGB(0, 128, 128),   /* COLOR_BACKGROUND */
    RGB(0, 0, 128),     /* COLOR_ACTIVECAPTION */
    RGB(128, 128, 128), /* COLOR_INACTIVECAPTION */
    RGB(192, 192, 192), /* COLOR_MENU */
    RGB(255, 255, 255), /* COLOR_WINDOW */
    RGB(0, 0, 0),       /* COLOR_WINDOWFRAME */
    RGB(0, 0, 0),       /* COLOR_MENUTEXT */
    RGB(0, 0, 0),       /* COLOR_WINDOWTEXT */
    RGB(255, 255, 255), /* COLOR_CAPTIONTEXT */
    RGB(192, 192, 192), /* COLOR_ACTIVEBORDER */
    RGB(192, 192, 192), /* COLOR_INACTIVEBORDER */
    RGB(128, 128, 128), /* COLOR_APPWORKSPACE */
    RGB(0, 0, 128),     /* COLOR_HIGHLIGHT */
    RGB(255, 255, 255), /* COLOR_HIGHLIGHTTEXT */
    RGB(192, 192, 192), /* COLOR_BTNFACE */
    RGB(128, 128, 128), /* COLOR_BTNSHADOW */
    RGB(128, 128, 128), /* COLOR_GRAYTEXT */
    RGB(0, 0, 0),       /* COLOR_BTNTEXT */
    RGB(192, 192, 192), /* COLOR_INACTIVECAPTIONTEXT */
    RGB(255, 255, 255), /* COLOR_BTNHIGHLIGHT */
};
constexpr int SystemColourCount = (int)(sizeof SystemColours / sizeof SystemColours[0]);

// The structure starts zeroed and at most LF_FACESIZE - 1 characters are copied, so the face name
// always ends in a null character.
LOGFONTA MakeFont(const char *face, LONG height, LONG weight) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWeight = weight;
    strncpy(f.lfFaceName, face, LF_FACESIZE - 1);
    return f;
}

/* The stock objects, made on first use. */
GdiObject *StockObject(uintptr_t value) {
    static std::map<uintptr_t, GdiObject> stock;
    if (stock.empty()) {
        auto brush = [](COLORREF c) { return GdiObject{GdiKind::Brush, LOGFONTA{}, c, true}; };
        // The key is the base plus 16 times the stock number, the same sum as in GetStockObject:
        // DEFAULT_GUI_FONT, 17, lands at offset 0x110, well below the 0x800 of the default font's
        // handle.
        stock[StockBase + 16 * WHITE_BRUSH] = brush(RGB(255, 255, 255));
        stock[StockBase + 16 * LTGRAY_BRUSH] = brush(RGB(192, 192, 192));
        stock[StockBase + 16 * GRAY_BRUSH] = brush(RGB(128, 128, 128));
        stock[StockBase + 16 * BLACK_BRUSH] = brush(RGB(0, 0, 0));
        stock[StockBase + 16 * SYSTEM_FONT] =
            GdiObject{GdiKind::Font, MakeFont("System", -16, FW_BOLD), 0, true};
        stock[StockBase + 16 * DEFAULT_GUI_FONT] =
            GdiObject{GdiKind::Font, MakeFont("MS Sans Serif", -11, FW_NORMAL), 0, true};
    }
    auto it = stock.find(value);
    return it == stock.end() ? nullptr : &it->second;
}

// Looks among the created objects first, then the stock ones; the ranges do not overlap, so a
// handle matches at most one. Null for anything else, including a null handle and the small system
// colour numbers.
GdiObject *FindObject(HGDIOBJ handle) {
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    auto it = Objects.find(value);
    if (it != Objects.end())
        return &it->second;
    return StockObject(value);
}

DeviceContext *FindContext(HDC dc) {
    auto it = Contexts.find(reinterpret_cast<uintptr_t>(dc));
    return it == Contexts.end() ? nullptr : &it->second;
}

HGDIOBJ NewObject(const GdiObject &object) {
    uintptr_t value = NextObject;
    NextObject += 16;
    Objects.emplace(value, object);
    return reinterpret_cast<HGDIOBJ>(value);
}

HDC NewContext(HWND window, DrawTarget *target) {
    DeviceContext dc;
    dc.Window = window;
    // Without a paint under way there is no surface, so the view's measuring target stands in and
    // DrawTextA can still work out sizes.
    dc.Target = target ? target : CurrentView()->MeasuringTarget();
    // Inside a dialog this is the dialog's own font, otherwise the bold system font.
    dc.DefaultFont = core::detail::DialogFontFor(window);
    /* Black on white in the classic colours; the palette's text and field
    ** colours under a desktop theme, so that unset colours stay readable. */
    dc.TextColour = GetSysColor(COLOR_WINDOWTEXT);
    dc.BackColour = GetSysColor(COLOR_WINDOW);
    uintptr_t value = NextContext;
    NextContext += 16;
    Contexts.emplace(value, dc);
    return reinterpret_cast<HDC>(value);
}

void ReleaseContext(HDC dc) {
    Contexts.erase(reinterpret_cast<uintptr_t>(dc));
}

// The result refers into the object table or into dc itself, so dc must be the stored context and
// not a temporary copy.
const LOGFONTA &CurrentFont(const DeviceContext &dc) {
    if (GdiObject *f = FindObject(dc.Font); f && f->Kind == GdiKind::Font)
        return f->Font;
    return dc.DefaultFont;
}

/* Paint targets of the paints under way, innermost last. */
std::vector<std::pair<HWND, DrawTarget *>> PaintsUnderWay;

/* Without DT_NOPREFIX an ampersand marks the next character (it is not
** shown) and a doubled one stands for itself. */
std::string StripPrefixes(const std::string &text) {
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        // The marker is skipped and the character after it is copied unseen: "&File" gives "File"
        // and "A&&B" gives "A&B", because the second ampersand is not examined as a marker. A lone
        // ampersand at the very end is dropped.
        if (text[i] == '&' && i + 1 < text.size()) {
            i++;
        } else if (text[i] == '&') {
            continue;
        }
        out += text[i];
    }
    return out;
}

// Turns text into the lines to draw. DT_SINGLELINE wins over DT_WORDBREAK, since it returns before
// any wrapping; width matters for wrapping alone.
std::vector<std::string> SplitLines(const std::string &text, UINT format, DrawTarget *target,
                                    const LOGFONTA &font, int width) {
    std::vector<std::string> lines;
    if (format & DT_SINGLELINE) {
        std::string one;
        for (char c : text) {
            // Line breaks vanish without leaving a space: "a\nb" becomes "ab".
            if (c != '\r' && c != '\n')
                one += c;
        }
        lines.push_back(one);
        return lines;
    }
    std::string current;
    auto flush = [&]() {
        lines.push_back(current);
        current.clear();
    };
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        // A carriage return with a line feed is one break, and either alone is a break too.
        if (c == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                i++;
            flush();
        } else if (c == '\n') {
            flush();
        } else {
            current += c;
        }
    }
    // The remainder is added even when empty, so "a\n" is two lines and an empty text is one;
    // DrawTextA relies on there being at least one line.
    lines.push_back(current);
    if (!(format & DT_WORDBREAK))
        return lines;
    /* Break each line between words where it would pass the right edge. */
    std::vector<std::string> wrapped;
    for (const std::string &line : lines) {
        std::string rest = line;
        for (;;) {
            int w = 0, h = 0;
            target->MeasureText(font, rest, &w, &h);
            // A rest without a space is kept whole even when too wide, as words are not split.
            if (w <= width || rest.find(' ') == std::string::npos) {
                wrapped.push_back(rest);
                break;
            }
            size_t cut = std::string::npos;
            // Finds the last space whose preceding text still fits. With "aa bb cc" and room for
            // five equal characters, the spaces at 2 and 5 both fit, so the cut is 5 and the lines
            // are "aa bb" and "cc".
            for (size_t at = rest.find(' '); at != std::string::npos; at = rest.find(' ', at + 1)) {
                target->MeasureText(font, rest.substr(0, at), &w, &h);
                if (w > width)
                    break;
                cut = at;
            }
            if (cut == std::string::npos)
                cut = rest.find(' '); /* a first word wider than the line stands alone */
            wrapped.push_back(rest.substr(0, cut));
            // The space at the cut belongs to neither line. Skipping it also shortens rest on
            // every pass, which is what ends the loop.
            rest = rest.substr(cut + 1);
        }
    }
    return wrapped;
}

} // namespace

namespace core::detail {

bool BrushColour(HBRUSH brush, COLORREF *colour) {
    uintptr_t value = reinterpret_cast<uintptr_t>(brush);
    // Small values are colour numbers plus one, so that COLOR_x 0 differs from a null brush:
    // COLOR_WINDOW is 5, arrives as 6 and reads entry 5, white.
    if (value >= 1 && value <= (uintptr_t)SystemColourCount) {
        *colour = SystemColours[value - 1]; /* (HBRUSH)(COLOR_x + 1) */
        return true;
    }
    GdiObject *o = FindObject(brush);
    if (!o || o->Kind != GdiKind::Brush)
        return false;
    *colour = o->Colour;
    return true;
}

void ResetDeviceContexts(void) {
    Contexts.clear();
    PaintsUnderWay.clear();
}

DrawTarget *PaintTargetFor(HWND window) {
    // Searched from the innermost paint outwards, so a nested paint of the same window gets its
    // own target.
    for (auto it = PaintsUnderWay.rbegin(); it != PaintsUnderWay.rend(); ++it) {
        if (it->first == window)
            return it->second;
    }
    return nullptr;
}

} // namespace core::detail

using namespace core::detail;

/* ---- Objects --------------------------------------------------------------- */

HFONT CreateFontIndirectA(const LOGFONTA *font) {
    if (!font)
        return nullptr;
    GdiObject o{GdiKind::Font, *font, 0, false};
    // The caller's face name may fill the whole array; ending it here keeps later string reads
    // inside the array.
    o.Font.lfFaceName[LF_FACESIZE - 1] = 0;
    return NewObject(o);
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    // The top byte is cleared, leaving the three colour components.
    return NewObject(GdiObject{GdiKind::Brush, LOGFONTA{}, colour & 0xFFFFFF, false});
}

HGDIOBJ GetStockObject(int object) {
    uintptr_t value = StockBase + 16 * (uintptr_t)object;
    return (object >= 0 && StockObject(value)) ? reinterpret_cast<HGDIOBJ>(value) : nullptr;
}

// Fonts and brushes have separate slots, and the kind of the object decides which is replaced. The
// return value is the previous object of that same kind; null means an unknown context or object,
// and nothing has changed.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    DeviceContext *c = FindContext(dc);
    if (!c)
        return nullptr;
    // This handle has no entry in the object table, so it must be handled before FindObject would
    // reject it.
    if (object == ContextDefaultFont) {
        HGDIOBJ previous = c->Font ? c->Font : ContextDefaultFont;
        c->Font = nullptr;
        return previous;
    }
    GdiObject *o = FindObject(object);
    if (!o)
        return nullptr;
    if (o->Kind == GdiKind::Font) {
        HGDIOBJ previous = c->Font ? c->Font : ContextDefaultFont;
        c->Font = object;
        return previous;
    }
    HGDIOBJ previous = c->Brush ? c->Brush : GetStockObject(WHITE_BRUSH);
    c->Brush = object;
    return previous;
}

BOOL DeleteObject(HGDIOBJ object) {
    auto it = Objects.find(reinterpret_cast<uintptr_t>(object));
    if (it == Objects.end())
        return FALSE; /* stock, unknown or already deleted */
    // Living contexts alone are checked; once EndPaint has released a context, its selections no
    // longer hold an object back.
    for (auto &entry : Contexts) {
        if (entry.second.Font == object || entry.second.Brush == object)
            return FALSE; /* still selected: deleting it would pull it from under the paint */
    }
    Objects.erase(it);
    return TRUE;
}

DWORD GetSysColor(int index) {
    if (index < 0 || index >= SystemColourCount)
        return 0;
    COLORREF themed;
    // The view may supply a theme's colour; the fixed table answers when it declines.
    if (CurrentView()->SystemColour(index, &themed))
        return themed & 0xFFFFFF;
    return SystemColours[index];
}

int LiveGdiObjectCount(void) {
    return (int)Objects.size();
}

/* ---- Device contexts ------------------------------------------------------ */

HDC BeginPaint(HWND window, LPPAINTSTRUCT paint) {
    if (!IsWindow(window) || !paint)
        return nullptr;
    // The target is found only while PaintWindow is sending WM_PAINT for this very window.
    HDC dc = NewContext(window, PaintTargetFor(window));
    *paint = PAINTSTRUCT{};
    paint->hdc = dc;
    GetClientRect(window, &paint->rcPaint);
    // A nonzero answer to WM_ERASEBKGND means the background is done, so fErase tells the program
    // whether erasing is still its job.
    paint->fErase =
        SendMessageA(window, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) ? FALSE : TRUE;
    // The window is looked up afresh because the message handler just called may have destroyed
    // it.
    if (Window *w = Find(window))
        w->NeedsPaint = false;
    return dc;
}

BOOL EndPaint(HWND window, const PAINTSTRUCT *paint) {
    (void)window;
    if (!paint || !FindContext(paint->hdc))
        return FALSE;
    ReleaseContext(paint->hdc);
    return TRUE;
}

COLORREF SetBkColor(HDC dc, COLORREF colour) {
    DeviceContext *c = FindContext(dc);
    if (!c)
        return 0xFFFFFFFF; /* CLR_INVALID */
    COLORREF previous = c->BackColour;
    c->BackColour = colour & 0xFFFFFF;
    return previous;
}

int FillRect(HDC dc, const RECT *rect, HBRUSH brush) {
    DeviceContext *c = FindContext(dc);
    COLORREF colour;
    if (!c || !rect || !BrushColour(brush, &colour))
        return 0;
    // An empty or inverted rectangle paints nothing but still counts as success.
    if (rect->right > rect->left && rect->bottom > rect->top)
        c->Target->FillRect(*rect, colour);
    return 1;
}

int DrawTextA(HDC dc, LPCSTR text, int count, LPRECT rect, UINT format) {
    DeviceContext *c = FindContext(dc);
    if (!c || !text || !rect)
        return 0;
    // A negative count reads up to the null character; otherwise exactly count bytes are taken,
    // and the text needs no terminator.
    std::string all = count < 0 ? std::string(text) : std::string(text, (size_t)count);
    // Markers go before anything is measured, so widths match what is drawn.
    if (!(format & DT_NOPREFIX))
        all = StripPrefixes(all);
    const LOGFONTA &font = CurrentFont(*c);
    DrawTarget *target = c->Target;
    int width = rect->right - rect->left;
    std::vector<std::string> lines = SplitLines(all, format, target, font, width);

    int lineWidth = 0, lineHeight = 0;
    // Every line takes the height of "X", so empty lines keep their space.
    target->MeasureText(font, "X", &lineWidth, &lineHeight);
    int widest = 0;
    std::vector<int> widths;
    for (const std::string &line : lines) {
        int w = 0, h = 0;
        target->MeasureText(font, line, &w, &h);
        widths.push_back(w);
        widest = std::max(widest, w);
    }
    int total = lineHeight * (int)lines.size();

    // Measures without drawing. Text wrapped to several lines keeps the given width; otherwise the
    // right edge moves to the widest line. Three lines of 13 pixels put the bottom at top + 39.
    if (format & DT_CALCRECT) {
        if (!(format & DT_WORDBREAK) || lines.size() == 1)
            rect->right = rect->left + widest;
        rect->bottom = rect->top + total;
        return total;
    }

    /* Vertical placement applies to a single line only, as in Windows. */
    int top = rect->top;
    if (format & DT_SINGLELINE) {
        if (format & DT_VCENTER)
            top = rect->top + (rect->bottom - rect->top - lineHeight) / 2;
        else if (format & DT_BOTTOM)
            top = rect->bottom - lineHeight;
    }
    const RECT *clip = (format & DT_NOCLIP) ? nullptr : rect;
    for (size_t i = 0; i < lines.size(); i++) {
        int left = rect->left;
        if (format & DT_CENTER)
            left = rect->left + (width - widths[i]) / 2;
        else if (format & DT_RIGHT)
            left = rect->right - widths[i];
        target->TextOut(left, top + lineHeight * (int)i, lines[i], font, c->TextColour,
                        c->BackColour, true, clip);
    }
    return (top - rect->top) + total;
}

/* ---- Painting now and later ---------------------------------------------- */

BOOL UpdateWindow(HWND window) {
    if (!IsWindow(window))
        return FALSE;
    CurrentView()->UpdateWindowNow(window);
    return TRUE;
}

BOOL InvalidateRect(HWND window, const RECT *rect, BOOL erase) {
    (void)rect; /* the whole window is repainted */
    (void)erase;
    Window *w = Find(window);
    if (!w)
        return FALSE;
    // Set before the view is told, so that a paint made during that call would clear the flag and
    // not be followed by a stale one.
    w->NeedsPaint = true;
    CurrentView()->InvalidateWindow(window);
    return TRUE;
}

namespace core {

// Program windows and dialogs paint themselves through WM_PAINT, and an owner-drawn button is
// painted by its parent through WM_DRAWITEM. For the other kinds of control this only clears the
// flag.
void PaintWindow(HWND window, DrawTarget *target) {
    Window *w = Find(window);
    if (!w || !target)
        return;
    // Cleared before the messages go out, so an InvalidateRect made after BeginPaint leaves a new
    // request pending.
    w->NeedsPaint = false;
    if (w->Kind == ControlKind::Registered || w->Kind == ControlKind::Dialog) {
        PaintsUnderWay.emplace_back(window, target);
        SendMessageA(window, WM_PAINT, 0, 0);
        PaintsUnderWay.pop_back();
        return;
    }
    if (w->Kind == ControlKind::Button && (w->Style & BS_TYPEMASK) == BS_OWNERDRAW && w->Parent) {
        // The context lives only for this message: it is released as soon as the parent returns,
        // so the parent must not keep the handle.
        HDC dc = NewContext(window, target);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_BUTTON;
        item.CtlID = (UINT)w->Id;
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = (w->Style & WS_DISABLED) ? ODS_DISABLED : 0;
        if (FocusWindow == window)
            item.itemState |= ODS_FOCUS;
        item.hwndItem = window;
        item.hDC = dc;
        GetClientRect(window, &item.rcItem);
        SendMessageA(w->Parent, WM_DRAWITEM, (WPARAM)w->Id, reinterpret_cast<LPARAM>(&item));
        ReleaseContext(dc);
    }
}

bool NeedsPaint(HWND window) {
    Window *w = Find(window);
    return w && w->NeedsPaint;
}

} // namespace core
