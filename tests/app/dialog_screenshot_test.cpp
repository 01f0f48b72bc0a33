/*
** Both dialogs shown by the qt view on the offscreen platform, each saved as
** a PNG in the build tree (dialog-sort.png, dialog-preferences.png) and
** checked on its pixels: every label right-aligned on its coloured
** background, the fields where the template puts them.
*/
#include "app/pref_dialog.h"
#include "app/process_state.h"
#include "app/sort_dialog.h"
#include "common/shared_state.h"
#include "params/settings_file.h"
#include "params/sort_parameter_record.h"
#include "platform/api.h"
#include "platform/core.h"
#include "platform/qt_view.h"
#include "platform/resource.h"
#include "platform/view.h"
#include "platform/view_interface.h"
#include "resources/dialogs.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QListWidget>
#include <QMessageBox>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

/* Under the leak checker: fontconfig keeps a few allocations of its own for
** the life of the process. */
extern "C" const char *__lsan_default_suppressions(void);
extern "C" const char *__lsan_default_suppressions(void) {
    // Each line has the form leak:pattern, and a leak is ignored when the pattern matches a
    // module, function or source file in its allocation stack.
    return "leak:libfontconfig\n";
}

namespace {

// The dialogs need an owner window, but these tests look at nothing it receives, so default
// handling is enough.
LRESULT OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

// A COLORREF keeps red in its lowest byte: 0x00C08040 becomes red 0x40, green 0x80 and blue 0xC0.
QColor Colour(COLORREF c) {
    return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Runs the real dialogs on Qt widgets without a display. TempDir is a plain base without gtest
// hooks, so SetUp and TearDown call Make and Remove themselves.
class DialogScreenshot : public ::testing::Test, public TempDir {
  protected:
    AppState state;
    HWND Owner = nullptr;

    void SetUp() override {
        // Qt reads this variable when the application object is created, so it must be set before
        // the Qt view is chosen. The final 1 replaces a value inherited from the environment.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        UseView(ViewKind::Qt);
        ASSERT_EQ(CurrentViewKind(), ViewKind::Qt);
        ResetProcessState(state);
        Make("tovel-shot");
        ASSERT_LT(Dir.string().size(), sizeof state.StartDirectory);
        strcpy(state.StartDirectory, Dir.c_str());
        LoadSettings(state);
        SetResources(ProgramResources());
        SetDefaultKeyTitles(state.StagingRecord);
        WNDCLASSA wc{};
        wc.lpfnWndProc = OwnerProc;
        wc.lpszClassName = "ScreenshotOwner";
        RegisterClassA(&wc);
        Owner = CreateWindowExA(0, "ScreenshotOwner", "owner", WS_POPUP | WS_VISIBLE, 20, 20, 700,
                                500, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(Owner, nullptr);
    }
    void TearDown() override {
        // The owner goes first, while the process state it was created in still exists; the
        // directory goes last.
        DestroyWindow(Owner);
        SetResources(nullptr);
        ResetProcessState(state);
        Remove();
    }

    /* Open a dialog, let look run on it once it is shown, then close it
    ** with its button 2. */
    INT_PTR Show(INT_PTR (*open)(AppState &, HWND), std::function<void(HWND)> look) {
        // The open call below returns only after the dialog has closed, so the work must be queued
        // beforehand. The timer fires as soon as the dialog's event loop runs.
        QTimer::singleShot(0, [look] {
            std::vector<HWND> open = core::OpenDialogs();
            if (open.empty()) {
                ADD_FAILURE() << "no dialog open";
                return;
            }
            HWND dialog = open.back();
            // Lets waiting layout and paint events finish, so that look finds the dialog as drawn.
            QApplication::processEvents();
            look(dialog);
            // Sent as a click on the button would be, so the dialog ends through its own handler
            // and open can return its result.
            SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                         (LPARAM)GetDlgItem(dialog, IDCANCEL));
        });
        return open(state, Owner);
    }

    static QImage Save(HWND dialog, const char *name) {
        QWidget *widget = qtview::ClientFor(dialog);
        // A window without a separate client widget is grabbed whole. CheckLabel makes the same
        // choice, which keeps its coordinates in step with the image.
        if (widget == nullptr)
            widget = qtview::WidgetFor(dialog);
        EXPECT_NE(widget, nullptr);
        // ASSERT cannot be used in a function that returns a value, so a missing widget yields a
        // null image, which callers must test for.
        if (widget == nullptr)
            return QImage();
        QPixmap shot = widget->grab();
        std::string path = std::string(TOVEL_ARTIFACT_DIR) + "/" + name;
        EXPECT_TRUE(shot.save(QString::fromStdString(path), "PNG")) << path;
        return shot.toImage();
    }

    /* A label's rectangle in the image: filled with the border colour, its
    ** text (other pixels) nearer its right edge than its left. */
    static void CheckLabel(HWND dialog, const QImage &image, int id) {
        SCOPED_TRACE("label " + std::to_string(id));
        QWidget *label = qtview::WidgetFor(GetDlgItem(dialog, id));
        QWidget *client =
            qtview::ClientFor(dialog) ? qtview::ClientFor(dialog) : qtview::WidgetFor(dialog);
        ASSERT_NE(label, nullptr);
        QRect r(label->mapTo(client, QPoint(0, 0)), label->size());
        // Widget coordinates are logical and image pixels are physical: at a ratio of 2 the point
        // (10, 5) is read at (20, 10).
        qreal scale = image.devicePixelRatio();
        QColor border = Colour(GetSysColor(COLOR_ACTIVEBORDER));
        // The text bounds start swapped, so the first text pixel sets both. QRect::right() is the
        // last column inside the rectangle, hence the inclusive loops.
        int backgroundPixels = 0, textLeft = r.right(), textRight = r.left(), textPixels = 0;
        for (int y = r.top(); y <= r.bottom(); y++) {
            for (int x = r.left(); x <= r.right(); x++) {
                QColor c = image.pixelColor((int)(x * scale), (int)(y * scale));
                if (c == border) {
                    backgroundPixels++;
                } else {
                    // The background must match exactly, so the blended edges of smoothed letters
                    // count as text.
                    textPixels++;
                    textLeft = std::min(textLeft, x);
                    textRight = std::max(textRight, x);
                }
            }
        }
        // More than half the area must be background: over 800 pixels for a label of 100 by 16.
        EXPECT_GT(backgroundPixels, r.width() * r.height() / 2);
        // Without any text the swapped bounds would make the alignment checks below fail with a
        // misleading message.
        ASSERT_GT(textPixels, 0) << "no text drawn";
        /* Right-aligned: the gap at the right holds at most the text's
        ** trailing blanks, and it is no wider than the gap at the left. */
        EXPECT_LE(r.right() - textRight, 12) << "text is not right-aligned";
        // For columns 10 to 109 with text from 30 to 105, the right gap is 4 and the left gap 20,
        // and 4 <= 21 passes. The extra 1 allows for rounding.
        EXPECT_LE(r.right() - textRight, textLeft - r.left() + 1) << "text is not right-aligned";
        /* The whole text fits: nothing touches the left edge. */
        EXPECT_GT(textLeft, r.left());
    }

    /* A control where the template puts it, in pixels of the dialog's units. */
    static void CheckPlace(HWND dialog, const DialogTemplate &t, int id) {
        SCOPED_TRACE("control " + std::to_string(id));
        const DialogItemTemplate *item = nullptr;
        for (int i = 0; i < t.itemCount; i++)
            if (t.items[i].id == id)
                item = &t.items[i];
        // Fatal, because item is dereferenced below.
        ASSERT_NE(item, nullptr);
        HWND control = GetDlgItem(dialog, id);
        RECT window, dialogRect;
        GetWindowRect(control, &window);
        GetWindowRect(dialog, &dialogRect);
        QWidget *widget = qtview::WidgetFor(control);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->isVisible());
        // The size Qt gives the widget must agree with the rectangle the window functions report
        // for the same control.
        EXPECT_EQ(widget->width(), window.right - window.left);
        EXPECT_EQ(widget->height(), window.bottom - window.top);
        /* Proportions of the template hold: x and y scale alike. */
        EXPECT_GT(widget->width(), 0);
        // Width per template unit times the template height predicts the height. An item of 40 by
        // 14 units shown 80 pixels wide should be 28 high; at an actual height of 28 the tolerance
        // is 2 + 5.6 pixels.
        EXPECT_NEAR((double)widget->width() / item->cx * item->cy, (double)widget->height(),
                    2.0 + widget->height() * 0.2);
    }
};

/* The Sort Parameter dialog's state for every screenshot of it. */
void FillSortState(AppState &state) {
    state.Settings.CreateUserSptFiles = 1;
    strcpy(state.CurrentParameters.InputPath, "/home/user/data/pay.dat");
    strcpy(state.CurrentParameters.OutputPath, "/home/user/data/paySrt.dat");
    state.CurrentParameters.RecordLength = 80;
    state.CurrentParameters.Keys[0] = {1, 10, 'c', 'a'};
    state.CurrentParameters.Keys[1] = {11, 4, 'i', 'd'};
    state.ParametersPresent = 1;
    state.FieldsReadBack = 1;
    strcpy(state.StagingRecord.KeyTitles[1], "Customer");
}

void FillPreferencesState(AppState &state) {
    strcpy(state.Settings.DefaultBrowseDirectory, "/home/user/data");
    memcpy(state.Settings.NameIdentifier, "Srt", 4);
    state.Settings.KeyTitling = 1;
    state.ActiveDelimiterKind = DelimitLfOnly;
}

int Lightness(QColor c) {
    return c.lightness();
}

/* The pixel of the dialog's image at a point of one of its controls, that
** point chosen from the control's own size. */
QColor PixelIn(HWND dialog, const QImage &image, int id, QPoint (*at)(QSize)) {
    QWidget *control = qtview::WidgetFor(GetDlgItem(dialog, id));
    QWidget *client =
        qtview::ClientFor(dialog) ? qtview::ClientFor(dialog) : qtview::WidgetFor(dialog);
    EXPECT_NE(control, nullptr) << "control " << id;
    if (control == nullptr)
        return QColor();
    EXPECT_TRUE(control->isVisible()) << "control " << id;
    QPoint p = control->mapTo(client, at(control->size())) * image.devicePixelRatio();
    return image.pixelColor(p);
}

TEST_F(DialogScreenshot, SortParameterDialog) {
    /* The default palette keeps the classic silver of the labels. */
    EXPECT_EQ(GetSysColor(COLOR_ACTIVEBORDER), RGB(192, 192, 192));
    EXPECT_EQ(GetSysColor(COLOR_BTNFACE), RGB(192, 192, 192));
    state.Settings.CreateUserSptFiles = 1;
    strcpy(state.CurrentParameters.InputPath, "/home/user/data/pay.dat");
    strcpy(state.CurrentParameters.OutputPath, "/home/user/data/paySrt.dat");
    state.CurrentParameters.RecordLength = 80;
    state.CurrentParameters.Keys[0] = {1, 10, 'c', 'a'};
    state.CurrentParameters.Keys[1] = {11, 4, 'i', 'd'};
    state.ParametersPresent = 1;
    state.FieldsReadBack = 1;
    strcpy(state.StagingRecord.KeyTitles[1], "Customer");
    INT_PTR result = Show(OpenSortDialog, [](HWND dialog) {
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM) "pay_a");
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM) "pay_b");
        QApplication::processEvents();
        QImage image = Save(dialog, "dialog-sort.png");
        ASSERT_FALSE(image.isNull());
        for (int id : {IDC_INPUT_LABEL, IDC_OUTPUT_LABEL, IDC_RECORD_LABEL, IDC_KEY_HEADING_LABEL,
                       IDC_KEY_TITLE_LABEL(0), IDC_KEY_TITLE_LABEL(1), IDC_KEY_TITLE_LABEL(5),
                       IDC_SAVED_ENTRIES_LABEL})
            CheckLabel(dialog, image, id);
        for (int id : {IDC_INPUT_FILE, IDC_OUTPUT_FILE, IDC_RECORD_LENGTH, IDC_KEY_POSITION(0),
                       IDC_KEY_SEQUENCE(5), IDC_SORT, IDC_SAVED_ENTRIES, IDC_REMOVE_ENTRY})
            CheckPlace(dialog, SortParameterDialog, id);
    });
    EXPECT_EQ(result, 0);
}

