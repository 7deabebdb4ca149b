#pragma once
// The main window's status message (template 140): one text and two buttons that both
// close it. One instance is reused for every link-status message; it can be closed from
// outside while it is on screen.

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>

class QLabel;
class QPushButton;

class CMessageBoxDlg : public QDialog {
    Q_OBJECT
public:
    explicit CMessageBoxDlg(QWidget* parent = nullptr);

    void SetMessageText(const QString& text);
    QString MessageText() const { return messageText_; }

    // Runs the dialog modally; the result is IDOK or IDCANCEL.
    int DoModal();
    // True from DoModal's start until its modal loop has returned: a close requested
    // from inside that loop leaves it true until the loop unwinds.
    bool HasWindow() const { return modalDepth_ > 0; }
    // WM_CLOSE from outside.
    void CloseFromOutside();

    void ReloadTexts();

private:
    void FitMessage();

    QString messageText_;
    QRect messageBase_;  // the template's message rectangle
    int buttonTop_ = 0;
    QSize baseSize_;
    int modalDepth_ = 0;
    QLabel* message_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};
