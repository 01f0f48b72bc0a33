/*
** The qt view on Qt's offscreen platform: a window with its menu bar, icon
** and painted text rendered to an image, message boxes answered through
** their buttons, minimise and restore, a dialog from a template with its
** edits, buttons, list and owner-drawn label, the dialog keys, and the
** open-file dialog. Screenshots of the test window and the test dialog are
** saved in the build tree.
*/
#include "platform/api.h"
#include "platform/core.h"
#include "platform/qt_view.h"
#include "platform/resource.h"
#include "platform/view.h"
#include "platform/view_interface.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

/* Under the leak checker: fontconfig keeps a few small allocations of its
** configuration to the end of the process; they are the library's. */
extern "C" const char *__lsan_default_suppressions() {
    // The leak checker calls this function by its exact C name at run time. The string has one
    // rule per line, and a leak is ignored if a frame of its allocation matches the text after
    // "leak:".
    return "leak:libfontconfig.so\n";
}

namespace {

/* ---- Resources of the test window and the test dialog ----------------------- */

const MenuItemTemplate MenuItems[] = {{"&Sort Parameters", 101, 0},
                                      {nullptr, 0, MF_SEPARATOR},
                                      {"&About", 102, 0},
                                      {"E&xit", 104, 0}};
const MenuTemplate Menu = {1, "&Menu", MenuItems, 4};
/* A pop-up whose text has no mnemonic of its own, as the program's has. */
const MenuTemplate PlainMenu = {2, "Tools", MenuItems, 4};
// Both pop-ups share one list of items and differ in their number and title. A window class picks
// one by its number, 1 or 2.
const MenuTemplate *const Menus[] = {&Menu, &PlainMenu};
// An XPM picture, 4 by 4 with 2 colours: a yellow cross on navy. The dialog test relies on this
// small size when it looks for a picture of 8 by 8.
const char *const Xpm[] = {"4 4 2 1", ". c #000080", "x c #FFFF00", "x..x", ".xx.", ".xx.", "x..x"};
const IconTemplate Icon = {1, Xpm};
const IconTemplate *const Icons[] = {&Icon};

constexpr DWORD Child = WS_CHILD | WS_VISIBLE;
// The order of the entries is the Tab order, and positions are in dialog units. Tests find the
// controls by id: 40 is the owner-drawn label, 11 a scrolling edit, 18 a narrow edit that does not
// scroll, 39 the check box, 52 the sorted list, 10 and IDCANCEL the buttons that end the dialog.
const DialogItemTemplate Items[] = {
    {"BUTTON", "", 101, Child | WS_DISABLED | BS_USERBUTTON, 0, 0, 0, 200, 120},
    {"BUTTON", "", 40, Child | WS_TABSTOP | BS_OWNERDRAW, 0, 4, 10, 60, 10},
    {"EDIT", "", 11, Child | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 0, 70, 9, 120, 12},
    {"EDIT", "", 18, Child | WS_BORDER | WS_TABSTOP, 0, 70, 26, 10, 12},
    {"BUTTON", "", 39, Child | WS_TABSTOP | BS_AUTOCHECKBOX, 0, 70, 44, 8, 9},
    {"BUTTON", "Enable Sort Statistics", 50, Child | BS_USERBUTTON, 0, 80, 42, 80, 14},
    {"LISTBOX", "", 52, Child | WS_TABSTOP | LBS_SORT | LBS_NOTIFY | WS_VSCROLL | WS_BORDER, 0, 70,
     60, 96, 36},
    {"BUTTON", "Return", IDCANCEL, Child | WS_TABSTOP, 0, 10, 100, 56, 14},
    {"BUTTON", "SORT", 10, Child | WS_TABSTOP, 0, 80, 100, 44, 14},
};
// It has a caption but no WS_SYSMENU, which the minimise test depends on, and its caption begins
// with blanks, which the title bar is expected to drop. The number of items is worked out from the
// array, so an added control needs no change here.
const DialogTemplate TestDialog = {1,
                                   "  Test Dialog",
                                   WS_POPUP | WS_VISIBLE | WS_CAPTION | DS_MODALFRAME | DS_SETFONT,
                                   6,
                                   32,
                                   200,
                                   120,
                                   "MS Sans Serif",
                                   8,
                                   Items,
                                   (int)(sizeof Items / sizeof Items[0])};
const DialogTemplate *const Dialogs[] = {&TestDialog};
const ResourceSet Resources = {Dialogs, 1, Menus, 2, Icons, 1};

// One step off pure white, so a pixel check can tell the class brush from a plain white widget.
constexpr COLORREF NearWhite = RGB(254, 254, 254);
// Runs from 20 to 380, so its middle is x = 200, also the middle of the 400 pixel wide window. The
// check that the text is centred counts on this.
const RECT TextRect = {20, 30, 380, 70};

/* ---- The test window --------------------------------------------------------- */

std::vector<UINT> Received;

// Notes each message for the tests and paints one line of text. The font lives for a single paint,
// so the live object count is the same before and after.
LRESULT TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Received.push_back(message);
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(window, &ps);
        LOGFONTA lf{};
        lf.lfHeight = -24;
        lf.lfWeight = FW_BOLD;
        lf.lfItalic = 1;
        strcpy(lf.lfFaceName, "Courier New");
        HFONT font = CreateFontIndirectA(&lf);
        HGDIOBJ old = SelectObject(dc, font);
        SetBkColor(dc, NearWhite);
        RECT r = TextRect;
        // DT_VCENTER has no effect without DT_SINGLELINE, so the text stands at the top of the
        // rectangle, at y = 30.
        DrawTextA(dc, "Tovel title", -1, &r, DT_CENTER | DT_VCENTER);
        // The old font goes back first; a font that is still selected cannot be deleted.
        SelectObject(dc, old);
        DeleteObject(font);
        EndPaint(window, &ps);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

// All three channels have to be below 100, so the grey of the dialog face, 192, and the light edge
// pixels of smoothed text do not count.
bool IsDark(QRgb p) {
    return qRed(p) < 100 && qGreen(p) < 100 && qBlue(p) < 100;
}

// bottom() and right() of a QRect lie inside it, hence the <= in both loops: an area from y = 30
// with height 28 covers rows 30 to 57.
int DarkPixels(const QImage &image, const QRect &area) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y++) {
        for (int x = area.left(); x <= area.right(); x++) {
            if (IsDark(image.pixel(x, y)))
                n++;
        }
    }
    return n;
}

