/*
 * Reads numbers and the unit's text fields from Qt strings and back, colours static controls and
 * caps what a user types. The cap is a validator that accepts every text and trims the excess in
 * place. It compares the new text with the last one the edit reported, so it must be installed on
 * the edit it watches. SetProgramText finds that validator through the edit and lifts the cap for
 * a single setText.
 */
#include "pages/PageHelpers.h"

#include <QLineEdit>
#include <QPalette>
#include <QValidator>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "link/UnitText.h"

namespace {

// Cuts what a user edit inserted so the text stays within the limit; a text that was
// already longer (set by the program) may only get shorter. The text before the edit
// is the last one the edit reported.
class TypedLengthValidator : public QValidator {
public:
    TypedLengthValidator(QLineEdit* edit, int maxChars) : QValidator(edit), maxChars_(maxChars) {
        QObject::connect(edit, &QLineEdit::textChanged, this,
                         [this](const QString& text) { before_ = text; });
        before_ = edit->text();
    }

    State validate(QString& input, int& pos) const override {
        // Acceptable is the answer on every path, so an edit is shortened, not refused. With a
        // limit of 5, "abcd" turned into "abXYZcd" gives head 2, tail 2 and room 1, hence "abXcd"
        // with the cursor at 3.
        if (programText_ || input.size() <= maxChars_ || input.size() <= before_.size())
            return Acceptable;
        // The edit replaced the middle of the old text: keep its common start and end.
        qsizetype head = 0;
        while (head < before_.size() && head < input.size() && before_[head] == input[head]) ++head;
        qsizetype tail = 0;
        // Subtracting head keeps a character from counting in both parts: "aa" to "aaa" gives head
        // 2 and tail 0.
        while (tail < before_.size() - head && tail < input.size() - head &&
               before_[before_.size() - 1 - tail] == input[input.size() - 1 - tail])
            ++tail;
        const qsizetype kept = head + tail;
        // An old text beyond the limit can make kept exceed maxChars_; zero room then drops the
        // whole insertion.
        qsizetype room = std::max<qsizetype>(0, maxChars_ - kept);
        qsizetype inserted = input.size() - kept;
        // Never split a surrogate pair.
        if (room < inserted && room > 0 && input[head + room - 1].isHighSurrogate()) --room;
        input = input.left(head) + input.mid(head, std::min(room, inserted)) + input.right(tail);
        pos = static_cast<int>(head + std::min(room, inserted));
        return Acceptable;
    }

    void SetProgramText(QLineEdit* edit, const QString& text) const {
        // setText runs validate before it returns, so the flag must be up around the call.
        programText_ = true;
        edit->setText(text);
        programText_ = false;
    }

private:
    int maxChars_;
    QString before_;
    mutable bool programText_ = false;
};

}  // namespace

long LeadingInteger(const QString& text) {
    const std::string bytes = text.toStdString();
    return std::strtol(bytes.c_str(), nullptr, 10);
}

QString Hundredths(int value) {
    return QString::asprintf("%.2f", value / 100.0);
}

void SetStaticColours(QWidget* control, const QBrush& background, const QColor& text) {
    QPalette colours = control->palette();
    colours.setBrush(QPalette::Window, background);
    colours.setColor(QPalette::WindowText, text);
    control->setPalette(colours);
    // Without this a child label does not paint its Window brush.
    control->setAutoFillBackground(true);
}

QString FromUnitText(const char* bytes, std::size_t size) {
    return QString::fromStdString(UnitTextToUtf8(bytes, size));
}

std::size_t ToUnitText(const QString& text, char* out, std::size_t maxBytes) {
    std::string utf8;
    for (qsizetype i = 0; i < text.size();) {
        // A valid pair is converted as one unit, since neither half has a UTF-8 form of its own.
        const qsizetype width =
            text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate() ? 2
                                                                                             : 1;
        const QStringView character = QStringView(text).mid(i, width);
        i += width;
        if (character.front().isSurrogate() && width == 1) continue;  // half a pair is no character
        utf8 += character.toUtf8().toStdString();
    }
    return Utf8ToUnitText(utf8, out, maxBytes).written;
}

void LimitTypedLength(QLineEdit* edit, int maxChars) {
    // The edit is the validator's QObject parent and deletes it.
    edit->setValidator(new TypedLengthValidator(edit, maxChars));
}

void SetProgramText(QLineEdit* edit, const QString& text) {
    // An edit with no validator, or one of another type, gives null here and takes the plain
    // setText.
    if (const auto* limit = dynamic_cast<const TypedLengthValidator*>(edit->validator()))
        limit->SetProgramText(edit, text);
    else
        edit->setText(text);
}
