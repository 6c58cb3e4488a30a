// The password natives: password_hash turns a password into a self-describing hash string
// (method, cost and a fresh random salt included) and password_check tells whether a password
// matches one. Worlds keep the hash, never the password. The hash is yescrypt through the host's
// crypt library; it costs milliseconds and memory on purpose, and runs without any lock held.
#include <crypt.h>

#include <string.h>

#include <cstring>
#include <memory>
#include <new>

#include "natives/families.h"
#include "natives/support.h"
#include "platform/errors.h"

namespace {

// The place password_hash writes to holds this many bytes; a yescrypt hash string with its
// NUL needs fewer than 80.
constexpr int32_t PASSWORD_HASH_PLACE = 128;

// The method prefix of new hashes: yescrypt, at the library's default cost.
constexpr const char* PASSWORD_METHOD = "$y$";

// crypt's working area (about 32 KiB, so not on the stack), zeroed as the library asks. It
// holds what the password was worked into, so it is wiped before it is freed.
struct WipeArea {
    void operator()(crypt_data* area) const {
        explicit_bzero(area, sizeof *area);
        std::default_delete<crypt_data>()(area);
    }
};
using CryptArea = std::unique_ptr<crypt_data, WipeArea>;

CryptArea crypt_area() {
    try {
        return CryptArea(std::make_unique<crypt_data>().release());
    } catch (const std::bad_alloc&) {
        set_last_error(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

// The hash of password under setting (a method, its cost and a salt: a new setting, or a whole
// stored hash), or null when the library refuses it. Failures start with '*'.
const char* hash_with(crypt_data& area, const char* password, const char* setting) {
    const char* hashed = crypt_r(password, setting, &area);
    if (!hashed || hashed[0] == '*') {
        set_last_error(ERROR_INVALID_DATA);
        return nullptr;
    }
    return hashed;
}

// Compares the two strings in time that depends on their lengths only, not on where they
// differ: a caller who times the checks learns nothing about the stored hash's bytes.
bool same_in_constant_time(const char* a, const char* b) {
    const size_t length = std::strlen(a);
    if (length != std::strlen(b)) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < length; ++i) {
        difference = static_cast<unsigned char>(difference | (a[i] ^ b[i]));
    }
    return difference == 0;
}

}  // namespace

// password_hash(string password, place(128) destination): 0 with the hash string written, or 1.
Value native_password_hash(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    const char* password = heap_text(instance, argv[0]);
    if (!password || !heap_ref(instance, argv[1], PASSWORD_HASH_PLACE)) return 1;
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // No random bytes given: the library draws the salt from the system's random source.
    if (!crypt_gensalt_rn(PASSWORD_METHOD, 0, nullptr, 0, setting, sizeof setting)) {
        set_last_error(ERROR_INVALID_DATA);
        return 1;
    }
    const CryptArea area = crypt_area();
    if (!area) return 1;
    const char* hashed = hash_with(*area, password, setting);
    if (!hashed || std::strlen(hashed) >= static_cast<size_t>(PASSWORD_HASH_PLACE)) return 1;
    // The password was read from the heap before the place is written: the two may overlap.
    return heap_put_text(instance, argv[1], hashed) ? 0 : 1;
}

// password_check(string password, string stored hash): 0 when they match, 1 otherwise.
Value native_password_check(Instance* instance, int32_t argc, const Value* argv) {
    if (argc < 2) return 1;
    const char* password = heap_text(instance, argv[0]);
    const char* stored = password ? heap_text(instance, argv[1]) : nullptr;
    if (!stored) return 1;
    const CryptArea area = crypt_area();
    if (!area) return 1;
    const char* hashed = hash_with(*area, password, stored);
    return hashed && same_in_constant_time(hashed, stored) ? 0 : 1;
}