/* Pixels of the area that are not the colour, e.g. not the background. */
int PixelsOtherThan(const QImage &image, const QRect &area, COLORREF colour) {
    // A COLORREF has red in its lowest byte and a QRgb has blue there, so the channels are taken
    // apart and put together anew.
    QRgb want = qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); y++) {
        for (int x = area.left(); x <= area.right(); x++) {
            // The mask drops the alpha byte, which the image sets and the wanted colour need not
            // match.
            if ((image.pixel(x, y) & 0xFFFFFF) != (want & 0xFFFFFF))
                n++;
        }
    }
    return n;
}

std::string Artifact(const char *name) {
    return std::string(TOVEL_ARTIFACT_DIR) + "/" + name;
}

// Handling an event can queue further ones, as a shown window asks for its paint; several passes
// let such chains run out.
void FlushEvents() {
    for (int i = 0; i < 5; i++)
        QApplication::processEvents();
}

// Opens a real window through the Qt view. Tests act on one side, the window calls or the Qt
// widgets behind them, and check that the other side agrees.
class QtViewTest : public testing::Test {
  protected:
    void SetUp() override {
        // The view has to be chosen before a window exists, because the windows get their widgets
        // from it.
        UseView(ViewKind::Qt);
        ASSERT_EQ(CurrentViewKind(), ViewKind::Qt);
        // Starts without windows and classes of an earlier test; "TestQtWindow" is registered anew
        // each time.
        core::ResetWindows();
        SetResources(&Resources);
        Received.clear();
        Background = CreateSolidBrush(NearWhite);
        WNDCLASSA wc{};
        wc.style = CS_HREDRAW | CS_VREDRAW;
        wc.lpfnWndProc = TestWindowProc;
        wc.hIcon = LoadIconA((HINSTANCE)1, MAKEINTRESOURCEA(1));
        wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
        wc.hbrBackground = Background;
        wc.lpszMenuName = MAKEINTRESOURCEA(1);
        wc.lpszClassName = "TestQtWindow";
        ASSERT_NE(RegisterClassA(&wc), 0);
        StartObjects = LiveGdiObjectCount();
        // The blanks at the start of the caption matter to the title test. The size of 400 by 100
        // ends up as the size of the client area, with the menu bar outside it.
        Window = CreateWindowExA(0, "TestQtWindow", "      Test Window",
                                 WS_DLGFRAME | WS_SYSMENU | WS_MINIMIZEBOX, 30, 40, 400, 100,
                                 nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Window, nullptr);
        ShowWindow(Window, SW_SHOWNORMAL);
        UpdateWindow(Window);
        FlushEvents();
    }
    void TearDown() override {
        // The windows go first, since they use the class brush and the resources that are let go
        // of afterwards.
        core::ResetWindows();
        FlushEvents();
        DeleteObject(Background);
        SetResources(nullptr);
    }
    HWND Window = nullptr;
    HBRUSH Background = nullptr;
    int StartObjects = 0;
};

TEST_F(QtViewTest, TheWindowHasItsTitleFixedFrameIconAndMenu) {
    QWidget *frame = qtview::WidgetFor(Window);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    /* The title bar shows the caption without the blanks that indent it. */
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Test Window"));
    EXPECT_EQ(core::Text(Window), "      Test Window") << "the caption itself stays";
    EXPECT_FALSE(frame->windowIcon().isNull());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
    // Equal smallest and largest sizes leave the user nothing to drag.
    EXPECT_EQ(frame->minimumSize(), frame->maximumSize()) << "the frame cannot be resized";
    QWidget *client = qtview::ClientFor(Window);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->size(), QSize(400, 100));

    QMenuBar *bar = frame->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    EXPECT_EQ(bar->actions()[0]->text(), QStringLiteral("&Menu"));
    QMenu *menu = bar->actions()[0]->menu();
    ASSERT_NE(menu, nullptr);
    QList<QAction *> actions = menu->actions();
    ASSERT_EQ(actions.size(), 4);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("&Sort Parameters"));
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), QStringLiteral("&About"));
    EXPECT_EQ(actions[3]->text(), QStringLiteral("E&xit"));

    /* Choosing a command posts it to the window. */
    actions[3]->trigger();
    MSG msg;
    // The command waits in the queue: triggering the action does not call the window procedure, so
    // the message still has to be fetched.
    ASSERT_EQ(core::PostedMessageCount(), 1u);
    ASSERT_GT(GetMessageA(&msg, nullptr, 0, 0), 0);
    EXPECT_EQ(msg.hwnd, Window);
    EXPECT_EQ(msg.message, (UINT)WM_COMMAND);
    EXPECT_EQ(msg.wParam, (WPARAM)104);
}

