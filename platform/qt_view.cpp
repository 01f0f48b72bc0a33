/*
** The qt view: Qt 6 Widgets show the core's windows and turn what the user
** does back into the core's user actions, which send the messages Windows
** would send. The core stays the truth: every widget is made, changed and
** removed when the core says a window came, changed or went, and a widget's
** own change (a typed text, a click, a chosen row) goes to the core first
** and is then mirrored back from it.
**
** Top-level windows get a frame widget with the menu bar above a client
** widget that paints through WM_PAINT; dialogs get a frame widget of their
** own; owner-drawn buttons paint through WM_DRAWITEM. Every paint draws on a
** device context target that wraps a QPainter.
*/
#include "platform/qt_view.h"
#include "platform/core.h"
#include "platform/view_interface.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSessionManager>
#include <QShortcut>
#include <QSocketNotifier>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

QColor Colour(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

QString Qs(const std::string &text) {
    return QString::fromUtf8(text.data(), (qsizetype)text.size());
}

std::string Std(const QString &text) {
    return text.toUtf8().toStdString();
}

/* A caption as the window manager shows it: the blanks that centre or
** indent it inside the program would only push it aside in a title bar or
** a window list. */
QString WindowTitle(const std::string &caption) {
    return Qs(caption).trimmed();
}

/* Set while the view copies the core's state into a widget, so that the
** widget's own signals are not taken for the user's actions. */
int Syncing = 0;
struct SyncGuard {
    SyncGuard() { Syncing++; }
    ~SyncGuard() { Syncing--; }
};

/* The top-level window whose move the window system reported: the core
** takes the new position, and the view must not place the window again. */
HWND MovedByWindowSystem = nullptr;

/* A top-level window's position is its frame's top left corner, title bar
** included, as the program reckons it: Qt places a window moved by move()
** by its frame (on X11 through the north-west gravity that a window
** manager honours when it frames the window) and pos() reads the frame's
** corner back, so a stored position comes back unchanged and a window at
** 0,0 shows its whole title bar. */

/* A device context's canvas on a QPainter. */
class PainterTarget : public DrawTarget {
  public:
    explicit PainterTarget(QPainter *painter) : Painter(painter) {}
    void MeasureText(const LOGFONTA &font, const std::string &text, int *width,
                     int *height) override {
        QFontMetrics metrics(qtview::FontFor(font));
        *width = metrics.horizontalAdvance(Qs(text));
        *height = metrics.height();
    }
    void FillRect(const RECT &rect, COLORREF colour) override {
        Painter->fillRect(
            QRect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top),
            Colour(colour));
    }
    void TextOut(int x, int y, const std::string &text, const LOGFONTA &font, COLORREF textColour,
                 COLORREF backColour, bool opaque, const RECT *clip) override {
        QFont f = qtview::FontFor(font);
        QFontMetrics metrics(f);
        QString s = Qs(text);
        Painter->save();
        if (clip)
            Painter->setClipRect(
                QRect(clip->left, clip->top, clip->right - clip->left, clip->bottom - clip->top));
        if (opaque)
            Painter->fillRect(QRect(x, y, metrics.horizontalAdvance(s), metrics.height()),
                              Colour(backColour));
        Painter->setFont(f);
        Painter->setPen(Colour(textColour));
        Painter->drawText(x, y + metrics.ascent(), s);
        Painter->restore();
    }

  private:
    QPainter *Painter;
};

/* Measures with the real fonts and draws nowhere. */
class MeasureTarget : public DrawTarget {
  public:
    void MeasureText(const LOGFONTA &font, const std::string &text, int *width,
                     int *height) override {
        QFontMetrics metrics(qtview::FontFor(font));
        *width = metrics.horizontalAdvance(Qs(text));
        *height = metrics.height();
    }
    void FillRect(const RECT &, COLORREF) override {}
    void TextOut(int, int, const std::string &, const LOGFONTA &, COLORREF, COLORREF, bool,
                 const RECT *) override {}
};

void PaintOn(QWidget *widget, HWND window) {
    QPainter painter(widget);
    PainterTarget target(&painter);
    core::PaintWindow(window, &target);
}

/* The client area of a top-level window of a registered class, and any
** child window of a registered class: painted through WM_PAINT. */
class ClientWidget : public QWidget {
  public:
    ClientWidget(HWND window, QWidget *parent) : QWidget(parent), Window(window) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent *) override { PaintOn(this, Window); }

  private:
    HWND Window;
};

/* The innermost open dialog that window owns, itself or through a dialog
** it owns; null when none is over it. */
HWND DialogOver(HWND window) {
    std::vector<HWND> open = core::OpenDialogs();
    for (auto d = open.rbegin(); d != open.rend(); ++d) {
        for (HWND owner = core::Owner(*d); owner != nullptr; owner = core::Owner(owner))
            if (owner == window)
                return *d;
    }
    return nullptr;
}

QWidget *FrameOf(HWND window);

/* The frame of a top-level window or of a dialog. Closing it is WM_CLOSE;
** the window procedure decides. */
class FrameWidget : public QWidget {
  public:
    FrameWidget(HWND window, bool dialog) : QWidget(nullptr), Window(window), Dialog(dialog) {}
    HWND Window;
    bool Dialog;

