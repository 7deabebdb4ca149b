/*
 * The dialog's one path runs from the language list to a line in the settings file. The
 * constructor places the controls, then sets the texts, then fills the combo box from
 * ListLanguages, with the configured name selected. accept() writes the chosen name and has the
 * language file loaded before it closes; reject() closes without touching either. Both finish
 * through done(), so exec() returns the Win32 style ids.
 */
#include "app/LanguageDlg.h"

#include <QComboBox>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

#include "link/IniFile.h"
#include "shell/AccessibleNames.h"
#include "shell/AppGlobals.h"
#include "shell/DialogLayout.h"
#include "shell/LanguageTables.h"

namespace {

const QColor BACKGROUND(156, 170, 193);
const QColor LABEL_TEXT(0, 0, 128);

// Splits the CR LF list, looking at no more than the buffer's 1,023 characters.
QStringList SplitLanguageList(const char* list) {
    // A name counts only once its CR LF has been seen: "A\r\nB" yields just "A", and text after
    // the last pair is dropped.
    QStringList names;
    QByteArray current;
    // The bound stops i one short of the last element, so list[i + 1] below stays inside the
    // buffer.
    for (int i = 0; i < LANGUAGE_LIST_SIZE - 1 && list[i] != '\0'; ++i) {
        if (list[i] == '\r' && list[i + 1] == '\n') {
            names.append(QString::fromUtf8(current));
            current.clear();
            ++i;
        } else {
            // Bytes are gathered and decoded as a whole name, because decoding them singly would
            // break multi-byte UTF-8 characters.
            current.append(list[i]);
        }
    }
    return names;
}

}  // namespace

CLanguageDlg::CLanguageDlg(QWidget* parent) : QDialog(parent) {
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    DialogLayout layout(this, 8);
    layout.SizeDialog(206, 89);
    setWindowTitle(QStringLiteral("Dialog"));
    label_ = layout.Place(new QLabel(QStringLiteral("当前使用的语言："), this), IDC_STATIC_L1, 7, 7,
                          94, 12);
    QPalette labelPalette = label_->palette();
    labelPalette.setColor(QPalette::WindowText, LABEL_TEXT);
    label_->setPalette(labelPalette);
    languages_ = layout.Place(new QComboBox(this), IDC_COMBO_LANGUAGE, 27, 22, 82, 71);
    ok_ = layout.Place(new QPushButton(QStringLiteral("确定"), this), IDOK, 109, 67, 41, 14);
    cancel_ =
        layout.Place(new QPushButton(QStringLiteral("取消"), this), IDCANCEL, 158, 67, 41, 14);
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &CLanguageDlg::accept);
    connect(cancel_, &QPushButton::clicked, this, &CLanguageDlg::reject);

    ReloadTexts();
    FillLanguages();
    SwallowEscapeAndEnter(this);
}

CLanguageDlg::~CLanguageDlg() = default;

void CLanguageDlg::ReloadTexts() {
    ApplyTitle(this, "IDD_DIALOG_LANGUAGE");
    ApplyItemText(this, IDC_STATIC_L1, "IDC_STATIC_L1");
    ApplyItemText(this, IDOK, "IDOK");
    ApplyItemText(this, IDCANCEL, "IDCANCEL");
    NameControls(this);
}

void CLanguageDlg::FillLanguages() {
    char list[LANGUAGE_LIST_SIZE];
    ListLanguages(list);
    const QString configured = ConfiguredLanguage();
    QStringList names = SplitLanguageList(list);
    // A sorted list box orders without regard to case.
    std::stable_sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    languages_->addItems(names);
    // indexOf compares with regard to case and gives -1 for a name not in the list. That clears
    // the first entry, which addItems selects by itself, and accept() then treats OK as Cancel.
    languages_->setCurrentIndex(static_cast<int>(names.indexOf(configured)));
}

void CLanguageDlg::accept() {
    if (languages_->currentIndex() < 0) {
        // Nothing chosen: there is no name to store, so nothing changes.
        done(IDCANCEL);
        return;
    }
    const QString name = languages_->currentText().left(LANGUAGE_TEXT_MAX);
    // LoadLanguageFile is not given the name, so the setting is stored before it is called.
    IniWrite(configFile, "Language", "LANGUAGE", name.toUtf8().toStdString());
    LoadLanguageFile(this);
    done(IDOK);
}

// QDialog's own reject() would end with 0; callers get IDCANCEL instead.
void CLanguageDlg::reject() {
    done(IDCANCEL);
}

void CLanguageDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
}