/* F10, and Alt with the first letter of a pop-up without a mnemonic, open
** the pop-up; the pop-up's text stays as the menu gives it. */
TEST_F(QtViewTest, F10AndAltWithTheFirstLetterOpenTheMenu) {
    /* A class of its own brings menu 2. */
    WNDCLASSA wc{};
    // The same procedure serves both classes; only the number of the menu differs.
    wc.lpfnWndProc = TestWindowProc;
    wc.lpszMenuName = MAKEINTRESOURCEA(2);
    wc.lpszClassName = "TestQtMenuTwoWindow";
    ASSERT_NE(RegisterClassA(&wc), 0);
    HWND plain = CreateWindowExA(0, "TestQtMenuTwoWindow", "plain", WS_DLGFRAME | WS_SYSMENU, 60,
                                 60, 300, 80, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(plain, nullptr);
    ShowWindow(plain, SW_SHOWNORMAL);
    FlushEvents();
    // Opens says whether the view itself is expected to have a shortcut for the keys. Where it is
    // false the test stops after finding none.
    struct Case {
        HWND Window;
        QKeySequence Keys;
        bool Opens;
    } cases[] = {{plain, QKeySequence(Qt::Key_F10), true},
                 {plain, QKeySequence(Qt::ALT | Qt::Key_T), true},
                 {Window, QKeySequence(Qt::Key_F10), true},
                 /* "&Menu" has its own Alt+M through Qt's mnemonic. */
                 {Window, QKeySequence(Qt::ALT | Qt::Key_M), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Keys.toString().toStdString());
        QWidget *frame = qtview::WidgetFor(c.Window);
        ASSERT_NE(frame, nullptr);
        QMenuBar *bar = frame->findChild<QMenuBar *>();
        ASSERT_NE(bar, nullptr);
        QShortcut *found = nullptr;
        // Shortcuts are looked up by their key among the children of the frame, so the test needs
        // no knowledge of who holds them.
        for (QShortcut *shortcut : frame->findChildren<QShortcut *>())
            if (shortcut->key() == c.Keys)
                found = shortcut;
        ASSERT_EQ(found != nullptr, c.Opens);
        if (!found)
            continue;
        // The signal is sent by hand, so the result does not depend on which window is active at
        // the moment.
        emit found->activated();
        FlushEvents();
        QMenu *popup = bar->actions()[0]->menu();
        EXPECT_EQ(bar->activeAction(), bar->actions()[0]);
        EXPECT_TRUE(popup->isVisible());
        // Closed again so that an open pop-up does not carry over into the next case.
        popup->close();
        FlushEvents();
    }
    EXPECT_EQ(qtview::WidgetFor(plain)->findChild<QMenuBar *>()->actions()[0]->text(),
              QStringLiteral("Tools"));
    DestroyWindow(plain);
}

TEST_F(QtViewTest, PaintedTextIsDarkOnTheBackgroundColour) {
    QWidget *client = qtview::ClientFor(Window);
    ASSERT_NE(client, nullptr);
    int before = LiveGdiObjectCount();
    // grab() makes the widget paint itself into a picture, which sends WM_PAINT through
    // TestWindowProc.
    QImage image = client->grab().toImage();
    ASSERT_EQ(image.size(), QSize(400, 100));
    EXPECT_EQ(LiveGdiObjectCount(), before) << "a paint leaks no font or brush";
    EXPECT_TRUE(image.save(QString::fromStdString(Artifact("qt_test_window.png"))));
    /* The text stands at the top of its rectangle, centred across it. */
    QRect text(TextRect.left, TextRect.top, TextRect.right - TextRect.left, 28);
    EXPECT_GT(DarkPixels(image, text), 100);
    // These three strips surround the text rectangle: above it, below it with a few pixels to
    // spare, and to its left. One pixel of another colour would mean that text or frame strayed
    // out of its place.
    EXPECT_EQ(PixelsOtherThan(image, QRect(0, 0, 400, TextRect.top), NearWhite), 0);
    EXPECT_EQ(PixelsOtherThan(image, QRect(0, 75, 400, 25), NearWhite), 0);
    EXPECT_EQ(PixelsOtherThan(image, QRect(0, 30, TextRect.left, 40), NearWhite), 0);
    /* Centred: as much ink left of the middle as right of it, roughly. */
    int left = DarkPixels(image, QRect(0, 30, 200, 28));
    int right = DarkPixels(image, QRect(200, 30, 200, 28));
    EXPECT_GT(left, 0);
    EXPECT_GT(right, 0);
    // The letters differ, so the halves cannot match exactly. The difference may be up to a third
    // of the whole: 600 dark pixels on the left and 420 on the right pass, as 180 is below 340.
    EXPECT_LT(std::abs(left - right), (left + right) / 3);
}

TEST_F(QtViewTest, MessageBoxesAreAnsweredThroughTheirButtons) {
    // Pairs the type of a box with the button to press and the id MessageBoxA has to return for
    // it. Together the cases cover the four answers OK, Cancel, No and Yes.
    struct Case {
        UINT Type;
        QMessageBox::StandardButton Press;
        int Answer;
    } cases[] = {{MB_OK, QMessageBox::Ok, IDOK},
                 {MB_OKCANCEL | MB_ICONWARNING, QMessageBox::Cancel, IDCANCEL},
                 {MB_YESNO, QMessageBox::No, IDNO},
                 {MB_YESNOCANCEL, QMessageBox::Yes, IDYES}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Type);
        QString seenText, seenTitle;
        QWidget *seenParent = nullptr;
        // MessageBoxA does not return until the box is answered, so the answer is queued
        // beforehand. The timer fires inside the box's own event loop, when the box is the active
        // modal widget.
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Copied out while the box is up; it cannot be asked once MessageBoxA has returned.
            seenText = box->text();
            seenTitle = box->windowTitle();
            seenParent = box->parentWidget();
            ASSERT_NE(box->button(c.Press), nullptr);
            box->button(c.Press)->click();
        });
        EXPECT_EQ(MessageBoxA(Window, "Sort Is Done!\nsecond line", "Tovel", c.Type), c.Answer);
        EXPECT_EQ(seenText, QStringLiteral("Sort Is Done!\nsecond line"));
        EXPECT_EQ(seenTitle, QStringLiteral("Tovel"));
        EXPECT_EQ(seenParent, qtview::WidgetFor(Window)) << "owned by its window";
    }
}