/* Pixels where two images of one size differ. */
int DifferentPixels(const QImage &a, const QImage &b) {
    if (a.size() != b.size())
        return a.width() * a.height() + 1;
    int n = 0;
    for (int y = 0; y < a.height(); y++)
        for (int x = 0; x < a.width(); x++)
            n += (a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF);
    return n;
}

/* The saved entries stay in sight while a box over the dialog (Remove with
** nothing chosen) waits for its answer: the box, centred over the dialog,
** covered the list's first rows, so that the list looked empty. What the
** screen shows is checked: the windows as they are stacked on it. */
TEST_F(DialogScreenshot, TheSavedEntriesStayInSightUnderAMessageBox) {
    FillSortState(state);
    QRect row, boxFrame;
    int differing = -1;
    INT_PTR result = Show(OpenSortDialog, [&](HWND dialog) {
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM) "pay_a");
        SendDlgItemMessageA(dialog, IDC_SAVED_ENTRIES, LB_ADDSTRING, 0, (LPARAM) "pay_b");
        /* The list's layout and its repaint on the screen. */
        for (int i = 0; i < 5; i++)
            QApplication::processEvents();
        auto *list =
            qobject_cast<QListWidget *>(qtview::WidgetFor(GetDlgItem(dialog, IDC_SAVED_ENTRIES)));
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(list->count(), 2);
        QRect local = list->visualItemRect(list->item(0));
        row = QRect(list->viewport()->mapToGlobal(local.topLeft()), local.size());
        QImage drawn = list->viewport()->grab(local).toImage();
        QTimer::singleShot(0, [&, drawn] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            for (int i = 0; i < 5; i++)
                QApplication::processEvents();
            boxFrame = box->frameGeometry();
            QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            screen.save(QString::fromStdString(std::string(TOVEL_ARTIFACT_DIR) +
                                               "/dialog-sort-under-box.png"));
            differing = DifferentPixels(screen.copy(row), drawn);
            box->button(QMessageBox::Ok)->click();
        });
        SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_REMOVE_ENTRY, BN_CLICKED),
                     (LPARAM)GetDlgItem(dialog, IDC_REMOVE_ENTRY));
    });
    EXPECT_EQ(result, 0);
    ASSERT_FALSE(row.isEmpty());
    ASSERT_FALSE(boxFrame.isEmpty()) << "no box came up";
    EXPECT_FALSE(boxFrame.intersects(row)) << "the box covers the first saved entry";
    EXPECT_EQ(differing, 0) << "the first saved entry on the screen is not the list's row";
}

