/*
 * A single dialog object serves many messages. SetMessageText only stores the text; DoModal copies
 * it to the label, refits the layout, refreshes the button texts and runs the modal loop.
 * modalDepth_ brackets that loop, and CloseFromOutside relies on it to act only while a loop is
 * running.
 */
#include "app/MessageBoxDlg.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>

#include "shell/DialogLayout.h"
#include "shell/EmptyCaption.h"
#include "shell/LanguageTables.h"

namespace {
constexpr int IDC_MESSAGE = 1015;
}

CMessageBoxDlg::CMessageBoxDlg(QWidget* parent) : QDialog(parent) {
    DialogLayout layout(this, 8);
    message_ = layout.Place(new QLabel(QStringLiteral("Static")), IDC_MESSAGE, 13, 17, 140, 14);
    message_->setWordWrap(true);
    okButton_ = layout.Place(new QPushButton(QStringLiteral("确定")), IDOK, 20, 54, 50, 14);
    cancelButton_ =
        layout.Place(new QPushButton(QStringLiteral("取消")), IDCANCEL, 103, 54, 50, 14);
    okButton_->setDefault(true);
    layout.SizeDialog(165, 78);
    // These template positions are recorded once, after layout. FitMessage measures from them each
    // time, so a short message after a long one shrinks the box again.
    messageBase_ = message_->geometry();
    buttonTop_ = okButton_->y();
    baseSize_ = size();
    KeepEmptyCaptionsEmpty();
    setWindowTitle(QString());
    connect(okButton_, &QPushButton::clicked, this, [this] { done(IDOK); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

void CMessageBoxDlg::SetMessageText(const QString& text) {
    messageText_ = text;
}

void CMessageBoxDlg::ReloadTexts() {
    ApplyItemText(this, IDOK, "IDOK");
    ApplyItemText(this, IDCANCEL, "IDCANCEL");
}

// The template has room for two lines; a longer text (a device server's reason and
// address) pushes the buttons and the bottom edge down instead of being cut off.
void CMessageBoxDlg::FitMessage() {
    const int needed = message_->heightForWidth(messageBase_.width());
    const int height = std::max(messageBase_.height(), needed);
    message_->setGeometry(messageBase_.x(), messageBase_.y(), messageBase_.width(), height);
    const int gap = buttonTop_ - messageBase_.bottom();
    // Half the template's gap is kept between text and buttons. With a message at y 30, 28 high,
    // and buttons at 90, the gap is 33: a 56 high text gives 30 + 56 + 16 - 90 = 12, so buttons
    // and bottom edge move down 12.
    const int overflow = std::max(0, messageBase_.y() + height + gap / 2 - buttonTop_);
    okButton_->move(okButton_->x(), buttonTop_ + overflow);
    cancelButton_->move(cancelButton_->x(), buttonTop_ + overflow);
    setFixedSize(baseSize_.width(), baseSize_.height() + overflow);
}

int CMessageBoxDlg::DoModal() {
    message_->setText(messageText_);
    FitMessage();
    setWindowTitle(QString());
    ReloadTexts();
    okButton_->setFocus();
    ++modalDepth_;
    setResult(IDCANCEL);
    const int result = exec();
    --modalDepth_;
    // Escape and the close box end the loop with QDialog's 0, which is reported as IDCANCEL.
    return result == IDOK ? IDOK : IDCANCEL;
}

void CMessageBoxDlg::CloseFromOutside() {
    if (HasWindow()) done(IDCANCEL);
}