/* A box as wide as a short text would cut its title in a window manager's
** title bar; it is as wide as the title in bold and the bar's buttons. */
TEST_F(QtViewTest, AMessageBoxIsWideEnoughForItsTitle) {
    // The text of the box is short, so for the longer titles it is the title that decides the
    // width.
    const char *titles[] = {"Status", "  * * ERROR * *", "Enable Sort Statistics Info"};
    for (const char *title : titles) {
        SCOPED_TRACE(title);
        int width = 0;
        QTimer::singleShot(0, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            // Read before the click, while the box still has the size it was shown with.
            width = box->width();
            box->button(QMessageBox::Ok)->click();
        });
        MessageBoxA(Window, "Done!", title, MB_OK);
        QFont bold = QApplication::font();
        bold.setBold(true);
        // Title bars commonly use bold, so the title is measured in bold, its leading blanks
        // included, and 100 pixels are added as room for the bar's buttons.
        EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QString::fromLatin1(title)) + 100);
    }
}

TEST_F(QtViewTest, MinimiseAndRestoreBothWays) {
    QWidget *frame = qtview::WidgetFor(Window);
    ASSERT_NE(frame, nullptr);
    // First the core leads and the widget has to follow; further down the widget changes first and
    // the core has to learn of it.
    ShowWindow(Window, SW_SHOWMINNOACTIVE);
    FlushEvents();
    EXPECT_TRUE(frame->isMinimized());
    ShowWindow(Window, SW_RESTORE);
    FlushEvents();
    EXPECT_FALSE(frame->isMinimized());
    EXPECT_TRUE(frame->isVisible());
    /* The user minimises the frame: the core hears of it. */
    frame->setWindowState(Qt::WindowMinimized);
    FlushEvents();
    EXPECT_TRUE(core::Minimized(Window));
    frame->setWindowState(Qt::WindowNoState);
    FlushEvents();
    EXPECT_FALSE(core::Minimized(Window));
}

TEST_F(QtViewTest, SetWindowPosMovesTheFrame) {
    // SWP_NOSIZE makes the two zeros for the size meaningless, and SWP_NOZORDER does the same for
    // the window given as the second argument.
    SetWindowPos(Window, HWND_NOTOPMOST, 120, 90, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    FlushEvents();
    QWidget *frame = qtview::WidgetFor(Window);
    EXPECT_EQ(frame->pos(), QPoint(120, 90));
    RECT r;
    // The core's own record has to name the same place as the Qt frame.
    ASSERT_TRUE(GetWindowRect(Window, &r));
    EXPECT_EQ(r.left, 120);
    EXPECT_EQ(r.top, 90);
}

// Runs on the second thread. The window handle itself is passed as the parameter, so no shared
// data has to outlive the call.
DWORD PostLater(LPVOID parameter) {
    /* Late enough that the window thread is most likely asleep in its wait. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessageA(static_cast<HWND>(parameter), WM_APP, 7, 0);
    return 0;
}

/* A post from another thread wakes the loop that waits for the user; without
** the wake-up GetMessageA would sleep until some input came. */
TEST_F(QtViewTest, APostFromAnotherThreadWakesTheLoop) {
    HANDLE thread = CreateThread(nullptr, 0, PostLater, Window, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    MSG msg;
    // Other messages may come first, so the loop passes over them until the post arrives. A quit
    // gives 0 and fails the assertion instead of looping on.
    do {
        ASSERT_EQ(GetMessageA(&msg, nullptr, 0, 0), TRUE);
    } while (msg.message != WM_APP);
    EXPECT_EQ(msg.hwnd, Window);
    EXPECT_EQ(msg.wParam, 7u);
    EXPECT_TRUE(CloseHandle(thread));
}

TEST_F(QtViewTest, WmCloseFromTheFrameReachesWmDestroy) {
    // The widget's close becomes a WM_CLOSE. TestWindowProc leaves it to DefWindowProcA, which
    // destroys the window, and that brings WM_DESTROY.
    qtview::WidgetFor(Window)->close();
    FlushEvents();
    EXPECT_FALSE(IsWindow(Window));
    EXPECT_NE(std::find(Received.begin(), Received.end(), (UINT)WM_CLOSE), Received.end());
    EXPECT_NE(std::find(Received.begin(), Received.end(), (UINT)WM_DESTROY), Received.end());
}

/* ---- The test dialog --------------------------------------------------------- */

std::vector<std::pair<int, int>> Commands; /* id, notification code */
// What a test does while the dialog is open. DialogBoxParamA blocks until the dialog ends, so code
// placed after the call would come too late; the step is set before it and has to see to it that
// the dialog ends.
std::function<void(HWND)> WhileOpen;

// Serves the dialogs of all the tests below. It fills the list, starts the waiting step, draws the
// label with id 40, and records every command before acting on it.
INT_PTR TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        // Added in the wrong order on purpose: the list sorts, so "payroll_a" has to come out as
        // row 0.
        SendDlgItemMessageA(dialog, 52, LB_ADDSTRING, 0, (LPARAM) "sales_b");
        SendDlgItemMessageA(dialog, 52, LB_ADDSTRING, 0, (LPARAM) "payroll_a");
        if (WhileOpen) {
            // Delayed by a timer, so that the step runs from the dialog's event loop after
            // WM_INITDIALOG has returned, not in the middle of the dialog's creation.
            QTimer::singleShot(0, [dialog] {
                // The step is taken out before it runs. It can then set WhileOpen for a dialog it
                // opens itself without destroying the function that is running, and a dialog
                // opened with no new step gets none.
                auto step = WhileOpen;
                WhileOpen = nullptr;
                step(dialog);
            });
        }
        return TRUE;
    case WM_DRAWITEM: {
        const DRAWITEMSTRUCT *item = reinterpret_cast<const DRAWITEMSTRUCT *>(lParam);
        if (item->CtlID != 40)
            return FALSE;
        HBRUSH brush = CreateSolidBrush(GetSysColor(COLOR_ACTIVEBORDER));
        FillRect(item->hDC, &item->rcItem, brush);
        // The text is drawn on an opaque ground, so the ground gets the colour of the face;
        // otherwise a white box would stand behind the words.
        SetBkColor(item->hDC, GetSysColor(COLOR_ACTIVEBORDER));
        RECT r = item->rcItem;
        DrawTextA(item->hDC, "Input File:", -1, &r, DT_RIGHT | DT_VCENTER);
        DeleteObject(brush);
        return TRUE;
    }
    case WM_COMMAND:
        // A command from a control carries its id in the low word and the notification code in the
        // high word.
        Commands.emplace_back(LOWORD(wParam), HIWORD(wParam));
        // The Return button and the Escape key both arrive here as IDCANCEL, so one branch ends
        // the dialog for either.
        if (LOWORD(wParam) == IDCANCEL)
            EndDialog(dialog, IDCANCEL);
        if (LOWORD(wParam) == 10)
            EndDialog(dialog, 10);
        return TRUE;
    default:
        return FALSE;
    }
}

// Finds the widget behind a control. The cast gives null if the widget is of another Qt class, so
// a test's null check covers both the existence and the kind of the control.
template <typename T> T *Control(HWND dialog, int id) {
    return qobject_cast<T *>(qtview::WidgetFor(GetDlgItem(dialog, id)));
}

// Sends one key press per character straight to the widget. The key code is 0 because a line edit
// inserts the text that comes with the event, and going past the window system makes it
// independent of which window is active.
void Type(QWidget *widget, const std::string &text) {
    widget->setFocus();
    for (char c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(c)));
        QApplication::sendEvent(widget, &press);
    }
}