TEST_F(DialogScreenshot, PreferencesDialog) {
    // These values are set after SetUp has loaded the settings, so loading cannot overwrite them.
    strcpy(state.Settings.DefaultBrowseDirectory, "/home/user/data");
    // Four bytes take the terminating zero along with the three letters.
    memcpy(state.Settings.NameIdentifier, "Srt", 4);
    state.Settings.KeyTitling = 1;
    state.ActiveDelimiterKind = DelimitLfOnly;
    INT_PTR result = Show(OpenPreferencesDialog, [](HWND dialog) {
        QImage image = Save(dialog, "dialog-preferences.png");
        ASSERT_FALSE(image.isNull());
        for (int id : {IDC_PREF_HEADING_LABEL, IDC_PREF_BROWSE_DIRECTORY_LABEL,
                       IDC_PREF_NAME_IDENTIFIER_LABEL, IDC_PREF_STAY_IN_SORT_LABEL,
                       IDC_PREF_DELIMITER_LABEL})
            CheckLabel(dialog, image, id);
        for (int id : {IDC_PREF_BROWSE_DIRECTORY, IDC_PREF_NAME_IDENTIFIER, IDC_PREF_DELIMITER,
                       IDC_PREF_DONE})
            CheckPlace(dialog, PreferencesDialog, id);
    });
    EXPECT_EQ(result, 0);
}

