#pragma once
// A secret with the salted hash it must match (crypto_pwhash_str form), as the program
// settings keep the engineer password and the factory codes. Verify does only the
// costly hashing, so it may run on another thread.

#include <string>

struct SecretCheck {
    std::string hash;
    std::string secret;
    bool Verify() const;
};
