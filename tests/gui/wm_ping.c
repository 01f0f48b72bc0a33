/*
** What a window manager does to learn whether a program still answers: it
** sends _NET_WM_PING to one of the program's windows, and a program whose
** event loop runs sends it back to the root window. Prints the milliseconds
** the answer took and exits 0, or exits 1 when none came within the limit.
**
**   wm_ping WINDOW-ID LIMIT-MS
*/
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>
#include <unistd.h>

static long NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: wm_ping WINDOW-ID LIMIT-MS\n");
        return 2;
    }
    Window window = (Window)strtoul(argv[1], NULL, 0);
    long limit = strtol(argv[2], NULL, 10);
    Display *display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "wm_ping: no display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    /* The answer goes to the root window with the redirect mask, which the
    ** window manager holds, and a notify mask: some toolkits give the
    ** substructure one, others (Qt) the structure one. */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);
    Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    long stamp = 100000L + (long)getpid();

    XEvent event = {0};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)ping;
    event.xclient.data.l[1] = stamp;
    event.xclient.data.l[2] = (long)window;
    long start = NowMs();
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);

    for (;;) {
        while (XPending(display) > 0) {
            XEvent got;
            XNextEvent(display, &got);
            if (got.type == ClientMessage && got.xclient.message_type == protocols &&
                (Atom)got.xclient.data.l[0] == ping && got.xclient.data.l[1] == stamp) {
                printf("%ld\n", NowMs() - start);
                XCloseDisplay(display);
                return 0;
            }
        }
        long left = limit - (NowMs() - start);
        if (left <= 0)
            break;
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        struct timeval wait = {left / 1000, (left % 1000) * 1000};
        select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &wait);
    }
    XCloseDisplay(display);
    return 1;
}