/* Under a dark desktop palette both dialogs are dark: the dialog's own
** background, the labels' background and light text on them, the
** saved-entries list and every push button's face. */
TEST_F(DialogScreenshot, DarkPaletteGivesDarkDialogs) {
    QPalette before = QApplication::palette();
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(45, 45, 48));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(30, 30, 30));
    dark.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    dark.setColor(QPalette::Button, QColor(60, 60, 64));
    dark.setColor(QPalette::ButtonText, QColor(230, 230, 230));
    dark.setColor(QPalette::Highlight, QColor(42, 130, 218));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(128, 128, 128));
    QApplication::setPalette(dark);
    struct Shot {
        const char *File;
        INT_PTR (*Open)(AppState &, HWND);
        void (*Fill)(AppState &);
        std::vector<int> Labels;
        std::vector<int> Lists;
        std::vector<int> Buttons;
    } shots[] = {
        {"dialog-sort-dark.png",
         OpenSortDialog,
         FillSortState,
         {IDC_INPUT_LABEL, IDC_RECORD_LABEL, IDC_KEY_TITLE_LABEL(1), IDC_SAVED_ENTRIES_LABEL},
         {IDC_SAVED_ENTRIES},
         {IDC_RETURN_TO_MAIN, IDC_SORT_PREFERENCES, IDC_SORT, IDC_VALIDATE, IDC_HELP, IDC_BROWSE,
          IDC_REMOVE_ENTRY}},
        {"dialog-preferences-dark.png",
         OpenPreferencesDialog,
         FillPreferencesState,
         {IDC_PREF_HEADING_LABEL, IDC_PREF_KEY_TITLING_LABEL, IDC_PREF_DELIMITER_LABEL},
         {},
         {IDC_PREF_DONE}},
    };
    for (const Shot &shot : shots) {
        SCOPED_TRACE(shot.File);
        shot.Fill(state);
        INT_PTR result = Show(shot.Open, [&shot, &dark](HWND dialog) {
            for (int id : shot.Lists)
                SendDlgItemMessageA(dialog, id, LB_ADDSTRING, 0, (LPARAM) "pay_a");
            QApplication::processEvents();
            QImage image = Save(dialog, shot.File);
            ASSERT_FALSE(image.isNull());
            EXPECT_LT(Lightness(Colour(GetSysColor(COLOR_ACTIVEBORDER))), 80);
            /* A corner of the dialog, where no control is. */
            qreal scale = image.devicePixelRatio();
            EXPECT_LT(Lightness(image.pixelColor(QPoint(2, 2) * scale)), 80);
            EXPECT_LT(Lightness(image.pixelColor(QPoint(image.width() - 3, image.height() - 3))),
                      80);
            for (int id : shot.Labels) {
                CheckLabel(dialog, image, id);
                /* The label's text is light on the dark background. */
                QWidget *label = qtview::WidgetFor(GetDlgItem(dialog, id));
                QWidget *client = qtview::ClientFor(dialog) ? qtview::ClientFor(dialog)
                                                            : qtview::WidgetFor(dialog);
                QRect r(label->mapTo(client, QPoint(0, 0)), label->size());
                int lightest = 0;
                for (int y = r.top(); y <= r.bottom(); y++)
                    for (int x = r.left(); x <= r.right(); x++)
                        lightest = std::max(lightest, Lightness(image.pixelColor(
                                                          (int)(x * scale), (int)(y * scale))));
                EXPECT_GT(lightest, 170) << "label " << id << " has no light text";
            }
            /* A list's empty rows are the palette's Base, low in the list
            ** below its one entry. */
            for (int id : shot.Lists) {
                QColor inside = PixelIn(dialog, image, id, [](QSize s) {
                    return QPoint(s.width() / 2, s.height() - 5);
                });
                EXPECT_EQ(inside.name().toStdString(),
                          dark.color(QPalette::Base).name().toStdString())
                    << "list " << id;
                /* Its entry is written in the palette's light Text. */
                auto *list = qobject_cast<QListWidget *>(qtview::WidgetFor(GetDlgItem(dialog, id)));
                ASSERT_NE(list, nullptr);
                ASSERT_EQ(list->count(), 1);
                QRect row = list->visualItemRect(list->item(0));
                QImage drawn = list->viewport()->grab(row).toImage();
                int lightest = 0;
                for (int y = 0; y < drawn.height(); y++)
                    for (int x = 0; x < drawn.width(); x++)
                        lightest = std::max(lightest, Lightness(drawn.pixelColor(x, y)));
                EXPECT_GT(lightest, 170) << "list " << id << " has no light text";
            }
            /* A push button's face, above its text: the style may
            ** shade the palette's Button a little, but the face stays dark,
            ** far from the classic silver or a light theme's face. */
            for (int id : shot.Buttons) {
                QColor face =
                    PixelIn(dialog, image, id, [](QSize s) { return QPoint(s.width() / 2, 3); });
                EXPECT_LT(Lightness(face), 110)
                    << "button " << id << " face " << face.name().toStdString();
            }
        });
        EXPECT_EQ(result, 0);
    }
    QApplication::setPalette(before);
    EXPECT_EQ(GetSysColor(COLOR_ACTIVEBORDER), RGB(192, 192, 192)) << "the classic look is back";
}

