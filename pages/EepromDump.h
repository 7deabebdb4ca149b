#pragma once
// EEPROM dump behind the main window's "eeprom" button (1167): the save dialog, then
// the parameter memory image of DeviceState, with the edits typed on both pages but not
// yet sent, written as an Intel HEX file.

#include <QDate>
#include <QString>

#include "link/EepromImage.h"

class CDeviceInfoDlg;
class CParamDlg;
class QWidget;

// A file the user asked for was not written: `headingKey` ([MessageBox]) says which, then
// the path and the reason, from the one table of file errors.
void ShowWriteFailure(QWidget* owner, const char* headingKey, const QString& path,
                      const FileResult& result);

// "Vost-YYYYMMDD.hex" of the given local date.
QString DefaultEepromFileName(const QDate& date);

// Under stateLock: the parameter page's CollectParameters, then the device page's
// StoreIdentityEdits (either page may be null), then the image. The file is written
// after the lock is released, through a temporary file that replaces `path` only when
// complete.
FileResult WriteEepromImage(const QString& path, CDeviceInfoDlg* device, CParamDlg* params);

// Writes the dump to `path`; a failure is shown to the user with the path and the reason.
// True when the file was written.
bool SaveEepromFile(QWidget* owner, const QString& path, CDeviceInfoDlg* device, CParamDlg* params);

// The path to write for the dialog's choice: a suffix made of a filter's wildcards
// ("name.*") becomes the default "hex".
QString EepromPathFromDialog(const QString& chosen);

// Button 1167: asks for the file (default name of today, overwrite confirmation) and
// writes it. A failure is shown to the user with the path and the reason; cancelling
// does nothing.
void OnEeprom(QWidget* owner, CDeviceInfoDlg* device, CParamDlg* params);
