/*
** main(): the program's arguments become the command-line text that WinMain
** expects (joined by single blanks), and the view is chosen: the window
** view when a display is at hand, the console otherwise.
*/
#include "app/startup.h"

#include "platform/api.h"
#include "platform/view.h"

#include <string>

int main(int argc, char **argv) {
    std::string commandLine;
    for (int i = 1; i < argc; i++) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    UseView(ChooseViewKind());
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
}
