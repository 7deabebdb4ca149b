#pragma once
// The password dialog (template 139) that guards the engineer level. The typed text is
// checked by a verifier against the stored hash; the password itself is never held.

#include <QDialog>
#include <functional>
#include <string_view>

class QLabel;
class QLineEdit;
class QPushButton;

class CPasswordDlg : public QDialog {
    Q_OBJECT
public:
    using Verifier = std::function<bool(std::string_view)>;

    // Without a verifier the engineer password of the program settings is used.
    explicit CPasswordDlg(QWidget* parent = nullptr, Verifier verifier = {});

    // The caption key is "IDD_DIALOG_PASSWORD" followed by 'a' + passwordMode.
    int passwordMode = 0;

    // IDOK only after a matching password, otherwise IDCANCEL.
    int DoModal();
    void ReloadTexts();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnOK();

    Verifier verifier_;
    bool checksProgramSettings_ = false;  // the default verifier: the program settings file
    QLabel* prompt_;
    QLineEdit* edit_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};