  protected:
    void paintEvent(QPaintEvent *) override {
        if (Dialog)
            PaintOn(this, Window);
    }
    void closeEvent(QCloseEvent *event) override {
        event->ignore();
        if (Syncing)
            return;
        if (IsWindowEnabled(Window)) {
            SendMessageA(Window, WM_CLOSE, 0, 0);
            return;
        }
        /* A window under a modal dialog hands the request to that dialog,
        ** as its Cancel (the progress window stops the sort), instead of
        ** ignoring it silently. */
        if (HWND over = DialogOver(Window); over && IsWindowEnabled(over))
            SendMessageA(over, WM_CLOSE, 0, 0);
    }
    bool event(QEvent *event) override {
        if (event->type() == QEvent::WindowActivate && !Syncing && core::Exists(Window) &&
            !IsWindowEnabled(Window))
            QTimer::singleShot(0, this, [this] { BringDialogOverToFront(); });
        return QWidget::event(event);
    }
    /* A click on a window that waits for a dialog over it brings that
    ** dialog up in front, so that it never hides behind its owner. */
    void BringDialogOverToFront() {
        if (!core::Exists(Window) || IsWindowEnabled(Window))
            return;
        HWND over = DialogOver(Window);
        QWidget *frame = over ? FrameOf(over) : nullptr;
        if (frame && frame->isVisible()) {
            frame->raise();
            frame->activateWindow();
        }
    }
    void changeEvent(QEvent *event) override {
        QWidget::changeEvent(event);
        if (event->type() != QEvent::WindowStateChange || Syncing || !core::Exists(Window))
            return;
        bool minimized = isMinimized();
        if (minimized && !(core::Style(Window) & WS_MINIMIZEBOX) && !core::Minimized(Window)) {
            /* A window without a minimise box that a window manager
            ** minimised anyway (some draw the button for every window)
            ** comes back at once: a modal dialog minimised over a
            ** minimised owner would leave nothing on the screen. */
            QTimer::singleShot(0, this, [this] {
                if (isMinimized())
                    showNormal();
            });
            return;
        }
        if (minimized != core::Minimized(Window)) {
            SyncGuard guard;
            ShowWindow(Window, minimized ? SW_SHOWMINNOACTIVE : SW_RESTORE);
        }
    }
    void moveEvent(QMoveEvent *event) override {
        QWidget::moveEvent(event);
        if (Syncing || !core::Exists(Window) || !isVisible())
            return;
        core::Geometry g = core::WindowGeometry(Window);
        QPoint at = pos();
        if (g.X != at.x() || g.Y != at.y()) {
            SyncGuard guard;
            HWND before = MovedByWindowSystem;
            MovedByWindowSystem = Window;
            SetWindowPos(Window, nullptr, at.x(), at.y(), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            MovedByWindowSystem = before;
        }
    }
};

/* A button the dialog paints (BS_OWNERDRAW) through WM_DRAWITEM, or a user
** button (BS_USERBUTTON) showing its text on the button face. */
class DrawnButton : public QWidget {
  public:
    DrawnButton(HWND window, bool ownerDrawn, QWidget *parent)
        : QWidget(parent), Window(window), OwnerDrawn(ownerDrawn) {}

  protected:
    void paintEvent(QPaintEvent *) override {
        if (OwnerDrawn) {
            PaintOn(this, Window);
        } else {
            QPainter painter(this);
            painter.fillRect(rect(), Colour(GetSysColor(COLOR_BTNFACE)));
            std::string text = core::Text(Window);
            if (!text.empty()) {
                painter.setFont(font());
                painter.setPen(Colour(GetSysColor(isEnabled() ? COLOR_BTNTEXT : COLOR_GRAYTEXT)));
                painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, Qs(text));
            }
        }
        if (hasFocus())
            DrawFocusFrame();
    }
    /* A label that is a tab stop shows that it has the focus, whatever its
    ** owner draws: Space then acts on it. */
    void DrawFocusFrame() {
        QPainter painter(this);
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = rect();
        frame.backgroundColor = Colour(GetSysColor(COLOR_BTNFACE));
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
    void focusInEvent(QFocusEvent *event) override {
        QWidget::focusInEvent(event);
        update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QWidget::focusOutEvent(event);
        update();
    }
    void mouseReleaseEvent(QMouseEvent *event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            core::UserClickButton(Window);
    }
    void keyPressEvent(QKeyEvent *event) override {
        if (event->key() == Qt::Key_Space)
            core::UserClickButton(Window);
        else
            QWidget::keyPressEvent(event);
    }

  private:
    HWND Window;
    bool OwnerDrawn;
};

/* A list box. Only the user's click on an item or a key that moves the
** cursor is a choice (LBN_SELCHANGE): Qt's own moves of its current row (the
** first row made current when the list gets the focus, a refill) never
** reach the core, and the widget shows the core's selection, nothing else. */
class ListBoxWidget : public QListWidget {
  public:
    ListBoxWidget(HWND window, QWidget *parent) : QListWidget(parent), Window(window) {}

    /* The core's selection shown: a selected row, or no current row at all. */
    void ShowSelection() {
        SyncGuard guard;
        int selected = core::Selection(Window);
        if (selected >= 0 && selected < count()) {
            setCurrentRow(selected);
        } else {
            clearSelection();
            setCurrentIndex(QModelIndex());
        }
    }

  protected:
    void focusInEvent(QFocusEvent *event) override {
        QListWidget::focusInEvent(event);
        if (core::Exists(Window))
            ShowSelection();
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent *event) override {
        QListWidget::focusOutEvent(event);
        viewport()->update();
    }
    void paintEvent(QPaintEvent *event) override {
        QListWidget::paintEvent(event);
        /* With the focus and nothing chosen, a focus frame on the first row
        ** shows where the arrow keys will act. */
        if (!hasFocus() || count() == 0 || !selectedItems().isEmpty())
            return;
        QPainter painter(viewport());
        QStyleOptionFocusRect frame;
        frame.initFrom(this);
        frame.rect = visualItemRect(item(0));
        frame.backgroundColor = palette().base().color();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &frame, &painter, this);
    }
    void mousePressEvent(QMouseEvent *event) override {
        int row = indexAt(event->position().toPoint()).row();
        QListWidget::mousePressEvent(event);
        if (event->button() == Qt::LeftButton && row >= 0 && !Syncing && core::Exists(Window))
            core::UserSelectListItem(Window, row);
        if (core::Exists(Window))
            ShowSelection();
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        /* Dragging over the rows chooses nothing that a click did not. */
        event->accept();
    }
    void keyPressEvent(QKeyEvent *event) override {
        QListWidget::keyPressEvent(event);
        if (Syncing || !core::Exists(Window))
            return;
        int row = currentRow();
        if (row >= 0 && row != core::Selection(Window))
            core::UserSelectListItem(Window, row);
        if (core::Exists(Window))
            ShowSelection();
    }

