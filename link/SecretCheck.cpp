#include "link/SecretCheck.h"

#include <sodium.h>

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
