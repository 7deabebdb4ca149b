/*
 * Locates the settings files, checks entered secrets against stored hashes and stores a new
 * engineer password. The checks go through ReadCheck, which pairs the secret with its hash and
 * leaves the comparison to SecretCheck::Verify. RunSetEngineerPassword prompts, then
 * SetEngineerPassword hashes and writes to the separate engineer file. The paths derive from
 * pathOverride, which has no lock, so it has to be set before the lookups that should use it.
 */
#include "shell/ProgramSettings.h"

#include <sodium.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <QFile>
#include <cstdio>
#include <iostream>
#include <string>

#include "link/IniFile.h"
#include "shell/AppGlobals.h"

namespace {

std::string pathOverride;

SecretCheck ReadCheck(std::string_view section, std::string_view key, std::string_view secret) {
    SecretCheck check;
    check.secret = secret;
    // An empty secret skips the file lookup and leaves the hash as SecretCheck initialises it.
    if (!secret.empty()) check.hash = StoredSecretHash(ProgramSettingsPath(), section, key);
    return check;
}

bool VerifyAgainst(std::string_view section, std::string_view key, std::string_view secret) {
    return ReadCheck(section, key, secret).Verify();
}

// Reads one line from the terminal with echo off (plain read when not a terminal).
std::string ReadHidden(const char* prompt) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios saved{};
    // Both tests must pass, because the saved settings are what gets restored after the read.
    const bool terminal = isatty(STDIN_FILENO) != 0 && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        // TCSAFLUSH also throws away input typed before echo went off, so earlier keystrokes do
        // not become part of the password.
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string line;
    // At end of input the line stays empty, which RunSetEngineerPassword then refuses.
    std::getline(std::cin, line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputs("\n", stderr);
    }
    // Piped text with CRLF line ends leaves a carriage return behind: "abc\r" becomes "abc".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

void Wipe(std::string& secret) {
    // clear() alone would leave the characters in memory; sodium_memzero is a write the compiler
    // may not drop.
    if (!secret.empty()) sodium_memzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

std::string ProgramSettingsPath() {
    if (!pathOverride.empty()) return pathOverride;
    const QString dir = programDir.isEmpty() ? QStringLiteral(".") : programDir;
    return QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(PROGRAM_SETTINGS_FILE))
        .toStdString();
}

void SetProgramSettingsPath(const std::string& path) {
    pathOverride = path;
}

std::string EngineerPasswordPath() {
    return EngineerPasswordFile(ProgramSettingsPath());
}

SecretCheck FactoryCodeCheck(std::string_view code) {
    return ReadCheck("Factory", "PURVIEW_HASH", code);
}

SecretCheck EepromCodeCheck(std::string_view code) {
    return ReadCheck("Factory", "EEPROM_HASH", code);
}

bool CheckFactoryCode(std::string_view code) {
    return VerifyAgainst("Factory", "PURVIEW_HASH", code);
}

bool CheckEepromCode(std::string_view code) {
    return VerifyAgainst("Factory", "EEPROM_HASH", code);
}

bool VerifyEngineerPassword(std::string_view password) {
    return VerifyAgainst("Engineer", "PASSWORD_HASH", password);
}

bool SetEngineerPassword(std::string_view password) {
    // The limit counts bytes, so a letter that takes two bytes in UTF-8 uses two of the eight.
    if (password.empty() || password.size() > ENGINEER_PASSWORD_MAX) return false;
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure.
    if (sodium_init() < 0) return false;
    char hash[crypto_pwhash_STRBYTES];
    // The result is a zero-terminated string that carries its own random salt and cost settings,
    // so nothing else has to be stored for verification. The call fails when the memory it needs
    // is not available.
    if (crypto_pwhash_str(hash, password.data(), password.size(),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        return false;
    const std::string path = EngineerPasswordPath();
    if (!IniWrite(path, "Engineer", "PASSWORD_HASH", hash)) return false;
    // Every user's calyx checks against it, whatever the umask of whoever set it.
    return ::chmod(path.c_str(), 0644) == 0;
}

std::string FactoryResetCode() {
    std::string code = IniRead(ProgramSettingsPath(), "Device", "FACTORY_RESET_CODE");
    if (code.size() > FACTORY_RESET_CODE_MAX) code.resize(FACTORY_RESET_CODE_MAX);
    return code;
}

int RunSetEngineerPassword() {
    // The installed folder is the system's (/etc/calyx): only root may write there, and
    // the new file is written beside the old one first.
    const std::string path = EngineerPasswordPath();
    const std::size_t slash = path.rfind('/');
    const std::string folder =
        slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    // Tested before the prompts, so nobody types a password that cannot be stored. A missing file
    // is acceptable as long as its folder is writable.
    if (::access(folder.c_str(), W_OK) != 0 ||
        (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0)) {
        std::fprintf(stderr,
                     "Cannot write %s: changing the engineer password needs root "
                     "(sudo calyx --set-engineer-password); nothing changed.\n",
                     path.c_str());
        return 1;
    }
    std::string first = ReadHidden("New engineer password (1 to 8 characters): ");
    std::string second = ReadHidden("Repeat the password: ");
    int status = 0;
    if (first != second) {
        std::fputs("The two entries differ; nothing changed.\n", stderr);
        status = 1;
    } else if (first.empty() || first.size() > ENGINEER_PASSWORD_MAX) {
        std::fputs("The password must have 1 to 8 characters; nothing changed.\n", stderr);
        status = 1;
    } else if (!SetEngineerPassword(first)) {
        std::fprintf(stderr, "Cannot write %s; nothing changed.\n", path.c_str());
        status = 1;
    } else {
        std::fprintf(stderr, "Engineer password stored in %s.\n", path.c_str());
    }
    // Each outcome after the prompts reaches this point, because the branches set status and do
    // not return; a new early return would leave the passwords in memory.
    Wipe(first);
    Wipe(second);
    return status;
}
