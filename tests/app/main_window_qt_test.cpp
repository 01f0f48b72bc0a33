/*
** The main window on the qt view, on Qt's offscreen platform: its title,
** client size and stored position, the menu as the user sees it, the three
** painted texts (the window is rendered to an image: dark pixels in each
** text's box, the near-white background elsewhere) and the About box. A
** screenshot of the window is saved in the build tree as main_window.png.
*/
#include "main_window_fixture.h"

#include "app/parameter_messages.h"
#include "common/version.h"
#include "platform/qt_view.h"
#include "platform/view.h"
#include "resources/ids.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QTimer>
#include <QWidget>

/* fontconfig keeps its caches for the life of the process once Qt has asked
** for a font; the leak checker is told so (see scripts/lsan-suppressions.txt). */
extern "C" const char *__lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace main_window_test {
namespace {

class QtMainWindow : public MainWindowTest {
  protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        UseView(ViewKind::Qt);
    }
    void TearDown() override {
        if (MainWindow() != nullptr && IsWindow(MainWindow())) {
            state.SettingsChanged = 0;
            DestroyWindow(MainWindow());
        }
        MSG msg;
        while (core::PostedMessageCount() > 0 && GetMessageA(&msg, nullptr, 0, 0) > 0) {
        }
        QApplication::processEvents();
        MainWindowTest::TearDown();
    }

    /* The window's client area as drawn now. */
    QImage Render() {
        QApplication::processEvents();
        QWidget *client = qtview::ClientFor(MainWindow());
        EXPECT_NE(client, nullptr);
        return client ? client->grab().toImage().convertToFormat(QImage::Format_RGB32) : QImage();
    }
};

bool Dark(QRgb pixel) {
    return qRed(pixel) < 128 && qGreen(pixel) < 128 && qBlue(pixel) < 128;
}

TEST_F(QtMainWindow, TitleClientSizeAndPositionFromTheSettings) {
    state.Settings.WindowLeft = 120;
    state.Settings.WindowTop = 80;
    ASSERT_NE(OpenMainWindow(), nullptr);
    QApplication::processEvents();
    QWidget *frame = qtview::WidgetFor(MainWindow());
    QWidget *client = qtview::ClientFor(MainWindow());
    ASSERT_NE(frame, nullptr);
    ASSERT_NE(client, nullptr);
    /* The window manager shows the caption without its leading blanks. */
    EXPECT_EQ(frame->windowTitle().toStdString(), "Tovel v" TOVEL_VERSION);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(client->width(), 564);
    EXPECT_EQ(client->height(), 370);
    EXPECT_EQ(frame->x(), 120);
    EXPECT_EQ(frame->y(), 80);
    EXPECT_FALSE(frame->windowIcon().isNull());
    EXPECT_FALSE(frame->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(frame->windowFlags() & Qt::WindowMinimizeButtonHint);
}

/* What a save records is where the next start puts the window: a frame the
** window system adds around the window must not move it a little further
** at every Done of the Preferences. */
TEST_F(QtMainWindow, StoredPositionComesBackUnchangedThroughASave) {
    state.Settings.WindowLeft = 120;
    state.Settings.WindowTop = 80;
    ASSERT_NE(OpenMainWindow(), nullptr);
    for (int i = 0; i < 5; i++)
        QApplication::processEvents();
    ASSERT_EQ(SaveWindowSettings(state, MainWindow()), 0);
    /* Copies: the packed fields may not be bound to a reference. */
    int32_t left = state.Settings.WindowLeft, top = state.Settings.WindowTop;
    EXPECT_EQ(left, 120);
    EXPECT_EQ(top, 80);
    RECT rect;
    ASSERT_TRUE(GetWindowRect(MainWindow(), &rect));
    EXPECT_EQ(rect.left, 120);
    EXPECT_EQ(rect.top, 80);
}

/* A stored position on no screen (from a screen that is gone, or a damaged
** settings file) brings the window up inside the screen, where it can be
** seen, and that is the position the next save records. */
TEST_F(QtMainWindow, PositionOffEveryScreenComesBackOnTheScreen) {
    state.Settings.WindowLeft = 6000;
    state.Settings.WindowTop = -5000;
    ASSERT_NE(OpenMainWindow(), nullptr);
    for (int i = 0; i < 5; i++)
        QApplication::processEvents();
    QWidget *frame = qtview::WidgetFor(MainWindow());
    ASSERT_NE(frame, nullptr);
    QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(frame->geometry().topLeft()))
        << frame->x() << "," << frame->y() << " outside the screen";
    ASSERT_EQ(SaveWindowSettings(state, MainWindow()), 0);
    int32_t left = state.Settings.WindowLeft, top = state.Settings.WindowTop;
    EXPECT_TRUE(screen.contains(QPoint(left, top))) << left << "," << top;
}

TEST_F(QtMainWindow, MenuShowsOptionsWithItsItemsInOrder) {
    ASSERT_NE(OpenMainWindow(), nullptr);
    QWidget *frame = qtview::WidgetFor(MainWindow());
    ASSERT_NE(frame, nullptr);
    QMenuBar *bar = frame->findChild<QMenuBar *>();
    ASSERT_NE(bar, nullptr);
    ASSERT_EQ(bar->actions().size(), 1);
    QAction *options = bar->actions()[0];
    EXPECT_EQ(options->text().toStdString(), "Options");
    ASSERT_NE(options->menu(), nullptr);
    std::vector<std::string> seen;
    for (QAction *item : options->menu()->actions())
        seen.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    std::vector<std::string> expected = {"&1)  Sort Dialog Screen",
                                         "-",
                                         "&2)  Set Preferences",
                                         "-",
                                         "&3)  About",
                                         "-",
                                         "&4)  Exit"};
    EXPECT_EQ(seen, expected);
}

TEST_F(QtMainWindow, TitleFontIsAnItalicBoldMonospacedFace) {
    LOGFONTA TitleFont;
    PrepareTitleFont(TitleFont);
    QFontInfo info(qtview::FontFor(TitleFont));
    EXPECT_TRUE(info.italic());
    EXPECT_TRUE(info.fixedPitch()) << info.family().toStdString();
    EXPECT_GE(info.weight(), (int)QFont::DemiBold);
}

TEST_F(QtMainWindow, PaintedTextsSitInTheirBoxesOnTheNearWhiteBackground) {
    ASSERT_NE(OpenMainWindow(), nullptr);
    int gdiBefore = LiveGdiObjectCount();
    QImage image = Render();
    ASSERT_EQ(image.width(), 564);
    ASSERT_EQ(image.height(), 370);
    image.save(QString::fromStdString(std::string(TOVEL_ARTIFACT_DIR) + "/main_window.png"));

    auto inAnyBox = [](int x, int y) {
        for (const TitleLine &line : TitleLines)
            if (x >= line.Box.left && x < line.Box.right && y >= line.Box.top &&
                y < line.Box.bottom)
                return true;
        return false;
    };
    /* Outside the three boxes nothing is drawn but the background. */
    int wrong = 0;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++)
            if (!inAnyBox(x, y) && (image.pixel(x, y) & 0xFFFFFF) != 0xFEFEFE)
                wrong++;
    EXPECT_EQ(wrong, 0) << "pixels outside the text boxes that are not 0xFEFEFE";

    for (const TitleLine &line : TitleLines) {
        SCOPED_TRACE(line.Text);
        int dark = 0, left = INT32_MAX, right = -1, top = INT32_MAX;
        for (int y = line.Box.top; y < line.Box.bottom; y++)
            for (int x = line.Box.left; x < line.Box.right; x++)
                if (Dark(image.pixel(x, y))) {
                    dark++;
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                }
        EXPECT_GT(dark, 50) << "the text is drawn in its box";
        /* Centred across the box, starting near its top. */
        int leftGap = left - line.Box.left;
        int rightGap = line.Box.right - 1 - right;
        EXPECT_LE(abs(leftGap - rightGap), line.Height / 2 + 2);
        EXPECT_GT(leftGap, 0);
        EXPECT_LT(top - line.Box.top, line.Height / 2 + 4);
    }
    EXPECT_EQ(LiveGdiObjectCount(), gdiBefore) << "painting leaves no font behind";
}

