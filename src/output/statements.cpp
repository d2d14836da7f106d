// Output statements: list-directed and formatted, each turning its items into whole records.
#include "output/output.h"
#include "output/unit.h"

#include <algorithm>
#include <string>

namespace rump::output {

namespace {

// Runs one statement on a unit: holds the unit's lock from the statement's start to its last
// record, and turns a record buffer that cannot be had or grow into its message.
template <typename Body>
void runStatement(int unitNumber, Body body) {
    OutputUnit& unit = unitFor(unitNumber);
    const UnitLock lock(unit);
    reportingMemoryFailure(unit, [&unit, &body] {
        if (beginStatement(unit)) {
            body(unit);
        }
    });
}

bool isDataItem(const FormatItem& item) {
    return item.kind == FormatItem::Kind::A || item.kind == FormatItem::Kind::G;
}

// A G item edits a real item; a character item has no value to edit and fills the field with
// asterisks, as a value too wide for it would.
std::string editG(const Item& item, int scale, const FormatItem& edit) {
    if (item.kind != Item::Kind::Real) {
        return std::string(static_cast<std::size_t>(std::max(edit.width, 0)), '*');
    }
    return editRealField(item.realKind, item.bits, scale, edit);
}

} // namespace

void writeListDirected(int unitNumber, std::span<const Item> items) {
    runStatement(unitNumber, [items](OutputUnit& unit) {
        unit.atRecordStart = true;
        for (const Item& item : items) {
            if (unit.atRecordStart) {
                unit.record += ' ';
                unit.atRecordStart = false;
            }
            unit.record += item.characters;
        }
        // A statement without items still writes a record: a single blank.
        if (unit.atRecordStart && unit.record.empty()) {
            unit.record += ' ';
        }
        emitRecord(unit);
    });
}

void writeFormatted(int unitNumber, RecordFormat format, std::span<const Item> items) {
    runStatement(unitNumber, [format, items](OutputUnit& unit) {
        std::size_t next = 0;
        int scale = 0;
        for (const FormatItem& edit : format) {
            // The statement ends at the first data item that finds no item left.
            if (isDataItem(edit) && next == items.size()) {
                break;
            }
            switch (edit.kind) {
            case FormatItem::Kind::Slash:
                emitRecord(unit);
                break;
            case FormatItem::Kind::P:
                scale = edit.scale;
                break;
            case FormatItem::Kind::A:
                unit.record += items[next++].characters;
                break;
            case FormatItem::Kind::G:
                unit.record += editG(items[next++], scale, edit);
                break;
            }
        }
        emitRecord(unit);
    });
}

} // namespace rump::output
