#pragma once
// A secret with the salted hash it must match (crypto_pwhash_str form), as the program
// settings keep the engineer password and the factory codes. Verify does only the
// costly hashing, so it may run on another thread.

#include <string>
#include <string_view>

// The engineer password set on this system, kept beside the program settings in a file
// of its own: the settings file is the package's (a conffile), and a changed conffile
// stops the next upgrade at a prompt.
inline constexpr const char* ENGINEER_PASSWORD_FILE_NAME = "engineer-password.ini";

struct SecretCheck {
    std::string hash;
    std::string secret;
    bool Verify() const;
};

// engineer-password.ini in the folder of `settingsFile`.
std::string EngineerPasswordFile(const std::string& settingsFile);
// The stored hash of [section] key: for the engineer password the locally set one when
// there is one, else the program settings' (the shipped default).
std::string StoredSecretHash(const std::string& settingsFile, std::string_view section,
                             std::string_view key);