  private:
    HWND Window;
};

struct Mirror {
    QWidget *Outer = nullptr;  /* the frame or the control */
    QWidget *Client = nullptr; /* where children go and WM_PAINT draws */
};

class QtViewImpl : public View {
  public:
    std::map<HWND, Mirror> Mirrors;

    ViewKind Kind() const override { return ViewKind::Qt; }
    bool CanCreateWindows() const override { return true; }

    void WindowCreated(HWND window) override {
        SyncGuard guard;
        Mirror m;
        DWORD style = core::Style(window);
        if (!(style & WS_CHILD))
            m = MakeFrame(window);
        else
            m = MakeControl(window);
        if (!m.Outer)
            return;
        Mirrors[window] = m;
        ApplyGeometry(window);
        ApplyText(window);
        ApplyState(window);
    }

    void WindowDestroyed(HWND window) override {
        auto it = Mirrors.find(window);
        if (it == Mirrors.end())
            return;
        QWidget *w = it->second.Outer;
        Mirrors.erase(it);
        SyncGuard guard;
        w->hide();
        /* Its children's widgets go with it; this may run inside one of its
        ** own event handlers, so the deletion waits for the event loop. */
        w->deleteLater();
    }

    void WindowChanged(HWND window, WindowChange what) override {
        if (!Mirrors.count(window))
            return;
        SyncGuard guard;
        switch (what) {
        case WindowChange::Text:
            ApplyText(window);
            break;
        case WindowChange::State:
            ApplyState(window);
            break;
        case WindowChange::Check:
            if (auto *box = qobject_cast<QAbstractButton *>(Mirrors[window].Outer))
                box->setChecked(core::CheckState(window) != BST_UNCHECKED);
            break;
        case WindowChange::Items:
        case WindowChange::Selection:
            ApplyList(window);
            break;
        case WindowChange::Geometry:
            /* A move the window system made (a window manager's passing
            ** positions while it frames the window among them) is only
            ** recorded; placing the window there again would fight it. */
            if (window != MovedByWindowSystem)
                ApplyGeometry(window);
            break;
        case WindowChange::Value:
            ApplyProgress(window);
            break;
        case WindowChange::Focus:
            if (core::Focus() == window) {
                QWidget *w = Mirrors[window].Outer;
                if (w->isVisible())
                    w->setFocus(Qt::OtherFocusReason);
            }
            break;
        }
    }

    int ShowMessageBox(HWND owner, LPCSTR text, LPCSTR caption, UINT type) override {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        if ((type & 0xF0) == MB_ICONERROR)
            icon = QMessageBox::Critical;
        else if ((type & 0xF0) == MB_ICONWARNING)
            icon = QMessageBox::Warning;
        else if ((type & 0xF0) == MB_ICONINFORMATION)
            icon = QMessageBox::Information;
        QMessageBox::StandardButtons buttons = QMessageBox::Ok;
        switch (type & MB_TYPEMASK) {
        case MB_OKCANCEL:
            buttons = QMessageBox::Ok | QMessageBox::Cancel;
            break;
        case MB_YESNO:
            buttons = QMessageBox::Yes | QMessageBox::No;
            break;
        case MB_YESNOCANCEL:
            buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
            break;
        default:
            break;
        }
        QMessageBox box(icon, WindowTitle(caption ? caption : "Error"), Qs(text ? text : ""),
                        buttons, TopWidget(owner));
        box.setTextFormat(Qt::PlainText);
        KeepTitleWhole(&box);
        if (box.parentWidget()) {
            box.setWindowModality(Qt::WindowModal);
            KeepListsInSight(&box);
        }
        int answer = box.exec();
        switch (answer) {
        case QMessageBox::Cancel:
            return IDCANCEL;
        case QMessageBox::Yes:
            return IDYES;
        case QMessageBox::No:
            return IDNO;
        case QMessageBox::Ok:
            return IDOK;
        default:
            /* Closed without a button: what Escape means for these buttons. */
            return (buttons & QMessageBox::Cancel) ? IDCANCEL : IDOK;
        }
    }

    bool WaitForPostedMessage() override {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        /* The widgets of destroyed windows go here, in the program's own
        ** loop, where none of their event handlers can be under way. */
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return true;
    }

    bool WaitForModalInput(HWND) override {
        QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return true;
    }

    void WakeUp() override {
        if (QCoreApplication *app = QCoreApplication::instance())
            if (QAbstractEventDispatcher *events =
                    QAbstractEventDispatcher::instance(app->thread()))
                events->wakeUp(); /* safe from any thread */
    }

    bool ChooseOpenFile(const OpenFileRequest &request, std::string *path) override {
        QFileDialog dialog(TopWidget(request.Owner), WindowTitle(request.Title),
                           Qs(request.InitialDir));
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode((request.Flags & OFN_FILEMUSTEXIST) ? QFileDialog::ExistingFile
                                                               : QFileDialog::AnyFile);
        QStringList filters;
        for (const auto &f : request.Filters)
            filters << NameFilter(f.first, f.second);
        if (!filters.isEmpty()) {
            dialog.setNameFilters(filters);
            dialog.selectNameFilter(filters.value(request.FilterIndex));
        }
        dialog.setViewMode(QFileDialog::Detail);
        dialog.resize(FileDialogSize(dialog.parentWidget()));
        bool chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty();
        if (chosen)
            *path = Std(dialog.selectedFiles().first());
        /* The program goes on at once (a default name, a message box); what
        ** the file dialog covered is painted now, not when it next waits. */
        dialog.hide();
        RepaintVisibleFrames();
        return chosen;
    }

