/*
** What the pieces of the core share among themselves and no one else: the
** window table's lookup and the posted-message queue's housekeeping.
*/
#ifndef TOVEL_PLATFORM_CORE_INTERNAL_H
#define TOVEL_PLATFORM_CORE_INTERNAL_H

#include "platform/api.h"

namespace core {

/* Messages posted to a window die with it, so that a stale handle never
** reaches a window procedure through the queue. */
void DropPostedMessagesFor(HWND window);
/* Empties the queue and forgets a pending quit. */
void ClearPostedMessages(void);

} // namespace core

#endif
