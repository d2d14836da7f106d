// Which key events end the key wait.
#include "output/key_press.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace rump::output {
namespace {

using platform::KeyEvent;

constexpr std::uint32_t none = 0;
constexpr std::uint32_t shift = platform::shiftPressed;
constexpr std::uint32_t leftCtrl = platform::leftCtrlPressed;
constexpr std::uint32_t rightCtrl = platform::rightCtrlPressed;
constexpr std::uint32_t leftAlt = platform::leftAltPressed;
constexpr std::uint32_t rightAlt = platform::rightAltPressed;
constexpr std::uint32_t enhanced = platform::enhancedKey;
// Num Lock on, Caps Lock on: flags the tables pass over.
constexpr std::uint32_t locks = 0x0020 | 0x0080;

struct KeyCase {
    const char* key = "";
    KeyEvent event;
    bool counts = false;
};

KeyEvent press(std::uint16_t scanCode, unsigned char character, std::uint32_t state) {
    return {true, scanCode, character, state};
}

KeyEvent release(std::uint16_t scanCode, unsigned char character, std::uint32_t state) {
    return {false, scanCode, character, state};
}

TEST(KeyPress, CountsTheKeysTheConsoleTablesGiveACode) {
    const KeyCase cases[] = {
        // Keys that yield a character count through it, whatever the tables say.
        {"letter", press(0x1E, 'a', none), true},
        {"digit", press(0x02, '1', none), true},
        {"Space", press(0x39, ' ', none), true},
        {"Enter", press(0x1C, '\r', none), true},
        {"Esc", press(0x01, 0x1B, none), true},
        {"Backspace", press(0x0E, 0x08, none), true},
        {"Tab", press(0x0F, '\t', none), true},
        {"keypad 5 with Num Lock on", press(0x4C, '5', locks), true},
        {"a character byte above 127", press(0x28, 0xE9, none), true},
        // Releases never count, not even of a key with a character.
        {"release of Enter", release(0x1C, '\r', none), false},
        {"release of F1", release(0x3B, 0, none), false},
        // Modifiers and lock keys alone.
        {"Shift", press(0x2A, 0, shift), false},
        {"right Shift", press(0x36, 0, shift), false},
        {"Ctrl", press(0x1D, 0, leftCtrl), false},
        {"right Ctrl", press(0x1D, 0, rightCtrl | enhanced), false},
        {"Alt", press(0x38, 0, leftAlt), false},
        {"right Alt", press(0x38, 0, rightAlt | enhanced), false},
        {"Caps Lock", press(0x3A, 0, locks), false},
        {"Num Lock", press(0x45, 0, enhanced), false},
        {"Scroll Lock", press(0x46, 0, none), false},
        {"keypad 5 with Num Lock off", press(0x4C, 0, none), false},
        {"left Windows key", press(0x5B, 0, enhanced), false},
        // Function keys in every column.
        {"F1", press(0x3B, 0, none), true},
        {"F10 with Shift", press(0x44, 0, shift), true},
        {"F11 with Ctrl", press(0x57, 0, leftCtrl), true},
        {"F12 with Alt", press(0x58, 0, rightAlt), true},
        // The cursor block: enhanced, a code with any modifier.
        {"Up", press(0x48, 0, enhanced), true},
        {"Delete with Shift", press(0x53, 0, enhanced | shift), true},
        {"Home with Alt", press(0x47, 0, enhanced | leftAlt), true},
        {"keypad Enter without character", press(0x1C, 0, enhanced | leftAlt), true},
        // The keypad's navigation keys with Num Lock off: plain and Ctrl only.
        {"keypad Left", press(0x4B, 0, none), true},
        {"keypad End with Ctrl", press(0x4F, 0, rightCtrl), true},
        {"keypad Page Up with Shift", press(0x49, 0, shift), false},
        {"keypad Delete with Alt", press(0x53, 0, leftAlt), false},
        // The precedence Alt, Ctrl, Shift: Alt with Ctrl and Shift takes the Alt column.
        {"keypad Insert with Ctrl and Alt", press(0x52, 0, leftCtrl | leftAlt), false},
        {"keypad Insert with Ctrl and Shift", press(0x52, 0, leftCtrl | shift), true},
        // Tab without character: every column but plain.
        {"Tab without character", press(0x0F, 0, none), false},
        {"Tab with Shift", press(0x0F, 0, shift), true},
        // The 2 key: Ctrl and Alt.
        {"2 with Ctrl", press(0x03, 0, leftCtrl), true},
        {"2 with Shift", press(0x03, 0, shift), false},
        // The typing keys: Alt only, and their table ends where it says.
        {"Q with Alt", press(0x10, 0, leftAlt), true},
        {"Q with Ctrl", press(0x10, 0, leftCtrl), false},
        {"slash with Alt", press(0x35, 0, rightAlt), true},
        {"Ctrl key with Alt", press(0x1D, 0, leftAlt | leftCtrl), false},
        {"right Shift with Alt", press(0x36, 0, leftAlt | shift), false},
        // The edges of the typing keys' ranges: the keys between them have no code.
        {"1 with Alt", press(0x02, 0, leftAlt), true},
        {"3 with Alt", press(0x04, 0, leftAlt), true},
        {"Backspace with Alt", press(0x0E, 0, leftAlt), true},
        {"Enter with Alt", press(0x1C, 0, leftAlt), true},
        {"A with Alt", press(0x1E, 0, leftAlt), true},
        {"back quote with Alt", press(0x29, 0, leftAlt), true},
        {"Z with Alt", press(0x2C, 0, leftAlt), true},
        {"backslash with Alt", press(0x2B, 0, leftAlt), false},
        {"keypad * with Alt", press(0x37, 0, leftAlt), false},
        {"keypad minus", press(0x4A, 0, none), false},
        {"keypad plus", press(0x4E, 0, none), false},
        {"keypad 5 with Ctrl", press(0x4C, 0, leftCtrl), false},
        {"scan code 0x54 with Alt", press(0x54, 0, leftAlt), false},
        {"the key left of Z (0x56) with Alt", press(0x56, 0, leftAlt), false},
        // Beyond the table's last row, and an enhanced key outside its table.
        {"scan code 0x59", press(0x59, 0, none), false},
        {"scan code 0x7F with Alt", press(0x7F, 0, leftAlt), false},
        {"enhanced F1 (no such key)", press(0x3B, 0, enhanced), false},
    };
    for (const KeyCase& c : cases) {
        EXPECT_EQ(countsAsKeyPress(c.event), c.counts) << c.key;
    }
}

TEST(KeyPress, EveryKeyOfTheEnhancedBlockCountsAndNoOther) {
    const std::uint16_t withCode[] = {0x1C, 0x35, 0x47, 0x48, 0x49, 0x4B,
                                      0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53};
    for (std::uint16_t code = 0; code <= 0x7F; ++code) {
        bool listed = false;
        for (const std::uint16_t key : withCode) {
            listed = listed || key == code;
        }
        EXPECT_EQ(countsAsKeyPress(press(code, 0, enhanced | shift)), listed) << code;
    }
}

} // namespace
} // namespace rump::output
