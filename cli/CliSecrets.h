#pragma once
// The engineer password and the factory access code for calyx-cli's writes: read from
// the terminal without echo or from a file only its owner can read, never from the
// command line or the environment, and checked against the program settings' hashes.

#include <string>

enum class SecretRead {
    Read,
    Unsafe,   // not a regular file, or the group or others may read it
    Missing,  // no such file, no terminal, or nothing typed
};

// The first line of `path`. The file is opened without following a final link and
// checked on the open descriptor.
SecretRead ReadSecretFile(const std::string& path, std::string& secret);
// One line typed on the controlling terminal with echo off, after `prompt`.
SecretRead ReadSecretFromTerminal(const char* prompt, std::string& secret);
// [section] key's stored hash (StoredSecretHash) against the secret.
bool SecretMatches(const std::string& settingsFile, const char* section, const char* key,
                   const std::string& secret);
// Overwrites the secret before its memory is given back.
void WipeSecret(std::string& secret);