    void UpdateWindowNow(HWND window) override {
        auto it = Mirrors.find(window);
        QWidget *w = it == Mirrors.end() ? nullptr : it->second.Client;
        if (w && w->isVisible())
            w->repaint();
        else
            View::UpdateWindowNow(window);
    }

    void InvalidateWindow(HWND window) override {
        auto it = Mirrors.find(window);
        if (it != Mirrors.end())
            it->second.Client->update();
    }

    DrawTarget *MeasuringTarget() override {
        static MeasureTarget target;
        return &target;
    }

    /* The palette is the desktop's when it is not Qt's own default one;
    ** under the default the classic colours stay, pixel for pixel. */
    static bool DesktopPalette() {
        return QApplication::palette() != QApplication::style()->standardPalette();
    }

    bool SystemColour(int index, COLORREF *colour) override {
        if (!DesktopPalette())
            return false;
        QPalette palette = QApplication::palette();
        QColor c;
        switch (index) {
        case COLOR_BTNFACE:
        case COLOR_ACTIVEBORDER:
        case COLOR_INACTIVEBORDER:
        case COLOR_MENU:
            c = palette.color(QPalette::Window);
            break;
        case COLOR_WINDOW:
            c = palette.color(QPalette::Base);
            break;
        case COLOR_WINDOWTEXT:
        case COLOR_MENUTEXT:
            c = palette.color(QPalette::WindowText);
            break;
        case COLOR_BTNTEXT:
            c = palette.color(QPalette::ButtonText);
            break;
        case COLOR_GRAYTEXT:
            c = palette.color(QPalette::Disabled, QPalette::WindowText);
            break;
        case COLOR_HIGHLIGHT:
            c = palette.color(QPalette::Highlight);
            break;
        case COLOR_HIGHLIGHTTEXT:
            c = palette.color(QPalette::HighlightedText);
            break;
        case COLOR_BTNSHADOW:
            c = palette.color(QPalette::Dark);
            break;
        case COLOR_BTNHIGHLIGHT:
            c = palette.color(QPalette::Light);
            break;
        default:
            return false;
        }
        *colour = RGB(c.red(), c.green(), c.blue());
        return true;
    }

    /* The desktop's font size against the size Qt gives when the desktop
    ** names none: a larger desktop font makes the dialogs larger too. */
    double FontScale() override {
        QFont desktop = QApplication::font();
        double points = desktop.pointSizeF();
        if (points <= 0 && desktop.pixelSize() > 0)
            points = desktop.pixelSize() * 72.0 / 96.0;
        return points > ClassicDesktopPoints ? points / ClassicDesktopPoints : 1.0;
    }
    static constexpr double ClassicDesktopPoints = 9.0;

    void DialogBaseUnits(const char *face, int points, int *baseX, int *baseY) override {
        LOGFONTA font{};
        font.lfHeight = -core::PointsToPixels(points > 0 ? points : 8);
        font.lfWeight = FW_NORMAL;
        qstrncpy(font.lfFaceName, face ? face : "MS Sans Serif", LF_FACESIZE);
        QFontMetrics metrics(qtview::FontFor(font));
        /* The average width of the 52 letters, rounded, as Windows reckons it. */
        int letters = metrics.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        *baseX = (letters / 26 + 1) / 2;
        *baseY = metrics.height();
    }

  private:
    /* Wide enough for the name, size, type and date columns of the detail
    ** view, within the screen the owner is on. */
    static QSize FileDialogSize(QWidget *owner) {
        QSize size(FileDialogWidth, FileDialogHeight);
        QScreen *screen = owner ? owner->screen() : QGuiApplication::primaryScreen();
        if (screen)
            size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
        return size;
    }
    static constexpr int FileDialogWidth = 820;
    static constexpr int FileDialogHeight = 500;

    /* Exposed parts of the windows painted at once, before the program runs on. */
    void RepaintVisibleFrames() {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        for (auto &entry : Mirrors) {
            QWidget *frame = entry.second.Outer;
            if (!(core::Style(entry.first) & WS_CHILD) && frame->isVisible() &&
                !frame->isMinimized())
                frame->repaint();
        }
    }

