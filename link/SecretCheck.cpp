/*
 * Finds the stored hash of a secret and checks a typed secret against it with libsodium. The
 * engineer password is looked up first in its own file beside the settings; other keys are read
 * from the settings file directly.
 */
#include "link/SecretCheck.h"

#include <sodium.h>

#include "link/IniFile.h"

bool SecretCheck::Verify() const {
    // No code or password is empty; skipping the costly hash keeps a start without
    // [Factory] quick.
    if (secret.empty() || hash.empty() || hash.size() >= crypto_pwhash_STRBYTES) {
        return false;
    }
    if (sodium_init() < 0) {
        return false;
    }
    return crypto_pwhash_str_verify(hash.c_str(), secret.data(), secret.size()) == 0;
}

std::string EngineerPasswordFile(const std::string& settingsFile) {
    // Without a slash the folder is ".", so "settings.ini" leads to "./engineer-password.ini".
    const std::size_t slash = settingsFile.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : settingsFile.substr(0, slash);
    return folder + "/" + ENGINEER_PASSWORD_FILE_NAME;
}

std::string StoredSecretHash(const std::string& settingsFile, std::string_view section,
                             std::string_view key) {
    if (section == "Engineer" && key == "PASSWORD_HASH") {
        std::string local = IniRead(EngineerPasswordFile(settingsFile), section, key);
        // An empty value counts as not set.
        if (!local.empty()) {
            return local;
        }
    }
    return IniRead(settingsFile, section, key);
}
