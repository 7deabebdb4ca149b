#pragma once
// The language dialog (template 137): lists the display names of the language files,
// preselects the configured one and, on OK, stores the choice in Config.ini and
// switches the active language file. exec() returns IDOK or IDCANCEL; after IDOK the
// caller re-applies every open dialog's texts.

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;

class CLanguageDlg : public QDialog {
    Q_OBJECT
public:
    explicit CLanguageDlg(QWidget* parent = nullptr);
    ~CLanguageDlg() override;

    void ReloadTexts();

    static constexpr int IDD = 137;
    static constexpr int IDC_STATIC_L1 = 1100;
    static constexpr int IDC_COMBO_LANGUAGE = 1099;

public slots:
    void accept() override;  // OK: store and load the chosen language
    void reject() override;  // Cancel and the close box

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void FillLanguages();

    QLabel* label_;
    QComboBox* languages_;
    QPushButton* ok_;
    QPushButton* cancel_;
};
