// Record-oriented output: units, output statements, the end of the run, and the key test.
//
// Every statement writes whole records, each ending with CR LF and written to its unit in one
// request as soon as it is complete. Statements have no error results: a failure is reported on
// standard error and ends the process with the message number as its exit status.
#pragma once

#include "fp/binary128.h"
#include "output/digits.h"

#include <bit>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rump::output {

// The unit of the report file, opened by openUnit.
inline constexpr int reportUnit = 1;
// The default output unit, connected to standard output at its first use.
inline constexpr int consoleUnit = -1;

// One item of an output statement: a character item, every blank of it counted, or a real
// value in one of the three binary formats.
struct Item {
    enum class Kind { Character, Real };
    Kind kind;
    std::string_view characters; // a character item
    RealKind realKind{};         // a real item: its format and raw bits
    fp::UInt128 bits = 0;

    constexpr Item(std::string_view text) : kind(Kind::Character), characters(text) {}
    constexpr Item(float x)
        : kind(Kind::Real), realKind(RealKind::Binary32), bits(std::bit_cast<std::uint32_t>(x)) {}
    constexpr Item(double x)
        : kind(Kind::Real), realKind(RealKind::Binary64), bits(std::bit_cast<std::uint64_t>(x)) {}
    constexpr Item(fp::Binary128 x)
        : kind(Kind::Real), realKind(RealKind::Binary128), bits(x.bits()) {}
};

// One item of a record format.
struct FormatItem {
    enum class Kind {
        Slash, // ends the current record, even an empty one, and begins a new one
        A,     // appends the next character item whole
        P,     // sets the scale factor for the G items after it in the same statement
        G,     // edits the next real item into a field of exactly `width` characters
    };
    Kind kind = Kind::Slash;
    std::int8_t scale = 0;          // P: the scale factor k
    std::int32_t width = 0;         // G: w
    std::uint8_t digits = 0;        // G: d
    std::uint8_t exponentWidth = 0; // G: digits of an explicit exponent; 0 when none is given
};

inline constexpr FormatItem slash{FormatItem::Kind::Slash};
inline constexpr FormatItem editA{FormatItem::Kind::A};
constexpr FormatItem scaleFactor(std::int8_t k) {
    return {FormatItem::Kind::P, k};
}
constexpr FormatItem editG(std::int32_t width, std::uint8_t digits) {
    return {FormatItem::Kind::G, 0, width, digits};
}

using RecordFormat = std::span<const FormatItem>;

// Locking modes: 2 serialises every unit operation so that another thread can close the units
// while a statement runs; 3 only asks for the mode in force. Returns the previous mode.
inline constexpr int threadSafeLocking = 2;
inline constexpr int queryLocking = 3;
int setLockingMode(int mode);

// Connects a unit to a file, created when absent and kept as it is when present; the first
// record written cuts the file behind itself. Status and form are compared without case and
// trailing blanks; this layer knows status "UNKNOWN" and form "FORMATTED".
void openUnit(int unitNumber, std::string_view fileName, std::string_view status,
              std::string_view form);

// A list-directed statement: one record, a blank followed by the items' characters.
void writeListDirected(int unitNumber, std::span<const Item> items);

// A formatted statement: the format applied to the items, left to right. The scale factor starts
// at 0 in every statement.
void writeFormatted(int unitNumber, RecordFormat format, std::span<const Item> items);

// The field of exactly item.width characters for a real value under a G item with scale factor
// k: the fixed form (d significant digits, then four blanks) for magnitudes from 0.1 to below
// 10^d after rounding to d digits, otherwise the exponent form (d + 1 digits). A field too
// narrow for its value is all asterisks. Only k = 1 and no explicit exponent width are supported
// in the exponent form; other values give asterisks there.
std::string editRealField(RealKind kind, fp::UInt128 valueBits, int k, const FormatItem& item);

// The end of the run: closes every open unit and returns the exit status, 0.
int closeAllUnits();

// Claims the end of the run for the calling thread, before it shows anything of it. Returns to
// the first thread that claims; a thread that claims later, or that begins an open or a statement
// after another thread claimed, gives way: it lets go of the units and waits, doing nothing
// visible, for the process to end. A fatal report claims by itself.
void claimEndOfRun();

// Whether a key press waits on the console, without reading or removing it.
bool keyPending();

// Sleeps until something may have arrived in the console's input, for a tenth of a second at the
// most; returns at once when the process has no console.
void awaitConsoleInput();

// Whether the process has a console whose keys the key test can see. False when it was started
// without a controlling terminal, or once that terminal has been hung up.
bool consoleInputAvailable();

// Reports message `number` on standard error. Severe messages close every unit and end the
// process with the number as exit status; the others return.
struct MessageFields {
    int unitNumber = 0;
    std::string_view text;
};
void reportMessage(int number, MessageFields fields);

} // namespace rump::output
