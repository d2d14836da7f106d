// The key tables of the console: which key events yield an extended key code when they carry no
// character. Only whether a key yields one matters here, not the code itself, so each table
// keeps, for each key, the modifier columns in which its code exists (a pair whose lead byte is
// 0 or 224 and whose second byte is not 0).
#include "output/key_press.h"

#include <array>
#include <cstdint>

namespace rump::output {

namespace {

using platform::KeyEvent;

// The columns of the tables, one bit each.
enum Column : std::uint8_t { plain = 1, shift = 2, ctrl = 4, alt = 8 };
constexpr std::uint8_t anyColumn = plain | shift | ctrl | alt;

// Keys that report the enhanced-key flag and yield a code with any modifier: keypad Enter,
// keypad slash, and the cursor and editing keys of their own block.
constexpr std::array<std::uint16_t, 12> enhancedKeysWithCode = {
    0x1C, 0x35, 0x47, 0x48, 0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53,
};

struct ScanCodes {
    std::uint8_t first;
    std::uint8_t last;
    std::uint8_t columns;
};

// The keys of the normal-key table that yield a code in some column; every other scan code up to
// the table's end yields none (the modifiers, Space, the lock keys, keypad 5, keypad minus and
// plus, and the unused codes).
constexpr ScanCodes normalKeysWithCode[] = {
    {0x3B, 0x44, anyColumn},          // F1 to F10
    {0x57, 0x58, anyColumn},          // F11, F12
    {0x47, 0x49, plain | ctrl},       // keypad Home, Up, Page Up with Num Lock off
    {0x4B, 0x4B, plain | ctrl},       // keypad Left
    {0x4D, 0x4D, plain | ctrl},       // keypad Right
    {0x4F, 0x53, plain | ctrl},       // keypad End, Down, Page Down, Insert, Delete
    {0x0F, 0x0F, shift | ctrl | alt}, // Tab
    {0x03, 0x03, ctrl | alt},         // the 2 key: Ctrl+2 is the null character's code
    {0x01, 0x02, alt},                // Esc, 1
    {0x04, 0x0E, alt},                // 3 to Backspace
    {0x10, 0x1C, alt},                // Q to Enter
    {0x1E, 0x29, alt},                // A to the back quote
    {0x2C, 0x35, alt},                // Z to slash
};

// The normal-key table has a row for every scan code from 0x00 to 0x58.
constexpr std::uint16_t normalKeyRows = 0x59;

constexpr std::array<std::uint8_t, normalKeyRows> normalKeyColumns() {
    std::array<std::uint8_t, normalKeyRows> columns{};
    for (const ScanCodes& keys : normalKeysWithCode) {
        for (unsigned code = keys.first; code <= keys.last; ++code) {
            // Each key is listed once: a second listing stops the table from being made.
            if (columns[code] != 0) {
                throw "a scan code listed twice";
            }
            columns[code] = keys.columns;
        }
    }
    return columns;
}

constexpr std::array<std::uint8_t, normalKeyRows> normalKeyTable = normalKeyColumns();

// The column of a key event: Alt before Ctrl before Shift, whichever side the modifier is on.
Column columnOf(std::uint32_t state) {
    if ((state & (platform::leftAltPressed | platform::rightAltPressed)) != 0) {
        return alt;
    }
    if ((state & (platform::leftCtrlPressed | platform::rightCtrlPressed)) != 0) {
        return ctrl;
    }
    if ((state & platform::shiftPressed) != 0) {
        return shift;
    }
    return plain;
}

bool yieldsExtendedCode(const KeyEvent& event) {
    if ((event.controlKeyState & platform::enhancedKey) != 0) {
        for (const std::uint16_t code : enhancedKeysWithCode) {
            if (code == event.scanCode) {
                return true;
            }
        }
        return false;
    }
    // A key beyond the table's last row has no code, like the empty rows within it.
    return event.scanCode < normalKeyRows &&
           (normalKeyTable[event.scanCode] & columnOf(event.controlKeyState)) != 0;
}

} // namespace

bool countsAsKeyPress(const KeyEvent& event) {
    return event.keyDown && (event.character != 0 || yieldsExtendedCode(event));
}

} // namespace rump::output