/* A desktop font of 14 points makes the Sort Parameter dialog larger by
** the same measure, with every label still holding its text. */
TEST_F(DialogScreenshot, ALargerDesktopFontMakesALargerDialog) {
    auto dialogWidth = [this](const char *file) {
        int width = 0;
        FillSortState(state);
        Show(OpenSortDialog, [&width, file](HWND dialog) {
            QApplication::processEvents();
            Save(dialog, file);
            RECT r;
            GetWindowRect(dialog, &r);
            width = r.right - r.left;
            for (int id : {IDC_INPUT_LABEL, IDC_KEY_HEADING_LABEL, IDC_SAVED_ENTRIES_LABEL})
                CheckLabel(dialog, Save(dialog, file), id);
        });
        return width;
    };
    QFont before = QApplication::font();
    int classic = dialogWidth("dialog-sort-font9.png");
    QFont large = before;
    large.setPointSizeF(14);
    QApplication::setFont(large);
    int larger = dialogWidth("dialog-sort-font14.png");
    QApplication::setFont(before);
    ASSERT_GT(classic, 0);
    EXPECT_NEAR((double)larger / classic, 14.0 / 9.0, 0.15);
    EXPECT_EQ(dialogWidth("dialog-sort-font9.png"), classic) << "back to the classic size";
}

