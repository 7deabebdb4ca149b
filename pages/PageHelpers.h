#pragma once
// Small pieces both device pages use: the C library's text-to-integer reading, the
// hundredths display format, the colouring of static controls, the unit's text fields
// and the typing limit of an edit.

#include <QBrush>
#include <QColor>
#include <QString>
#include <cstddef>

class QLineEdit;
class QWidget;

// Decimal text-to-integer as atoi reads it (leading blanks and sign, digits up to the
// first other character, 0 without a number), saturating where atoi would trap.
long LeadingInteger(const QString& text);

// A fixed-point value in hundredths as "%.2f" shows it.
QString Hundredths(int value);

// What WM_CTLCOLOR gives a static control: its background brush and text colour.
void SetStaticColours(QWidget* control, const QBrush& background, const QColor& text);

// The unit's text fields are bytes in the Chinese code page (GB18030; ASCII unchanged).
// Decodes up to the first NUL or `size` bytes.
QString FromUnitText(const char* bytes, std::size_t size);
// Encodes `text` into `out` as at most `maxBytes` bytes followed by a NUL (`out` holds
// maxBytes + 1). A character that does not fit whole ends the text, so none is split;
// none is ever replaced by '?'. Returns the bytes written before the NUL.
std::size_t ToUnitText(const QString& text, char* out, std::size_t maxBytes);

// What the user types, pastes or drops into `edit` can make its text at most `maxChars`
// characters long; text the program sets with SetProgramText is kept whole, and the
// user may still shorten it.
void LimitTypedLength(QLineEdit* edit, int maxChars);
void SetProgramText(QLineEdit* edit, const QString& text);
