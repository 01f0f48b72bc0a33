/*
** The shell's actions that work on the start directory's files: --list,
** --save, --sort, --check and --remove, with the console view.
*/
#ifndef TOVEL_APP_COMMAND_ACTIONS_H
#define TOVEL_APP_COMMAND_ACTIONS_H

#include "app/command_options.h"
#include "common/shared_state.h"

/* Prepare state as start-up does (start directory, settings, default key
** titles) and run the request's action on it; returns the exit code. */
int RunCommandAction(AppState &state, const CommandRequest &request);

#endif