/* At a device pixel ratio of 2 (QT_SCALE_FACTOR=2, set by the test's
** run) every pixel of the dialogs doubles: the labels still hold their
** text right-aligned, and the check boxes are as large against the text
** as at ratio 1. */
class DialogScreenshotScaled : public DialogScreenshot {};

TEST_F(DialogScreenshotScaled, BothDialogsAtTwiceTheScale) {
    ASSERT_EQ(qApp->devicePixelRatio(), 2.0) << "run with QT_SCALE_FACTOR=2";
    FillSortState(state);
    INT_PTR result = Show(OpenSortDialog, [](HWND dialog) {
        QApplication::processEvents();
        QImage image = Save(dialog, "dialog-sort-scale2.png");
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.devicePixelRatio(), 2.0);
        for (int id : {IDC_INPUT_LABEL, IDC_KEY_HEADING_LABEL, IDC_KEY_TITLE_LABEL(1)})
            CheckLabel(dialog, image, id);
    });
    EXPECT_EQ(result, 0);
    FillPreferencesState(state);
    result = Show(OpenPreferencesDialog, [](HWND dialog) {
        QApplication::processEvents();
        QImage image = Save(dialog, "dialog-preferences-scale2.png");
        ASSERT_FALSE(image.isNull());
        for (int id : {IDC_PREF_HEADING_LABEL, IDC_PREF_KEY_TITLING_LABEL})
            CheckLabel(dialog, image, id);
        for (int id : {IDC_PREF_KEY_TITLING, IDC_PREF_USE_LAST_PATH}) {
            SCOPED_TRACE(id);
            QWidget *box = qtview::WidgetFor(GetDlgItem(dialog, id));
            ASSERT_NE(box, nullptr);
            QImage picture = box->grab().toImage();
            EXPECT_EQ(picture.devicePixelRatio(), 2.0);
            RECT r;
            GetClientRect(GetDlgItem(dialog, id), &r);
            EXPECT_EQ(box->width(), r.right - r.left);
            /* The box's white square, in device pixels, is twice as wide
            ** as its side in the dialog's pixels (its rectangle less a
            ** pixel each side). */
            int left = picture.width(), right = -1;
            for (int y = 0; y < picture.height(); y++)
                for (int x = 0; x < picture.width(); x++)
                    if (picture.pixelColor(x, y).lightness() > 240) {
                        left = std::min(left, x);
                        right = std::max(right, x);
                    }
            int side = std::min(r.right - r.left, r.bottom - r.top) - 2;
            EXPECT_GE(right - left + 1, 2 * side - 4) << "the box did not scale";
        }
    });
    EXPECT_EQ(result, 0);
}

} // namespace