// For keys that act by their code, such as Escape, Tab or the arrows; no text goes with them.
void Press(QWidget *widget, int key) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
}

/* A left click on row of a list, as the mouse gives it. */
void Click(QListWidget *list, int row) {
    // The rectangle of a row is given in coordinates of the viewport, so the events have to go to
    // the viewport and not to the list around it.
    QPoint at = list->visualItemRect(list->item(row)).center();
    QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at),
                      Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &press);
    // The left button is the one that changed, but none is held any more, so the set of pressed
    // buttons is empty.
    QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &release);
}

TEST_F(QtViewTest, ATemplateDialogWithItsControlsAndTheEscapeKey) {
    Commands.clear();
    // The checks stand in a step that would be skipped silently if the dialog never ran it; this
    // flag turns that into a failure.
    bool ran = false;
    int objects = 0;
    WhileOpen = [&](HWND dialog) {
        ran = true;
        QWidget *frame = qtview::WidgetFor(dialog);
        ASSERT_NE(frame, nullptr);
        EXPECT_TRUE(frame->isVisible());
        EXPECT_EQ(frame->windowTitle(), QStringLiteral("Test Dialog"));
        /* The program's icon, not a generic one, at twice its 4 x 4 picture too. */
        EXPECT_FALSE(frame->windowIcon().isNull());
        // 4 x 4 doubled is 8 x 8, so the picture has to be offered in both sizes.
        EXPECT_TRUE(frame->windowIcon().availableSizes().contains(QSize(8, 8)));
        // Equal cache keys mean one and the same icon, not two that look alike.
        EXPECT_EQ(frame->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
        EXPECT_FALSE(qtview::WidgetFor(Window)->isEnabled()) << "the owner waits";

        /* Dialog units: x * base width / 4, y * base height / 8. */
        int baseX = 0, baseY = 0;
        CurrentView()->DialogBaseUnits("MS Sans Serif", 8, &baseX, &baseY);
        EXPECT_GE(baseX, 4);
        EXPECT_GE(baseY, 10);
        auto *input = Control<QLineEdit>(dialog, 11);
        ASSERT_NE(input, nullptr);
        // The added 2 and 4 are half of the divisors and round to the nearest pixel. With a base
        // width of 7, 70 units give (490 + 2) / 4 = 123; with a base height of 13, 9 units give
        // (117 + 4) / 8 = 15.
        EXPECT_EQ(input->geometry(), QRect((70 * baseX + 2) / 4, (9 * baseY + 4) / 8,
                                           (120 * baseX + 2) / 4, (12 * baseY + 4) / 8));
        EXPECT_EQ(frame->size(), QSize((200 * baseX + 2) / 4, (120 * baseY + 4) / 8));

        Type(input, "in.txt");
        // What was typed into the widget has to be readable through the window calls, since the
        // program asks the core and not Qt.
        EXPECT_EQ(core::Text(GetDlgItem(dialog, 11)), "in.txt");
        /* A narrow field that does not scroll takes what its width shows. */
        auto *narrow = Control<QLineEdit>(dialog, 18);
        ASSERT_NE(narrow, nullptr);
        Type(narrow, "ADAD");
        std::string kept = core::Text(GetDlgItem(dialog, 18));
        EXPECT_FALSE(kept.empty());
        // The field is 10 units wide and has no ES_AUTOHSCROLL, so it refuses a character that no
        // longer fits. At least one of the four is taken and at least one is not.
        EXPECT_LT(kept.size(), 4u);
        EXPECT_EQ(narrow->text().toStdString(), kept);

        auto *box = Control<QCheckBox>(dialog, 39);
        ASSERT_NE(box, nullptr);
        // An automatic check box changes its own state; the dialog procedure does nothing for it.
        box->click();
        EXPECT_EQ(IsDlgButtonChecked(dialog, 39), (UINT)BST_CHECKED);

        auto *list = Control<QListWidget>(dialog, 52);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 2);
        EXPECT_EQ(list->item(0)->text(), QStringLiteral("payroll_a")); /* LBS_SORT */
        Click(list, 1);
        EXPECT_EQ(SendDlgItemMessageA(dialog, 52, LB_GETCURSEL, 0, 0), 1);

        // The picture makes the label draw itself again with a new brush, so an equal count shows
        // that the brush was deleted.
        objects = LiveGdiObjectCount();
        QImage shot = frame->grab().toImage();
        EXPECT_EQ(LiveGdiObjectCount(), objects);
        EXPECT_TRUE(shot.save(QString::fromStdString(Artifact("qt_test_dialog.png"))));
        /* The owner-drawn label: its grey face with dark text at its right end. */
        QRect label = qtview::WidgetFor(GetDlgItem(dialog, 40))->geometry();
        // Moving the left edge by half the width leaves the right half, where DT_RIGHT puts the
        // text.
        EXPECT_GT(DarkPixels(shot, label.adjusted(label.width() / 2, 0, 0, 0)), 10);
        // A pixel near the upper left corner, clear of the text, shows the plain face: 192 is C0
        // in each channel.
        EXPECT_EQ(shot.pixel(label.left() + 1, label.top()) & 0xFFFFFF, 0xC0C0C0u);

        Press(input, Qt::Key_Escape);
    };
    INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0);
    EXPECT_TRUE(ran);
    EXPECT_EQ(result, IDCANCEL);
    // The owner was disabled while the dialog was open and has to be usable again once it has
    // ended.
    EXPECT_TRUE(qtview::WidgetFor(Window)->isEnabled());
    EXPECT_TRUE(core::OpenDialogs().empty());
    std::vector<std::pair<int, int>> expected = {{11, EN_CHANGE},
                                                 {18, EN_CHANGE},
                                                 {39, BN_CLICKED},
                                                 {52, LBN_SELCHANGE},
                                                 {IDCANCEL, BN_CLICKED}};
    /* One EN_CHANGE per typed character. */
    std::vector<std::pair<int, int>> distinct;
    for (const auto &c : Commands) {
        // Runs of equal neighbours are folded into one. The six characters of "in.txt" report {11,
        // EN_CHANGE} six times, which leaves a single entry, while the order of the different
        // commands is kept.
        if (distinct.empty() || distinct.back() != c)
            distinct.push_back(c);
    }
    EXPECT_EQ(distinct, expected);
}