    /* A window manager puts an icon and three buttons beside a title; a box
    ** that is only as wide as its text would show a short title as "...".
    ** A spacer across the box's grid makes it wide enough for the whole
    ** title in a bold title-bar font. */
    static void KeepTitleWhole(QMessageBox *box) {
        QFont title = QApplication::font();
        title.setBold(true);
        int width = QFontMetrics(title).horizontalAdvance(box->windowTitle()) + TitleBarExtras;
        if (auto *grid = qobject_cast<QGridLayout *>(box->layout()))
            grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                          grid->rowCount(), 0, 1, grid->columnCount());
    }
    /* Room in a title bar besides the title: icon, buttons and margins. */
    static constexpr int TitleBarExtras = 130;

    /* A box centred over a dialog can hide the rows of the dialog's list
    ** (short entries sit in its top-left corner), so that the list looks
    ** empty for as long as the box waits. Such a box goes beside the list
    ** instead, still over the dialog where it fits; elsewhere it stays
    ** where Qt centres it. */
    static void KeepListsInSight(QMessageBox *box) {
        QWidget *owner = box->parentWidget();
        std::vector<QRect> lists = FilledLists(owner);
        if (lists.empty())
            return;
        box->adjustSize();
        QRect ownerFrame = owner->frameGeometry();
        QRect inner = owner->geometry();
        /* The box gets the owner's decoration from the window manager. */
        QSize outer = box->size() + (ownerFrame.size() - inner.size());
        QRect centred(QPoint(0, 0), outer);
        centred.moveCenter(ownerFrame.center());
        auto clear = [&lists](const QRect &r) {
            return std::none_of(lists.begin(), lists.end(),
                                [&r](const QRect &list) { return list.intersects(r); });
        };
        if (clear(centred))
            return;
        QScreen *screen = owner->screen();
        QRect room = screen ? screen->availableGeometry() : QRect();
        for (const QRect &place : PlacesBeside(lists, centred, ownerFrame)) {
            if (clear(place) && (room.isEmpty() || room.contains(place))) {
                box->move(place.topLeft());
                return;
            }
        }
    }

    /* The screen rectangles of the owner's shown lists that hold rows. */
    static std::vector<QRect> FilledLists(QWidget *owner) {
        std::vector<QRect> lists;
        for (QListWidget *list : owner->findChildren<QListWidget *>())
            if (list->isVisible() && list->count() > 0)
                lists.emplace_back(list->mapToGlobal(QPoint(0, 0)), list->size());
        return lists;
    }

    /* Places for a box of the centred one's size: beside each list, left,
    ** below, above or right of it, in the dialog's middle the other way. */
    static std::vector<QRect> PlacesBeside(const std::vector<QRect> &lists, const QRect &centred,
                                           const QRect &ownerFrame) {
        const int gap = 8;
        std::vector<QRect> places;
        for (const QRect &list : lists) {
            QRect left = centred, below = centred, above = centred, right = centred;
            left.moveRight(list.left() - gap);
            below.moveTop(list.bottom() + gap);
            above.moveBottom(list.top() - gap);
            right.moveLeft(list.right() + gap);
            for (const QRect &place : {left, below, above, right})
                if (ownerFrame.contains(place))
                    places.push_back(place);
            for (const QRect &place : {left, below, above, right})
                if (!ownerFrame.contains(place))
                    places.push_back(place);
        }
        return places;
    }

    /* "Text Files (*.txt)" with "*.txt": Qt reads the patterns from the
    ** parentheses; "*.*" means every file, as it does in Windows. */
    static QString NameFilter(const std::string &name, const std::string &pattern) {
        QString label = Qs(name);
        int paren = (int)label.lastIndexOf(QLatin1Char('('));
        if (paren > 0)
            label = label.left(paren).trimmed();
        QString patterns = Qs(pattern).replace(QLatin1Char(';'), QLatin1Char(' '));
        patterns.replace(QStringLiteral("*.*"), QStringLiteral("*"));
        return label + QStringLiteral(" (") + patterns + QStringLiteral(")");
    }

    /* The frame a box or a file dialog is shown over: the owner's, or when
    ** that is minimised or hidden (the main window under a dialog) the
    ** innermost open dialog's, so that the box is never out of sight. */
    QWidget *TopWidget(HWND window) {
        while (window && (core::Style(window) & WS_CHILD))
            window = core::Parent(window);
        auto it = Mirrors.find(window);
        QWidget *frame = it == Mirrors.end() ? nullptr : it->second.Outer;
        if (frame && frame->isVisible() && !frame->isMinimized())
            return frame;
        std::vector<HWND> dialogs = core::OpenDialogs();
        for (auto d = dialogs.rbegin(); d != dialogs.rend(); ++d) {
            auto m = Mirrors.find(*d);
            if (m != Mirrors.end() && m->second.Outer->isVisible())
                return m->second.Outer;
        }
        return nullptr;
    }

    QWidget *ParentClient(HWND window) {
        auto it = Mirrors.find(core::Parent(window));
        return it == Mirrors.end() ? nullptr : it->second.Client;
    }

    QFont ControlFont(HWND window) {
        LOGFONTA font{};
        HWND dialog = core::IsDialog(window) ? window : core::Parent(window);
        if (core::IsDialog(dialog)) {
            font.lfHeight = -core::PointsToPixels(core::DialogFontPoints(dialog));
            font.lfWeight = FW_NORMAL;
            qstrncpy(font.lfFaceName, core::DialogFontFace(dialog).c_str(), LF_FACESIZE);
            return qtview::FontFor(font);
        }
        return QApplication::font();
    }

    /* F10, and Alt with the first letter of a pop-up's text, open the pop-up,
    ** as desktop users expect; the text itself stays as the menu gives it. */
    static void OpenMenuOnKeys(QWidget *frame, QMenuBar *bar, QMenu *popup) {
        auto open = [bar, popup] {
            if (bar->isEnabled() && bar->isVisible())
                bar->setActiveAction(popup->menuAction());
        };
        auto *f10 = new QShortcut(QKeySequence(Qt::Key_F10), frame);
        QObject::connect(f10, &QShortcut::activated, bar, open);
        QString text = popup->title();
        if (text.contains(QLatin1Char('&')) || text.trimmed().isEmpty())
            return; /* a mnemonic of its own */
        QChar letter = text.trimmed().at(0).toUpper();
        if (letter < QLatin1Char('A') || letter > QLatin1Char('Z'))
            return;
        auto *alt = new QShortcut(
            QKeySequence(Qt::ALT | Qt::Key(Qt::Key_A + (letter.unicode() - 'A'))), frame);
        QObject::connect(alt, &QShortcut::activated, bar, open);
    }

    /* The program's icon at the sizes a window manager and a panel ask for,
    ** each square of the picture a whole number of pixels, so that it
    ** stays sharp at any device pixel ratio. */
    static QIcon ScaledIcon(const char *const *xpm) {
        QPixmap picture(xpm);
        QIcon icon;
        if (picture.isNull())
            return icon;
        for (int factor : {1, 2, 3, 4, 8})
            icon.addPixmap(picture.scaled(picture.size() * factor, Qt::IgnoreAspectRatio,
                                          Qt::FastTransformation));
        icon.addPixmap(
            picture.scaled(picture.size() / 2, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        return icon;
    }

    /* A dialog owned by a dialog (the progress window by the Sort
    ** Parameter dialog) belongs to that dialog's window for the window
    ** manager (transient for it under X), which keeps it above its owner. */
    void StayOverOwningDialog(HWND window, QWidget *frame) {
        HWND owner = core::Owner(window);
        auto it = Mirrors.find(owner);
        if (owner == nullptr || !core::IsDialog(owner) || it == Mirrors.end())
            return;
        QWidget *ownerFrame = it->second.Outer;
        ownerFrame->winId();
        frame->winId();
        if (frame->windowHandle() && ownerFrame->windowHandle())
            frame->windowHandle()->setTransientParent(ownerFrame->windowHandle());
    }

    Mirror MakeFrame(HWND window) {
        bool dialog = core::IsDialog(window);
        DWORD style = core::Style(window);
        auto *frame = new FrameWidget(window, dialog);
        Qt::WindowFlags flags = dialog ? Qt::Dialog : Qt::Window;
        if ((style & WS_CAPTION) == WS_CAPTION || !dialog) {
            flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint;
            if (style & WS_SYSMENU)
                flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
            if (style & WS_MINIMIZEBOX)
                flags |= Qt::WindowMinimizeButtonHint;
            if ((style & WS_MAXIMIZEBOX) && !dialog)
                flags |= Qt::WindowMaximizeButtonHint;
        } else {
            flags |= Qt::FramelessWindowHint; /* a dialog frame without a caption */
        }
        frame->setWindowFlags(flags);
        if (const char *const *xpm = core::WindowIcon(window)) {
            QIcon icon = ScaledIcon(xpm);
            frame->setWindowIcon(icon);
            /* Dialogs, boxes and the file dialog carry the program's icon too. */
            if (QApplication::windowIcon().isNull())
                QApplication::setWindowIcon(icon);
        }
        if (dialog)
            StayOverOwningDialog(window, frame);
        Mirror m;
        m.Outer = frame;
        if (dialog) {
            m.Client = frame;
            frame->setFont(ControlFont(window));
            frame->setFocusPolicy(Qt::ClickFocus);
            return m;
        }
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        if (const MenuTemplate *menu = core::WindowMenu(window)) {
            auto *bar = new QMenuBar(frame);
            QMenu *popup = bar->addMenu(Qs(menu->popupText ? menu->popupText : ""));
            for (int i = 0; i < menu->itemCount; i++) {
                const MenuItemTemplate &item = menu->items[i];
                if (item.flags & MF_SEPARATOR) {
                    popup->addSeparator();
                    continue;
                }
                QAction *action = popup->addAction(Qs(item.text ? item.text : ""));
                action->setEnabled(!(item.flags & MF_GRAYED));
                UINT id = item.id;
                QObject::connect(action, &QAction::triggered,
                                 [window, id] { core::UserChooseMenuCommand(window, id); });
            }
            layout->setMenuBar(bar);
            OpenMenuOnKeys(frame, bar, popup);
        }
        auto *client = new ClientWidget(window, frame);
        layout->addWidget(client);
        layout->setSizeConstraint(QLayout::SetFixedSize); /* a fixed frame */
        m.Client = client;
        return m;
    }

    Mirror MakeControl(HWND window) {
        QWidget *parent = ParentClient(window);
        if (!parent)
            return Mirror{};
        std::string cls = core::ClassName(window);
        for (char &c : cls)
            c = (char)toupper((unsigned char)c);
        DWORD style = core::Style(window);
        QWidget *w = nullptr;
        if (cls == "BUTTON") {
            switch (style & BS_TYPEMASK) {
            case BS_OWNERDRAW:
                w = new DrawnButton(window, true, parent);
                break;
            case BS_USERBUTTON:
                w = new DrawnButton(window, false, parent);
                break;
            case BS_CHECKBOX:
            case BS_AUTOCHECKBOX:
            case BS_3STATE:
            case BS_AUTO3STATE: {
                auto *box = new QCheckBox(parent);
                QObject::connect(box, &QCheckBox::clicked, [window, box] {
                    if (Syncing)
                        return;
                    core::UserClickButton(window);
                    SyncGuard guard; /* the core decides the state */
                    if (core::Exists(window))
                        box->setChecked(core::CheckState(window) != BST_UNCHECKED);
                });
                w = box;
                break;
            }
            case BS_RADIOBUTTON:
            case BS_AUTORADIOBUTTON: {
                auto *radio = new QRadioButton(parent);
                radio->setAutoExclusive(false); /* the core keeps the group */
                QObject::connect(radio, &QRadioButton::clicked, [window, radio] {
                    if (Syncing)
                        return;
                    core::UserClickButton(window);
                    SyncGuard guard;
                    if (core::Exists(window))
                        radio->setChecked(core::CheckState(window) != BST_UNCHECKED);
                });
                w = radio;
                break;
            }
            default: {
                auto *button = new QPushButton(parent);
                button->setAutoDefault(false);
                QObject::connect(button, &QPushButton::clicked, [window] {
                    if (!Syncing)
                        core::UserClickButton(window);
                });
                w = button;
                break;
            }
            }
        } else if (cls == "EDIT") {
            auto *edit = new QLineEdit(parent);
            edit->setFrame(style & WS_BORDER);
            edit->setReadOnly(style & ES_READONLY);
            if (style & ES_RIGHT)
                edit->setAlignment(Qt::AlignRight);
            else if (style & ES_CENTER)
                edit->setAlignment(Qt::AlignHCenter);
            edit->setTextMargins(0, 0, 0, 0);
            QObject::connect(edit, &QLineEdit::textEdited, [window, edit](const QString &text) {
                if (Syncing)
                    return;
                core::UserTypeText(window, Std(text).c_str());
                /* What the field refused (its limit, its width) goes again. */
                SyncGuard guard;
                if (core::Exists(window) && Qs(core::Text(window)) != edit->text())
                    edit->setText(Qs(core::Text(window)));
            });
            w = edit;
        } else if (cls == "LISTBOX") {
            auto *list = new ListBoxWidget(window, parent);
            list->setFrameShape((style & WS_BORDER) ? QFrame::Box : QFrame::NoFrame);
            list->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded
                                                                  : Qt::ScrollBarAlwaysOff);
            QObject::connect(list, &QListWidget::itemDoubleClicked,
                             [window, list](QListWidgetItem *item) {
                                 if (!Syncing)
                                     core::UserDoubleClickListItem(window, list->row(item));
                             });
            w = list;
        } else if (cls == "MSCTLS_PROGRESS32") {
            auto *bar = new QProgressBar(parent);
            bar->setTextVisible(false);
            w = bar;
        } else if (cls == "STATIC") {
            auto *label = new QLabel(parent);
            label->setTextFormat(Qt::PlainText);
            if ((style & 0x1F) == SS_CENTER)
                label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
            else if ((style & 0x1F) == SS_RIGHT)
                label->setAlignment(Qt::AlignRight | Qt::AlignTop);
            w = label;
        } else {
            w = new ClientWidget(window, parent);
        }
        w->setFont(ControlFont(window));
        w->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
        if (qobject_cast<QLabel *>(w))
            w->setFocusPolicy(Qt::NoFocus);
        QObject::connect(
            qApp, &QApplication::focusChanged, w, [window, w](QWidget *, QWidget *now) {
                if (!Syncing && now == w && core::Exists(window) && core::Focus() != window) {
                    SyncGuard guard;
                    SetFocus(window);
                }
            });
        Mirror m;
        m.Outer = w;
        m.Client = w;
        if (dynamic_cast<ListBoxWidget *>(w))
            ApplyList(window, w);
        if (qobject_cast<QProgressBar *>(w))
            ApplyProgress(window, w);
        return m;
    }

    /* A stored position that lies on no screen (a screen that is gone, a
    ** damaged settings file) would put the window where nobody can see it:
    ** it is moved into the primary screen instead. */
    static QPoint OnSomeScreen(QPoint at, QSize size) {
        QScreen *primary = QGuiApplication::primaryScreen();
        if (primary == nullptr || QGuiApplication::screenAt(at) != nullptr)
            return at;
        QRect room = primary->availableGeometry();
        at.setX(std::max(room.left(), std::min(at.x(), room.left() + room.width() - size.width())));
        at.setY(std::max(room.top(), std::min(at.y(), room.top() + room.height() - size.height())));
        return at;
    }

    void ApplyGeometry(HWND window) {
        Mirror &m = Mirrors[window];
        core::Geometry g = core::WindowGeometry(window);
        if (core::Style(window) & WS_CHILD) {
            m.Outer->setGeometry(g.X, g.Y, g.Width, g.Height);
            /* A small check box of a dialog shows its whole box in its rectangle. */
            if (auto *box = qobject_cast<QCheckBox *>(m.Outer)) {
                int side = std::min(g.Width, g.Height) - 2;
                if (side > 4 && side < 13)
                    box->setStyleSheet(
                        QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; }")
                            .arg(side));
            }
            return;
        }
        QPoint at = OnSomeScreen(QPoint(g.X, g.Y), QSize(g.Width, g.Height));
        if (at != QPoint(g.X, g.Y)) {
            /* The window is where the view put it, and that is what a save records. */
            HWND before = MovedByWindowSystem;
            MovedByWindowSystem = window;
            SetWindowPos(window, nullptr, at.x(), at.y(), 0, 0, SWP_NOSIZE | SWP_NOZORDER);
            MovedByWindowSystem = before;
        }
        /* The size is settled first: on X11 a resize of a window that has
        ** not been mapped yet makes Qt place it by its client area again. */
        if (m.Client == m.Outer) {
            m.Outer->setFixedSize(g.Width, g.Height);
        } else {
            m.Client->setFixedSize(g.Width, g.Height);
            m.Outer->ensurePolished();
            if (QLayout *layout = m.Outer->layout())
                layout->activate();
        }
        m.Outer->move(at);
    }

    void ApplyText(HWND window) {
        Mirror &m = Mirrors[window];
        QString text = Qs(core::Text(window));
        if (!(core::Style(window) & WS_CHILD)) {
            m.Outer->setWindowTitle(WindowTitle(core::Text(window)));
        } else if (auto *edit = qobject_cast<QLineEdit *>(m.Outer)) {
            if (edit->text() != text)
                edit->setText(text);
        } else if (auto *button = qobject_cast<QAbstractButton *>(m.Outer)) {
            button->setText(text);
        } else if (auto *label = qobject_cast<QLabel *>(m.Outer)) {
            label->setText(text);
        } else {
            m.Outer->update();
        }
    }

    void ApplyState(HWND window) {
        Mirror &m = Mirrors[window];
        DWORD style = core::Style(window);
        m.Outer->setEnabled(!(style & WS_DISABLED));
        if (auto *box = qobject_cast<QAbstractButton *>(m.Outer))
            box->setChecked(core::CheckState(window) != BST_UNCHECKED);
        if (style & WS_CHILD) {
            m.Outer->setVisible(style & WS_VISIBLE);
            return;
        }
        if (!(style & WS_VISIBLE)) {
            m.Outer->hide();
        } else if (style & WS_MINIMIZE) {
            if (!m.Outer->isMinimized())
                m.Outer->showMinimized();
        } else if (!m.Outer->isVisible() || m.Outer->isMinimized()) {
            m.Outer->showNormal();
            if (core::IsDialog(window)) {
                /* A modal dialog comes up in front, ready for the keyboard. */
                m.Outer->raise();
                m.Outer->activateWindow();
            }
            if (core::Focus() && Mirrors.count(core::Focus()))
                Mirrors[core::Focus()].Outer->setFocus(Qt::OtherFocusReason);
        }
    }

    void ApplyProgress(HWND window, QWidget *widget = nullptr) {
        auto *bar = qobject_cast<QProgressBar *>(widget ? widget : Mirrors[window].Outer);
        if (!bar)
            return;
        int low = 0, high = 0;
        core::ProgressRange(window, &low, &high);
        bar->setRange(std::min(low, high), std::max(low, high));
        bar->setValue(core::ProgressPosition(window));
    }

    void ApplyList(HWND window, QWidget *widget = nullptr) {
        auto *list = dynamic_cast<ListBoxWidget *>(widget ? widget : Mirrors[window].Outer);
        if (!list)
            return;
        SyncGuard guard;
        std::vector<std::string> items = core::Items(window);
        bool same = list->count() == (int)items.size();
        for (int i = 0; same && i < list->count(); i++)
            same = list->item(i)->text() == Qs(items[(size_t)i]);
        if (!same) {
            list->clear();
            for (const std::string &item : items)
                list->addItem(Qs(item));
        }
        list->ShowSelection();
    }
};