namespace {

/* Each fixed label of the Sort Parameter dialog holds its whole text in the
** dialog's own font, so that none is drawn smaller than the others. */
TEST_F(DialogScreenshot, FixedLabelsHoldTheirTextInTheDialogFont) {
    state.Settings.CreateUserSptFiles = 1;
    struct Label {
        int Id;
        const char *Text;
    } labels[] = {{IDC_INPUT_LABEL, "  Input File Name: "},
                  {IDC_OUTPUT_LABEL, " Output File Name: "},
                  {IDC_RECORD_LABEL, "  Record Size: "},
                  {IDC_KEY_HEADING_LABEL, "  Position    Length    Type  Seq.  "},
                  {IDC_SAVED_ENTRIES_LABEL, " Saved Sort Parameters "}};
    // Capturing labels by reference works because Show returns only after the lambda has run.
    INT_PTR result = Show(OpenSortDialog, [&labels](HWND dialog) {
        LOGFONTA font{};
        // A negative lfHeight asks for a character height, a positive one for a cell height that
        // includes internal leading.
        font.lfHeight = -core::PointsToPixels(core::DialogFontPoints(dialog));
        font.lfWeight = FW_NORMAL;
        // lfFaceName holds 32 bytes, so the face name may have at most 31 characters.
        strcpy(font.lfFaceName, core::DialogFontFace(dialog).c_str());
        for (const Label &label : labels) {
            SCOPED_TRACE(label.Text);
            int width = 0, height = 0;
            CurrentView()->MeasuringTarget()->MeasureText(font, label.Text, &width, &height);
            RECT r;
            GetClientRect(GetDlgItem(dialog, label.Id), &r);
            // A width of zero would pass the fit check below without anything having been
            // measured.
            EXPECT_GT(width, 0);
            EXPECT_LE(width, r.right - r.left);
            // The line height may exceed the label by up to 4 pixels, so a label 16 high accepts
            // 20. The width has no such allowance, and the blanks around the text count towards
            // it.
            EXPECT_LE(height, r.bottom - r.top + 4);
        }
    });
    EXPECT_EQ(result, 0);
}

} // namespace