TEST_F(QtMainWindow, AboutShowsARealBoxOwnedByTheWindow) {
    ASSERT_NE(OpenMainWindow(), nullptr);
    QWidget *frame = qtview::WidgetFor(MainWindow());
    ASSERT_NE(frame, nullptr);
    std::string title, text;
    QWidget *parent = nullptr;
    /* Answer the box once it is up, as a user would. */
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget *w : QApplication::topLevelWidgets()) {
            auto *box = qobject_cast<QMessageBox *>(w);
            if (box == nullptr || !box->isVisible())
                continue;
            title = box->windowTitle().toStdString();
            text = box->text().toStdString();
            parent = box->parentWidget();
            box->button(QMessageBox::Ok)->click();
            answer.stop();
        }
    });
    answer.start(10);
    SendMessageA(MainWindow(), WM_COMMAND, MAKEWPARAM(CMD_ABOUT, 0), 0);
    answer.stop();
    EXPECT_EQ(title, "ABOUT");
    EXPECT_EQ(text.rfind(TOVEL_NAME_WITH_DIGITS " v" TOVEL_VERSION, 0), 0u) << text;
    EXPECT_EQ(parent, frame);
    EXPECT_TRUE(IsWindow(MainWindow()));
}

} // namespace
} // namespace main_window_test