QtViewImpl *TheQtView = nullptr;

/* Escape and Return wherever the focus is inside a dialog are the dialog's
** keys (IDCANCEL, the button's command), before any control sees them. */
class DialogKeys : public QObject {
  protected:
    bool eventFilter(QObject *object, QEvent *event) override {
        if (event->type() != QEvent::KeyPress || !object->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(event);
        int vk = 0;
        if (key->key() == Qt::Key_Escape)
            vk = VK_ESCAPE;
        else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            vk = VK_RETURN;
        if (!vk || key->modifiers() & (Qt::ControlModifier | Qt::AltModifier))
            return false;
        auto *frame = dynamic_cast<FrameWidget *>(static_cast<QWidget *>(object)->window());
        if (!frame || !frame->Dialog || !core::Exists(frame->Window))
            return false;
        core::UserPressKey(frame->Window, vk);
        return true;
    }
};

/* The end of the session, by the session manager's last call or by
** SIGTERM or SIGHUP (what a logout sends the programs it ends): every
** top-level window of the program is told (WM_ENDSESSION), so that the
** window's place and the settings are saved; a signal then ends the
** program as it would have without the window. */
int EndSignalPipe[2] = {-1, -1};

void OnEndSignal(int signal) {
    unsigned char number = (unsigned char)signal;
    ssize_t written = write(EndSignalPipe[1], &number, 1);
    (void)written; /* a full pipe already holds an end */
}

void EndSession() {
    for (HWND window : core::TopLevelWindows()) {
        if (core::Exists(window) && !core::IsDialog(window))
            SendMessageA(window, WM_ENDSESSION, TRUE, 0);
    }
}

void WatchForTheEndOfTheSession() {
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, qApp,
                     [](QSessionManager &) { EndSession(); });
    if (pipe2(EndSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(EndSignalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [] {
        unsigned char number = 0;
        if (read(EndSignalPipe[0], &number, 1) != 1)
            return;
        EndSession();
        signal(number, SIG_DFL);
        raise(number);
    });
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int number : {SIGTERM, SIGHUP})
        sigaction(number, &action, nullptr);
}

} // namespace

