/*
 * Turns the save request into a file name, a memory image and, when writing fails, one message
 * box. OnEeprom asks for the name and hands it to SaveEepromFile, which lets WriteEepromImage do
 * the work and reports a bad result through ShowWriteFailure. The image is built from shared state
 * under stateLock, so the edits on the pages have to be stored there first. No dialog or message
 * box is open while that lock is held.
 */
#include "pages/EepromDump.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <mutex>

#include "link/DeviceState.h"
#include "pages/DeviceInfoDlg.h"
#include "pages/ParamDlg.h"
#include "shell/LanguageTables.h"

namespace {

// The one table from a file error to the user's text ([MessageBox] keys).
const char* FileErrorKey(FileError error) {
    // Without a default label the compiler can warn when a new FileError has no text here.
    switch (error) {
        case FileError::EmptyPath:
            return "IDD_EEPROM_b";
        case FileError::FolderMissing:
            return "IDD_EEPROM_c";
        case FileError::AccessDenied:
            return "IDD_EEPROM_d";
        case FileError::ReadOnly:
            return "IDD_EEPROM_e";
        case FileError::DiskFull:
            return "IDD_EEPROM_f";
        case FileError::NotRegularFile:
            return "IDD_EEPROM_h";
        case FileError::Io:
            return "IDD_EEPROM_g";
        case FileError::None:
            break;
    }
    return nullptr;
}

}  // namespace

void ShowWriteFailure(QWidget* owner, const char* headingKey, const QString& path,
                      const FileResult& result) {
    QString text = LookupMessage(headingKey);
    text += QStringLiteral("\n\n") + QDir::toNativeSeparators(path);
    // A null key leaves this line out, so the box then shows just the heading, the path and any
    // reason.
    if (const char* key = FileErrorKey(result.error))
        text += QStringLiteral("\n") + LookupMessage(key);
    if (result.reason[0] != '\0')
        text += QStringLiteral("\n(") + QString::fromLocal8Bit(result.reason) + QStringLiteral(")");
    QMessageBox box(QMessageBox::Critical, LookupMessage("ERROR"), text, QMessageBox::Ok, owner);
    const QString okText = LookupString("IDOK");
    // An empty lookup keeps Qt's own label on the button.
    if (!okText.isEmpty()) box.button(QMessageBox::Ok)->setText(okText);
    box.exec();
}

QString DefaultEepromFileName(const QDate& date) {
    return QString::asprintf("Vost-%04d%02d%02d.hex", date.year(), date.month(), date.day());
}

FileResult WriteEepromImage(const QString& path, CDeviceInfoDlg* device, CParamDlg* params) {
    EepromImage image{};
    {
        // A std::mutex is not recursive: the caller must not hold stateLock already. The inner
        // scope ends the lock before the slow file write.
        std::lock_guard<std::mutex> lock(stateLock);
        if (params != nullptr) params->CollectParameters();
        // The identity edits stay in DeviceState even if the write below fails; nothing here puts
        // the old values back.
        if (device != nullptr) device->StoreIdentityEdits();
        BuildEepromImage(image);
    }
    // The encoded name is a temporary that lives until the call returns, so the pointer is valid
    // just that long.
    return WriteIntelHexFile(QFile::encodeName(path).constData(), image);
}

QString EepromPathFromDialog(const QString& chosen) {
    // A wildcard suffix comes from a filter pattern, never from the user's intent.
    const QFileInfo info(chosen);
    const QString suffix = info.suffix();
    if (!suffix.contains(QLatin1Char('*')) && !suffix.contains(QLatin1Char('?'))) return chosen;
    // The dot stays because suffix() excludes it: "dump.*" has 6 characters, less 1 leaves
    // "dump.", giving "dump.hex".
    return chosen.left(chosen.size() - suffix.size()) + QStringLiteral("hex");
}

void OnEeprom(QWidget* owner, CDeviceInfoDlg* device, CParamDlg* params) {
    QFileDialog dialog(owner);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("hex"));
    // The captions are the program's texts; the last parentheses hold the pattern the
    // dialog uses. "*" lists every file (Linux names need no dot) and, unlike "*.*",
    // never rewrites the typed name's suffix when chosen.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(
        {QStringLiteral("Data files(*.hex) (*.hex)"), QStringLiteral("All files(*.*) (*)")});
    dialog.selectFile(DefaultEepromFileName(QDate::currentDate()));
    dialog.setSizeGripEnabled(true);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty() || chosen.first().isEmpty()) return;

    SaveEepromFile(owner, EepromPathFromDialog(chosen.first()), device, params);
}

bool SaveEepromFile(QWidget* owner, const QString& path, CDeviceInfoDlg* device,
                    CParamDlg* params) {
    const FileResult result = WriteEepromImage(path, device, params);
    if (!result.Ok()) ShowWriteFailure(owner, "IDD_EEPROM_a", path, result);
    return result.Ok();
}
