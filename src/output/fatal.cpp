// Reports on standard error: the message table, the message line, the traceback, and the end of
// the run that follows a severe message. A report takes no memory from the heap: it must be able
// to tell of a failure to get memory, and it runs on whatever thread failed.
#include "output/output.h"
#include "output/unit.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <mutex>
#include <string_view>

namespace rump::output {

namespace {

enum class Severity { None, Info, Warning, Error, Severe };

struct Message {
    int number;
    Severity severity;
    std::string_view text; // "%d" takes a unit number, "%s" a file name or another text
};

// The messages this program can raise.
constexpr std::array messages{
    Message{9, Severity::Severe, "permission to access file denied, unit %d, file %s"},
    Message{28, Severity::Severe, "CLOSE error, unit %d, file %s"},
    Message{29, Severity::Severe, "file not found, unit %d, file %s"},
    Message{30, Severity::Severe, "open failure, unit %d, file %s"},
    Message{38, Severity::Severe, "error during write, unit %d, file %s"},
    Message{41, Severity::Severe, "insufficient virtual memory"},
    Message{42, Severity::Severe, "no such device, unit %d, file %s"},
    Message{43, Severity::Severe, "file name specification error, unit %d, file %s"},
    Message{47, Severity::Severe, "write to READONLY file, unit %d, file %s"},
    Message{200, Severity::Error, "program aborting due to %s event"},
};

// A report (the message line and the traceback) is composed in a buffer of this size.
constexpr std::size_t reportRoom = 16384;

constexpr std::string_view lineEnd = "\r\n";

// Traceback columns. The program counter is shown with all the digits of an address, so its
// column is as wide as an address needs, plus two blanks.
constexpr std::size_t nameWidth = 17;
constexpr std::size_t lineNumberWidth = 10;
constexpr std::size_t columnGap = 2;
constexpr std::size_t pcDigits = 2 * sizeof(std::uintptr_t);
constexpr std::string_view notKnown = "Unknown";
constexpr std::string_view walkCutShort = "Stack trace terminated abnormally.";

std::string_view prefixFor(Severity severity) {
    switch (severity) {
    case Severity::Info:
        return "zebrun: info (%i): ";
    case Severity::Warning:
        return "zebrun: warning (%i): ";
    case Severity::Error:
        return "zebrun: error (%i): ";
    case Severity::Severe:
        return "zebrun: severe (%i): ";
    case Severity::None:
        break;
    }
    return "zebrun: ";
}

const Message& messageFor(int number) {
    for (const Message& message : messages) {
        if (message.number == number) {
            return message;
        }
    }
    // Only the numbers above are ever raised; an unknown one is reported as an open failure
    // rather than lost.
    return messages[3];
}

// A C0 control, DEL, or a byte of the C1 range standing on its own.
constexpr bool isControlByte(unsigned char byte) {
    return byte < 0x20 || (byte >= 0x7F && byte < 0xA0);
}

// The length of the well-formed UTF-8 character at the start of `text` (RFC 3629: no overlong
// form, no surrogate, nothing above U+10FFFF), or 1 when none begins there: an ASCII byte, or a
// byte that is taken on its own.
constexpr std::size_t utf8Length(std::string_view text) {
    struct Lead {
        unsigned char first, last; // the range of lead bytes
        std::size_t length;
        unsigned char secondFirst, secondLast; // the range allowed for the byte that follows
    };
    constexpr Lead leads[] = {
        {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
        {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
        {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
    };
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (const Lead& lead : leads) {
        if (byte(0) < lead.first || byte(0) > lead.last) {
            continue;
        }
        if (text.size() < lead.length || byte(1) < lead.secondFirst || byte(1) > lead.secondLast) {
            return 1;
        }
        for (std::size_t i = 2; i < lead.length; ++i) {
            if (byte(i) < 0x80 || byte(i) > 0xBF) {
                return 1;
            }
        }
        return lead.length;
    }
    return 1;
}

// Text composed in a fixed buffer. What does not fit is left out.
template <std::size_t Room>
class FixedText {
public:
    void add(std::string_view text) {
        const std::size_t taken = std::min(text.size(), Room - size_);
        std::copy_n(text.data(), taken, buffer_.data() + size_);
        size_ += taken;
    }
    void add(char c, std::size_t count = 1) {
        const std::size_t taken = std::min(count, Room - size_);
        std::fill_n(buffer_.data() + size_, taken, c);
        size_ += taken;
    }
    // The text with every control character as \xHH, one escape per byte: a name can hold any
    // byte, and a control that reached the terminal raw could move the cursor, change colours,
    // erase the screen or begin a line of its own. The controls are C0 (0x00 to 0x1F), DEL (0x7F)
    // and C1, which a UTF-8 terminal reads as U+0080 to U+009F (the bytes C2 80 to C2 9F) and an
    // 8-bit terminal as the bytes 0x80 to 0x9F themselves; such a byte is escaped wherever it is
    // not inside a well-formed UTF-8 character. Every other byte, well-formed UTF-8 characters,
    // backslashes and the bytes 0xA0 to 0xFF of other encodings included, is left as it is.
    void addEscaped(std::string_view text) {
        for (std::size_t i = 0; i < text.size();) {
            const std::size_t length = utf8Length(text.substr(i));
            const auto first = static_cast<unsigned char>(text[i]);
            const auto second = length > 1 ? static_cast<unsigned char>(text[i + 1]) : 0;
            const bool control =
                length == 2 ? first == 0xC2 && second < 0xA0 : isControlByte(first);
            for (const char c : text.substr(i, length)) {
                if (control) {
                    add("\\x");
                    addHex(static_cast<unsigned char>(c), 2);
                } else {
                    add(c);
                }
            }
            i += length;
        }
    }
    void addDecimal(long value) {
        char digits[24];
        auto* const end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        add(std::string_view(digits, std::size_t(end - digits)));
    }
    // Exactly `count` upper-case hexadecimal digits, leading zeros included.
    void addHex(std::uintptr_t value, std::size_t count) {
        for (std::size_t shift = 4 * count; shift > 0; shift -= 4) {
            add("0123456789ABCDEF"[(value >> (shift - 4)) & 0xF]);
        }
    }
    // Left-aligned in `width` columns and cut to them.
    void addLeft(std::string_view text, std::size_t width) {
        text = text.substr(0, std::min(text.size(), width));
        add(text);
        add(' ', width - text.size());
    }
    void addRight(std::string_view text, std::size_t width) {
        text = text.substr(0, std::min(text.size(), width));
        add(' ', width - text.size());
        add(text);
    }
    void clear() { size_ = 0; }
    std::size_t left() const { return Room - size_; }
    std::string_view text() const { return {buffer_.data(), size_}; }

private:
    std::array<char, Room> buffer_{};
    std::size_t size_ = 0;
};

using ReportText = FixedText<reportRoom>;

// Copies a template, putting `number` for "%i", the unit for "%d" and the text for "%s".
template <std::size_t Room>
void fill(FixedText<Room>& out, std::string_view pattern, int number, const MessageFields& fields) {
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char field = i + 1 < pattern.size() && pattern[i] == '%' ? pattern[i + 1] : '\0';
        if (field == 'i' || field == 'd') {
            out.addDecimal(field == 'i' ? number : fields.unitNumber);
        } else if (field == 's') {
            out.addEscaped(fields.text);
        } else {
            out.add(pattern[i]);
            continue;
        }
        ++i;
    }
}

// One line per frame; a frame whose whole line does not fit stops the traceback there, so that
// every line of the report is whole.
bool addFrameLine(const platform::StackFrame& frame, void* context) {
    FixedText<nameWidth + pcDigits + nameWidth + lineNumberWidth + notKnown.size() + 4 * columnGap +
              lineEnd.size()>
        line;
    FixedText<nameWidth> image; // escaped, then cut to the column
    image.addEscaped(frame.imageName.empty() ? notKnown : frame.imageName);
    line.addLeft(image.text(), nameWidth);
    line.add(' ', columnGap);
    line.addHex(frame.programCounter, pcDigits);
    line.add(' ', columnGap);
    // The program carries no symbols, line numbers or source names.
    line.addLeft(notKnown, nameWidth);
    line.add(' ', columnGap);
    line.addRight(notKnown, lineNumberWidth);
    line.add(' ', columnGap);
    line.add(notKnown);
    line.add(lineEnd);
    ReportText& report = *static_cast<ReportText*>(context);
    if (line.text().size() > report.left()) {
        return false;
    }
    report.add(line.text());
    return true;
}

// The header and the frames of the reporting thread, from the innermost outward.
void addTraceback(ReportText& report) {
    constexpr std::size_t pcWidth = pcDigits + columnGap;
    report.addLeft("Image", nameWidth + columnGap);
    report.addLeft("PC", pcWidth);
    report.addLeft("Routine", nameWidth + columnGap);
    report.addLeft("Line", lineNumberWidth + columnGap);
    report.addLeft("Source", nameWidth + columnGap);
    report.add(lineEnd);
    if (platform::walkStack(addFrameLine, &report) == platform::StackWalkEnd::Abnormal) {
        report.add(lineEnd);
        report.add(walkCutShort);
        report.add(lineEnd);
    }
}

// Reports are composed one at a time: a failure on the main thread and a console event may meet.
std::mutex& reportLock() {
    static std::mutex lock;
    return lock;
}

// The line that tells what the system said about the error behind a failure.
void writeSystemText(int code) {
    FixedText<512> line;
    line.add("zebrun: ");
    // Room for the longest of the system's descriptions; with "zebrun: " and the line end it
    // still fits the line.
    char room[500];
    const std::string_view description = platform::describeError(code, room);
    if (description.empty()) {
        // No line end of its own: the message line follows on the same line.
        fill(line, "FormatMessage failed for sysmem message number %i", code, {});
    } else {
        line.add(description);
        line.add(lineEnd);
    }
    platform::writeStandardError(line.text());
}

// Writes the system text for the saved error when there is one, then the message line and, for
// errors and severe messages, the traceback, in one piece. Ends the process for a severe message.
void report(platform::SystemError saved, int number, const MessageFields& fields) {
    const Message& message = messageFor(number);
    // A severe message ends the run: it is shown only by the thread that ends it.
    if (message.severity == Severity::Severe) {
        platform::pausePoint("fatal");
        claimEndOfRun();
    }
    {
        const std::lock_guard lock(reportLock());
        if (saved) {
            writeSystemText(saved.code);
        }
        static ReportText text;
        text.clear();
        fill(text, prefixFor(message.severity), message.number, fields);
        fill(text, message.text, message.number, fields);
        text.add(lineEnd);
        if (message.severity == Severity::Error || message.severity == Severity::Severe) {
            addTraceback(text);
        }
        platform::writeStandardError(text.text());
    }
    if (message.severity == Severity::Severe) {
        closeUnits(false);
        platform::exitProcess(message.number);
    }
}

} // namespace

void reportMessage(int number, MessageFields fields) {
    report({}, number, fields);
}

void reportIoFailure(int message, OutputUnit& unit) {
    const platform::SystemError saved = unit.savedError;
    unit.savedError = {};
    report(saved, message, {unit.unitNumber, unit.fileName});
    // Every message raised for a unit is severe: report has ended the process.
    platform::exitProcess(message);
}

} // namespace rump::output