/* Qt makes the first row of a list current when the list gets the focus;
** that is no choice of the user's. Only a click or a key that moves the
** cursor chooses, and the widget shows the core's selection. */
TEST_F(QtViewTest, AListIsChosenFromByTheUserOnly) {
    Commands.clear();
    // The steps run one after another in the same dialog, so each starts from what the one before
    // left behind. Moving or adding one changes the numbers of those after it.
    struct Step {
        const char *What;
        std::function<void(HWND, QListWidget *)> Do;
        int Selection; /* the core's afterwards */
        int Notified;  /* LBN_SELCHANGE so far */
    };
    // The count follows the user's acts: focus and refill leave it at 0, a click makes it 1, and a
    // second click on the same row still tells the program, 2. Down and End move the cursor, 3 and
    // 4; Down at the last row moves nothing, and clearing by the program is no act of the user.
    std::vector<Step> steps = {
        {"the focus by Tab", [](HWND, QListWidget *list) { list->setFocus(Qt::TabFocusReason); },
         -1, 0},
        {"a refill with the focus in the list",
         [](HWND dialog, QListWidget *) {
             // Sorted, the new rows are "payroll_a", "sales_b" and "zeta_a", numbered 0 to 2,
             // which is why End later arrives at 2.
             SendDlgItemMessageA(dialog, 52, LB_RESETCONTENT, 0, 0);
             SendDlgItemMessageA(dialog, 52, LB_ADDSTRING, 0, (LPARAM) "sales_b");
             SendDlgItemMessageA(dialog, 52, LB_ADDSTRING, 0, (LPARAM) "payroll_a");
             SendDlgItemMessageA(dialog, 52, LB_ADDSTRING, 0, (LPARAM) "zeta_a");
         },
         -1, 0},
        {"the focus elsewhere and back",
         [](HWND dialog, QListWidget *list) {
             Control<QLineEdit>(dialog, 11)->setFocus(Qt::TabFocusReason);
             FlushEvents();
             list->setFocus(Qt::BacktabFocusReason);
         },
         -1, 0},
        {"a click on the first row", [](HWND, QListWidget *list) { Click(list, 0); }, 0, 1},
        {"the same row again", [](HWND, QListWidget *list) { Click(list, 0); }, 0, 2},
        {"Down", [](HWND, QListWidget *list) { Press(list, Qt::Key_Down); }, 1, 3},
        {"End", [](HWND, QListWidget *list) { Press(list, Qt::Key_End); }, 2, 4},
        {"Down at the last row", [](HWND, QListWidget *list) { Press(list, Qt::Key_Down); }, 2, 4},
        {"the selection cleared by the program",
         [](HWND dialog, QListWidget *list) {
             // An index of -1 takes the selection away. The focus then leaves and returns, which
             // must not make the first row current again.
             SendDlgItemMessageA(dialog, 52, LB_SETCURSEL, (WPARAM)-1, 0);
             list->clearFocus();
             FlushEvents();
             list->setFocus(Qt::TabFocusReason);
         },
         -1, 4},
    };
    WhileOpen = [&steps](HWND dialog) {
        QWidget *frame = qtview::WidgetFor(dialog);
        // Widgets get real focus events only in an active window, and the first steps are about
        // those.
        frame->activateWindow();
        auto *list = Control<QListWidget>(dialog, 52);
        ASSERT_NE(list, nullptr);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.What);
            step.Do(dialog, list);
            FlushEvents();
            EXPECT_EQ(core::Selection(GetDlgItem(dialog, 52)), step.Selection);
            // Counted over all commands since the start of the test, which is why Notified grows
            // from step to step.
            int notified = 0;
            for (const auto &c : Commands)
                notified += c == std::make_pair(52, (int)LBN_SELCHANGE);
            EXPECT_EQ(notified, step.Notified);
            /* What the list shows is the core's selection. */
            EXPECT_EQ(list->currentRow(), step.Selection);
            // currentRow() alone could be right while the highlight is not, so the number of
            // highlighted rows is checked too.
            EXPECT_EQ(list->selectedItems().size(), step.Selection < 0 ? 0 : 1);
        }
        Press(list, Qt::Key_Escape);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0), IDCANCEL);
}

