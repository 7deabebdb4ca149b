/*
 * Defines the shell's shared values; programDir stays empty until InitProgramDir runs, which needs
 * a QCoreApplication.
 */
#include "shell/AppGlobals.h"

#include <QCoreApplication>
#include <QDir>

int engineerMode = 0;
int factoryMode = 0;
int eepromButtonEnabled = 0;
QString programDir;
std::string configFile = "Config.ini";

void InitProgramDir() {
    programDir = QDir::cleanPath(QCoreApplication::applicationDirPath());
}
