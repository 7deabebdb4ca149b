#include "app/MessageBoxDlg.h"

#include <QLabel>
#include <QPushButton>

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

int CMessageBoxDlg::DoModal() {
    message_->setText(messageText_);
    setWindowTitle(QString());
    ReloadTexts();
    okButton_->setFocus();
    ++modalDepth_;
    setResult(IDCANCEL);
    const int result = exec();
    --modalDepth_;
    return result == IDOK ? IDOK : IDCANCEL;
}

void CMessageBoxDlg::CloseFromOutside() {
    if (HasWindow()) done(IDCANCEL);
}
