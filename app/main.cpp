/*
** main(): the program's arguments become the command-line text that WinMain
** expects (joined by single blanks), and the view is chosen: the window
** view when a display is at hand, the console otherwise. A first argument
** that begins with "-" is a command-line option instead.
*/
#include "app/command_line.h"
#include "app/startup.h"

#include "platform/api.h"
#include "platform/view.h"

#include <string>

int main(int argc, char **argv) {
    /* An argument that begins with "-" is an option, never an entry. */
    if (argc > 1 && IsOptionArgument(argv[1]))
        return RunCommandLine(argc, argv);
    /* "--" first: what follows is an entry, also one that begins with "-". */
    int first = argc > 1 && EndsOptions(argv[1]) ? 2 : 1;
    std::string commandLine;
    for (int i = first; i < argc; i++) {
        if (i > first)
            commandLine += ' ';
        commandLine += argv[i];
    }
    UseView(ChooseViewKind());
    return WinMain(nullptr, nullptr, commandLine.data(), SW_SHOWNORMAL);
}