/* A box over a dialog leaves the dialog's filled list in sight (centred, it
** covered the rows, and the list looked empty while it waited); over an
** empty list it stays centred over the dialog, where Qt puts it. */
TEST_F(QtViewTest, ABoxOverADialogLeavesItsFilledListInSight) {
    struct Case {
        const char *What;
        bool Filled;
    } cases[] = {{"a filled list", true}, {"an empty list", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.What);
        // All three are kept in screen coordinates, so that rectangles of different windows can be
        // compared.
        QRect box, list, dialogFrame;
        WhileOpen = [&](HWND dialog) {
            // The dialog procedure has already put two rows in the list, so the empty case has to
            // take them out.
            if (!c.Filled)
                SendDlgItemMessageA(dialog, 52, LB_RESETCONTENT, 0, 0);
            FlushEvents();
            QWidget *widget = Control<QListWidget>(dialog, 52);
            list = QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
            dialogFrame = qtview::WidgetFor(dialog)->frameGeometry();
            // Queued before the call that blocks, so that it runs while the box is up. This lambda
            // sits inside a step that itself runs in the dialog's event loop.
            QTimer::singleShot(0, [&] {
                auto *shown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                ASSERT_NE(shown, nullptr);
                // Lets a pending move of the box take effect before its place is read.
                FlushEvents();
                box = shown->frameGeometry();
                shown->button(QMessageBox::Ok)->click();
            });
            MessageBoxA(dialog, "NO File Selected for Removal!", "  * * ERROR * *", MB_OK);
            // The box has ended by now; this ends the dialog under it and lets DialogBoxParamA
            // return.
            Press(qtview::WidgetFor(dialog), Qt::Key_Escape);
        };
        EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0),
                  IDCANCEL);
        // A QRect starts out empty and stays so if the timer found no box, which would make the
        // checks below pass for nothing.
        ASSERT_FALSE(box.isEmpty()) << "no box came up";
        if (c.Filled) {
            EXPECT_FALSE(box.intersects(list)) << "the box covers the list";
            // Moving aside must not push the box off the usable part of the screen.
            EXPECT_TRUE(QGuiApplication::primaryScreen()->availableGeometry().contains(box));
        } else {
            // Halving odd sizes can shift a centre by a pixel in each direction, so a distance of
            // 2 still counts as centred.
            EXPECT_LE((box.center() - dialogFrame.center()).manhattanLength(), 2);
        }
    }
}

/* A dialog with a caption and no system menu offers no minimise or
** maximise; one that a window manager minimises anyway comes back. */
TEST_F(QtViewTest, ADialogWithoutASystemMenuCannotBeMinimised) {
    bool ran = false;
    WhileOpen = [&ran](HWND dialog) {
        ran = true;
        QWidget *frame = qtview::WidgetFor(dialog);
        ASSERT_NE(frame, nullptr);
        EXPECT_FALSE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
        EXPECT_TRUE(frame->windowFlags() & Qt::WindowTitleHint);
        // Sets the state directly, as a window manager would, although the frame offers no button
        // for it.
        frame->setWindowState(Qt::WindowMinimized);
        FlushEvents();
        EXPECT_FALSE(frame->isMinimized());
        EXPECT_TRUE(frame->isVisible());
        // The core must not take the short minimise for a real one, or it would treat a visible
        // dialog as minimised.
        EXPECT_FALSE(core::Minimized(dialog));
        Press(frame, Qt::Key_Escape);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0), IDCANCEL);
    EXPECT_TRUE(ran);
}

/* A dialog owned by a dialog is transient for it; the close request of a
** window waiting for a dialog over it (its X, Alt+F4) goes to that dialog
** as its Cancel, and the waiting window itself stays. */
TEST_F(QtViewTest, TheCloseOfAWaitingWindowIsTheCancelOfTheDialogOverIt) {
    INT_PTR inner = 0;
    bool transient = false, outerStayed = false;
    WhileOpen = [&](HWND outer) {
        // Setting a new step from inside the running one works because TestDialogProc moved the
        // running one out first. The outer handle is captured by value; the results go to the
        // test's locals by reference.
        WhileOpen = [&, outer](HWND over) {
            QWidget *outerFrame = qtview::WidgetFor(outer);
            QWidget *overFrame = qtview::WidgetFor(over);
            ASSERT_NE(outerFrame, nullptr);
            ASSERT_NE(overFrame, nullptr);
            // windowHandle() is null as long as a widget has no native window, so that is ruled
            // out first; two null pointers would otherwise compare equal only by accident.
            transient = overFrame->windowHandle() != nullptr &&
                        overFrame->windowHandle()->transientParent() == outerFrame->windowHandle();
            EXPECT_FALSE(IsWindowEnabled(outer));
            outerFrame->close(); /* as the window manager's close request */
            /* A request that reached nobody fails here instead of waiting. */
            QTimer::singleShot(0, [over] {
                // If the close request worked, the inner dialog is gone or going and this does
                // nothing. If not, the dialog ends with 99, which cannot be mistaken for IDCANCEL.
                if (IsWindow(over) && !core::OpenDialogs().empty() &&
                    core::OpenDialogs().back() == over)
                    EndDialog(over, 99);
            });
        };
        // Opened from within the step of the outer dialog, so two dialogs are nested here, and the
        // lines after this one run once the inner has ended and the outer is on top again.
        inner = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), outer, TestDialogProc, 0);
        outerStayed = IsWindow(outer) && !core::OpenDialogs().empty();
        /* Now the main window's close goes to the outer dialog in turn. */
        qtview::WidgetFor(Window)->close();
        // The same way out for the outer dialog, with 98 as the mark of a request that did not
        // arrive.
        QTimer::singleShot(0, [outer] {
            if (IsWindow(outer) && !core::OpenDialogs().empty())
                EndDialog(outer, 98);
        });
    };
    INT_PTR outer = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0);
    EXPECT_EQ(inner, IDCANCEL) << "the inner dialog was not asked to close";
    EXPECT_TRUE(transient) << "the inner dialog is not transient for the outer one";
    EXPECT_TRUE(outerStayed) << "the waiting dialog closed itself";
    EXPECT_EQ(outer, IDCANCEL);
    EXPECT_TRUE(IsWindow(Window)) << "the main window closed under its dialog";
}