View *QtView(void) {
    if (!QApplication::instance()) {
        static int argc = 1;
        static char name[] = "tovel";
        static char *argv[] = {name, nullptr};
        new QApplication(argc, argv); /* lives as long as the program */
        /* Metric-compatible faces for the fonts the program names. */
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Liberation Sans"), QStringLiteral("Arial")});
        QFont::insertSubstitutions(QStringLiteral("Courier New"),
                                   {QStringLiteral("Liberation Mono"), QStringLiteral("Courier")});
        QFont::insertSubstitutions(QStringLiteral("Times New Roman"),
                                   {QStringLiteral("Liberation Serif"), QStringLiteral("Times")});
        qApp->installEventFilter(new DialogKeys);
        WatchForTheEndOfTheSession();
    }
    if (!TheQtView)
        TheQtView = new QtViewImpl;
    return TheQtView;
}

namespace {

QWidget *FrameOf(HWND window) {
    if (!TheQtView)
        return nullptr;
    auto it = TheQtView->Mirrors.find(window);
    return it == TheQtView->Mirrors.end() ? nullptr : it->second.Outer;
}

} // namespace

namespace qtview {

QWidget *WidgetFor(HWND window) {
    if (!TheQtView)
        return nullptr;
    auto it = TheQtView->Mirrors.find(window);
    return it == TheQtView->Mirrors.end() ? nullptr : it->second.Outer;
}

QWidget *ClientFor(HWND window) {
    if (!TheQtView)
        return nullptr;
    auto it = TheQtView->Mirrors.find(window);
    return it == TheQtView->Mirrors.end() ? nullptr : it->second.Client;
}

QFont FontFor(const LOGFONTA &font) {
    QString face = QString::fromLatin1(font.lfFaceName).trimmed();
    QFont f(face.isEmpty() ? QStringLiteral("Sans Serif") : face);
    if (face.contains(QStringLiteral("Courier"), Qt::CaseInsensitive) ||
        (font.lfPitchAndFamily & 0x3) == FIXED_PITCH)
        f.setStyleHint(QFont::TypeWriter);
    else if (face.contains(QStringLiteral("Sans"), Qt::CaseInsensitive))
        f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(core::FontPixelHeight(font));
    int weight = font.lfWeight == 0 ? FW_NORMAL : (int)font.lfWeight;
    f.setWeight(QFont::Weight(std::clamp(weight, 100, 900)));
    f.setItalic(font.lfItalic != 0);
    f.setUnderline(font.lfUnderline != 0);
    f.setStrikeOut(font.lfStrikeOut != 0);
    return f;
}

} // namespace qtview
