/*
 * The dialog asks for a password and stays open until it matches or the user cancels. The
 * constructor settles which verifier is used, DoModal loads the texts and runs the loop, and OnOK
 * hands the typed text to the verifier. A mismatch shows a message and returns to the same loop.
 */
#include "app/PasswordDlg.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "app/ProgramLocations.h"
#include "shell/AccessibleNames.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"
#include "shell/ProgramSettings.h"

namespace {
constexpr int IDC_STATIC_PROMPT = 1111;
constexpr int IDC_EDIT_PASSWORD = 1115;

const QColor BACKGROUND(192, 192, 192);
const QColor PROMPT_TEXT(0, 0, 128);
const QColor PASSWORD_TEXT(40, 213, 0);
}  // namespace

CPasswordDlg::CPasswordDlg(QWidget* parent, Verifier verifier)
    : QDialog(parent), verifier_(std::move(verifier)) {
    // Noted before the default is filled in, since afterwards verifier_ is set either way. OnOK
    // needs the difference to choose its error message.
    checksProgramSettings_ = !verifier_;
    if (!verifier_) verifier_ = VerifyEngineerPassword;
    setWindowTitle(QStringLiteral("切换用户"));

    DialogLayout layout(this, 8);
    prompt_ =
        layout.Place(new QLabel(QStringLiteral("请输入密码：")), IDC_STATIC_PROMPT, 7, 35, 71, 14);
    prompt_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    edit_ = layout.Place(new QLineEdit(this), IDC_EDIT_PASSWORD, 80, 35, 96, 14);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setAlignment(Qt::AlignCenter);
    // The limit counts characters, while the verifier receives UTF-8, which can be longer: "é" is
    // one character but two bytes.
    edit_->setMaxLength(static_cast<int>(ENGINEER_PASSWORD_MAX));
    okButton_ = layout.Place(new QPushButton(QStringLiteral("确定")), IDOK, 17, 79, 50, 14);
    cancelButton_ =
        layout.Place(new QPushButton(QStringLiteral("取消")), IDCANCEL, 123, 79, 50, 14);
    okButton_->setDefault(true);
    layout.SizeDialog(191, 109);

    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, BACKGROUND);
    setPalette(palette);

    const QFont font = BoldArial(16);
    prompt_->setFont(font);
    QPalette promptPalette = prompt_->palette();
    promptPalette.setColor(QPalette::WindowText, PROMPT_TEXT);
    prompt_->setPalette(promptPalette);
    edit_->setFont(font);
    QPalette editPalette = edit_->palette();
    editPalette.setColor(QPalette::Text, PASSWORD_TEXT);
    edit_->setPalette(editPalette);

    connect(okButton_, &QPushButton::clicked, this, &CPasswordDlg::OnOK);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { done(IDCANCEL); });
}

void CPasswordDlg::ReloadTexts() {
    // Mode 0 gives "IDD_DIALOG_PASSWORDa", mode 1 ends in 'b'. DoModal builds this key, so
    // passwordMode must be set before it is called.
    const QByteArray captionKey =
        QByteArray("IDD_DIALOG_PASSWORD") + static_cast<char>('a' + passwordMode);
    ApplyTitle(this, captionKey.constData());
    ApplyItemText(this, IDOK, "IDOK");
    ApplyItemText(this, IDCANCEL, "IDCANCEL");
    ApplyItemText(this, IDC_STATIC_PROMPT, "IDC_STATIC_PW20");
    NameControls(this);
}

int CPasswordDlg::DoModal() {
    ReloadTexts();
    edit_->setFocus();
    return exec() == IDOK ? IDOK : IDCANCEL;
}

void CPasswordDlg::OnOK() {
    // The verifier gets a view into these bytes, so they need a named variable that outlives the
    // call.
    const QByteArray typed = edit_->text().toUtf8();
    if (verifier_(std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())))) {
        // Only a match empties the field; after a mismatch the text stays and gets the focus back.
        edit_->clear();
        done(IDOK);
        return;
    }
    // Without the settings file no password can match: say that instead.
    if (checksProgramSettings_ && !ProgramSettingsFound())
        ShowMissingProgramSettings(this);
    else
        ShowKeyedMessage("ERROR", this, "IDD_DIALOG_PASSWORDa", MB_ICONERROR | MB_OK);
    edit_->setFocus();
}

void CPasswordDlg::keyPressEvent(QKeyEvent* event) {
    // Escape must not cancel: only the Cancel button and the close box do.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    // Other keys keep QDialog's handling, so Enter still presses the default OK button.
    QDialog::keyPressEvent(event);
}