/* A window that waits for a dialog, once activated (a click on it, its
** title bar, the task bar), brings the dialog up in front instead. */
TEST_F(QtViewTest, ActivatingAWaitingWindowBringsTheDialogOverItToTheFront) {
    QWidget *active = nullptr, *dialogFrame = nullptr;
    WhileOpen = [&](HWND dialog) {
        dialogFrame = qtview::WidgetFor(dialog);
        QWidget *waiting = qtview::WidgetFor(Window);
        // The main window is disabled while its dialog is open, yet a window system can still
        // activate it; the view has to pass the activation on to the dialog.
        waiting->activateWindow();
        FlushEvents();
        // Noted before Escape, since the active window changes when the dialog closes.
        active = QApplication::activeWindow();
        Press(dialogFrame, Qt::Key_Escape);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0), IDCANCEL);
    ASSERT_NE(dialogFrame, nullptr);
    EXPECT_EQ(active, dialogFrame);
}

TEST_F(QtViewTest, ReturnOnAFocusedButtonAndAClickEndTheDialog) {
    Commands.clear();
    WhileOpen = [](HWND dialog) {
        auto *sort = Control<QPushButton>(dialog, 10);
        ASSERT_NE(sort, nullptr);
        // The focus is set on the Qt side; the check after it asks the core, which has to have
        // followed.
        sort->setFocus();
        FlushEvents();
        EXPECT_EQ(GetFocus(), GetDlgItem(dialog, 10)) << "Qt's focus reaches the core";
        // Return on the focused button counts as a click: the command with id 10 reaches
        // TestDialogProc, which ends the dialog with 10, the result expected below.
        Press(sort, Qt::Key_Return);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0), 10);
}

TEST_F(QtViewTest, TabFollowsTheTemplateOrderAndTheCoreFollowsTheFocus) {
    std::vector<int> visited;
    WhileOpen = [&visited](HWND dialog) {
        QWidget *frame = qtview::WidgetFor(dialog);
        frame->activateWindow();
        // A known start, so that the first Tab leads from control 11 to 18.
        Control<QLineEdit>(dialog, 11)->setFocus();
        FlushEvents();
        // The template has seven usable tab stops, so seven presses visit each of them once and
        // come back to 11.
        for (int i = 0; i < 7; i++) {
            // A key goes to the widget that has the focus; the frame stands in if none has it.
            Press(QApplication::focusWidget() ? QApplication::focusWidget() : frame, Qt::Key_Tab);
            FlushEvents();
            // Asks the core for the focus and not Qt, so the test covers the order of the controls
            // and the link between the two.
            visited.push_back(core::ControlId(GetFocus()));
        }
        Press(frame, Qt::Key_Escape);
    };
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(1), Window, TestDialogProc, 0), IDCANCEL);
    /* 50 has no tab stop, 101 is disabled; after the last stop the first. */
    std::vector<int> expected = {18, 39, 52, IDCANCEL, 10, 40, 11};
    EXPECT_EQ(visited, expected);
}

TEST_F(QtViewTest, TheOpenFileDialogGivesThePathAndChangesDirectory) {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "tovel-qt-open.d";
    std::filesystem::create_directories(dir);
    std::string file = (dir / "input.txt").string();
    // The dialog is asked for files that exist, so the file has to be there before it opens.
    std::ofstream(file) << "x\n";
    char saved[4096];
    // The open-file dialog changes the working directory of the whole process, so the old one is
    // kept for later.
    GetCurrentDirectoryA(sizeof saved, saved);

    QStringList filters;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        filters = dialog->nameFilters();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Retrieve File Name"));
        dialog->selectFile(QString::fromStdString(file));
        // accept() is protected in QFileDialog and is therefore called by its name. Queued, it
        // runs after this lambda has returned, once the selected name has been taken in.
        QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
    });
    char buffer[MAX_PATH] = {};
    OPENFILENAMEA ofn{};
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = Window;
    // Pairs of a description and a pattern, each closed by a zero, with an empty string as the end
    // of the list. The index of the chosen pair counts from 1.
    ofn.lpstrFilter = "All Files (*.*)\0*.*\0Text Files (*.txt)\0*.txt\0\0";
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = buffer;
    ofn.nMaxFile = sizeof buffer;
    // Points into dir, which therefore has to stay unchanged until the call is over.
    ofn.lpstrInitialDir = dir.c_str();
    ofn.lpstrTitle = "  Retrieve File Name";
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_NOTESTFILECREATE;
    BOOL ok = GetOpenFileNameA(&ofn);
    char now[4096];
    GetCurrentDirectoryA(sizeof now, now);
    // Goes back before the directory is deleted, so that the process does not stand in a directory
    // that is gone. The assertions follow later, because a failing ASSERT leaves the test at once
    // and would skip this tidying.
    SetCurrentDirectoryA(saved);
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(ok);
    EXPECT_EQ(std::string(buffer), file);
    EXPECT_EQ(std::string(now), dir.string());
    // Here "*.*" means every file, also one without a dot, which in Qt is written "*"; the pattern
    // for text files carries over as it is.
    EXPECT_EQ(filters,
              QStringList({QStringLiteral("All Files (*)"), QStringLiteral("Text Files (*.txt)")}));
}

} // namespace
