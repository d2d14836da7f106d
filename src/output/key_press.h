// Which key events of a console's input count as a key press for the key wait.
#pragma once

#include "platform/platform.h"

namespace rump::output {

// True for the press (not the release) of a key that yields a character, or, yielding none, an
// extended key code: a function key, a cursor or editing key, and a few keys with a modifier.
// A modifier, a lock key or keypad 5 with Num Lock off, pressed alone, yields neither.
bool countsAsKeyPress(const platform::KeyEvent& event);

} // namespace rump::output
