/*
 * Turns the JSON text of a unit's parameters into assignments, from a file or from text in memory.
 * ReadProfile loads a bounded amount of a regular file and hands it to ParseProfile, which walks
 * the top-level object one member at a time. One Cursor passes by reference through the readers,
 * so each continues where the last one stopped. Nested values are checked for syntax and then
 * dropped. A reader that returns false has left its message in the Cursor, and its callers stop
 * reading so that nothing overwrites it.
 */
#include "cli/ProfileFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "link/DeviceFields.h"

namespace {

constexpr std::size_t PROFILE_MAX = 1 << 20;  // a profile is a few kilobytes
constexpr int DEPTH_MAX = 16;                 // "scaled" nests two deep
// Keys `params --json` prints that are derived from others or describe the document.
constexpr const char* DERIVED_KEYS[] = {"scaled", "switches", "alarms", "fanPoles", "paramFlags"};

enum class ValueKind { Integer, Other };

// A strict JSON reader over the whole text: where it stands, and the first error found
// with its line and column.
struct Cursor {
    std::string_view text;
    std::size_t at = 0;
    std::string error;

    bool Fail(const std::string& what) {
        std::size_t line = 1;
        std::size_t column = 1;
        for (std::size_t i = 0; i < at && i < text.size(); ++i) {
            column = text[i] == '\n' ? 1 : column + 1;
            line += text[i] == '\n' ? 1u : 0u;
        }
        error = "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + what;
        return false;
    }
    void SkipSpace() {
        while (at < text.size() &&
               (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) {
            ++at;
        }
    }
    // White space is consumed even when the character does not match, so an error raised after a
    // failed Take points at the next token.
    bool Take(char c) {
        SkipSpace();
        if (at < text.size() && text[at] == c) {
            ++at;
            return true;
        }
        return false;
    }
    bool Expect(char c) { return Take(c) || Fail(std::string("'") + c + "' expected"); }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool ReadString(Cursor& in, std::string& out) {
    if (!in.Take('"')) {
        return in.Fail("a string expected");
    }
    while (in.at < in.text.size()) {
        const char c = in.text[in.at++];
        if (c == '"') {
            return true;
        }
        // Where char is signed, bytes from 0x80 up are negative; without the cast, UTF-8 text
        // would be refused as control characters.
        if (static_cast<unsigned char>(c) < 0x20) {
            return in.Fail("control character in a string");
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        if (in.at >= in.text.size()) {
            break;
        }
        const char escape = in.text[in.at++];
        if (escape == 'u') {
            if (in.text.size() - in.at < 4 ||
                std::string_view(in.text.substr(in.at, 4))
                        .find_first_not_of("0123456789abcdefABCDEF") != std::string_view::npos) {
                return in.Fail("bad \\u escape");
            }
            in.at += 4;
            out.push_back('?');  // key names are ASCII; texts are not used
        } else if (std::strchr("\"\\/bfnrt", escape) != nullptr && escape != '\0') {
            out.push_back(escape);
        } else {
            return in.Fail("bad escape in a string");
        }
    }
    return in.Fail("unterminated string");
}

// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?; an integer that fits a long is kept.
bool ReadNumber(Cursor& in, ValueKind& kind, long& integer) {
    const std::size_t start = in.at;
    std::size_t i = start + (in.text[start] == '-' ? 1 : 0);
    const std::size_t digits = i;
    while (i < in.text.size() && IsDigit(in.text[i])) {
        ++i;
    }
    // A lone minus sign has no digits and 007 has a leading zero, so both are refused, while 0 and
    // -0 pass. The first test also keeps the index in the second within the text.
    if (i == digits || (in.text[digits] == '0' && i - digits > 1)) {
        return in.Fail("bad number");
    }
    // Up to 12 digits stay well inside a 64-bit long. 1000000000000 is still valid JSON but counts
    // as Other, as does 25.0 further down, and TakeMember refuses Other for a parameter.
    kind = i - digits <= 12 ? ValueKind::Integer : ValueKind::Other;
    if (i < in.text.size() && in.text[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < in.text.size() && IsDigit(in.text[i])) {
            ++i;
        }
        if (i == fraction) {
            in.at = i;
            return in.Fail("bad number");
        }
        kind = ValueKind::Other;
    }
    if (i < in.text.size() && (in.text[i] == 'e' || in.text[i] == 'E')) {
        i += i + 1 < in.text.size() && (in.text[i + 1] == '+' || in.text[i + 1] == '-') ? 2u : 1u;
        const std::size_t exponent = i;
        while (i < in.text.size() && IsDigit(in.text[i])) {
            ++i;
        }
        if (i == exponent) {
            in.at = i;
            return in.Fail("bad number");
        }
        kind = ValueKind::Other;
    }
    if (kind == ValueKind::Integer) {
        // strtol needs a terminating zero, which a string_view does not promise, hence the copy.
        integer = std::strtol(std::string(in.text.substr(start, i - start)).c_str(), nullptr, 10);
    }
    in.at = i;
    return true;
}

bool ReadValue(Cursor& in, int depth, ValueKind& kind, long& integer);

// Entered with the opening bracket already consumed. Only a container closed at once may be empty:
// after a comma the loop demands another member, so [1,] fails with "a value expected".
bool ReadMembers(Cursor& in, int depth, bool object) {
    const char close = object ? '}' : ']';
    if (in.Take(close)) {
        return true;
    }
    do {
        std::string key;
        if (object && (!ReadString(in, key) || !in.Expect(':'))) {
            return false;
        }
        ValueKind kind{};
        long integer = 0;
        if (!ReadValue(in, depth + 1, kind, integer)) {
            return false;
        }
    } while (in.Take(','));
    return in.Expect(close);
}

bool ReadValue(Cursor& in, int depth, ValueKind& kind, long& integer) {
    // This bound keeps a long run of opening brackets from exhausting the stack through recursion.
    // A top-level member's value is depth 1, so one at depth 17 is refused.
    if (depth > DEPTH_MAX) {
        return in.Fail("nested too deeply");
    }
    kind = ValueKind::Other;
    in.SkipSpace();
    if (in.at >= in.text.size()) {
        return in.Fail("a value expected");
    }
    const char c = in.text[in.at];
    if (c == '{' || c == '[') {
        ++in.at;
        return ReadMembers(in, depth, c == '{');
    }
    if (c == '"') {
        std::string ignored;
        return ReadString(in, ignored);
    }
    if (c == '-' || IsDigit(c)) {
        return ReadNumber(in, kind, integer);
    }
    for (const std::string_view word : {"true", "false", "null"}) {
        // Only the word's own letters are compared: truex passes here and fails at the x, when the
        // caller looks for a comma or a closing bracket.
        if (in.text.substr(in.at, word.size()) == word) {
            in.at += word.size();
            return true;
        }
    }
    return in.Fail("a value expected");
}

const SettableParameter* Settable(std::string_view name) {
    for (const SettableParameter& p : SettableParameters()) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

// TakeMember asks this only for keys that are not settable, so a field of GROUP_PARAMETER that
// cannot be set is reported as unknown rather than skipped.
bool Ignored(std::string_view key) {
    for (const char* derived : DERIVED_KEYS) {
        if (key == derived) {
            return true;
        }
    }
    const DeviceField* field = FindDeviceField(key);
    return field != nullptr && field->group != GROUP_PARAMETER;
}

// One key of the top-level object and its value.
bool TakeMember(Cursor& in, std::vector<Assignment>& settings, std::vector<std::string>& seen) {
    in.SkipSpace();
    const std::size_t keyAt = in.at;
    std::string key;
    if (!ReadString(in, key) || !in.Expect(':')) {
        return false;
    }
    // Covers ignored keys too. Without this check two assignments for one parameter could reach
    // the list.
    for (const std::string& other : seen) {
        if (other == key) {
            in.at = keyAt;
            return in.Fail("key " + key + " appears twice");
        }
    }
    seen.push_back(key);
    ValueKind kind{};
    long integer = 0;
    in.SkipSpace();
    const std::size_t valueAt = in.at;
    if (!ReadValue(in, 1, kind, integer)) {
        return false;
    }
    const SettableParameter* parameter = Settable(key);
    if (key == "schema") {
        if (kind == ValueKind::Integer && (integer == 2 || integer == 3)) {
            return true;
        }
        in.at = valueAt;
        return in.Fail("schema 2 or 3 expected (what params --json prints)");
    }
    if (parameter == nullptr) {
        if (Ignored(key)) {
            return true;
        }
        in.at = keyAt;
        return in.Fail("unknown key: " + key);
    }
    Assignment assignment;
    std::string problem;
    // AssignStored runs only for an integer, so `problem` applies only when the kind was right;
    // the choice of message below relies on that.
    if (kind != ValueKind::Integer || !AssignStored(*parameter, integer, assignment, problem)) {
        in.at = valueAt;
        return in.Fail(kind != ValueKind::Integer
                           ? "bad value for " + key + ": an integer as params --json prints"
                           : problem);
    }
    settings.push_back(assignment);
    return true;
}

// The profile sets one mode; the set point 0x8E does not carry in it is left out.
void KeepCarriedSetPoint(std::vector<Assignment>& settings) {
    // The mode is looked up in a pass of its own because its key may come after the set points in
    // the text.
    std::uint16_t flags = 0;
    bool modeGiven = false;
    for (const Assignment& a : settings) {
        if (a.parameter->kind == ParamKind::Flag && a.parameter->detail == PF_PID_MODE) {
            modeGiven = true;
            flags = a.value != 0 ? PF_PID_MODE : 0;
        }
    }
    // Without a mode in the profile both set points stay, and WriteSettings checks them against
    // the mode the unit is in.
    if (!modeGiven) {
        return;
    }
    std::string ignored;
    std::erase_if(settings, [&](const Assignment& a) {
        return !CarriedInMode(*a.parameter, flags, ignored);
    });
}

}  // namespace

bool ParseProfile(std::string_view text, std::vector<Assignment>& settings, std::string& error) {
    Cursor in{text, 0, {}};
    std::vector<std::string> seen;
    // Settings found before an error stay in the list, so callers use it only when the result is
    // true.
    settings.clear();
    bool ok = in.Expect('{');
    if (ok && !in.Take('}')) {
        do {
            ok = TakeMember(in, settings, seen);
        } while (ok && in.Take(','));
        ok = ok && in.Expect('}');
    }
    in.SkipSpace();
    if (ok && in.at != text.size()) {
        ok = in.Fail("text after the object");
    }
    if (ok && settings.empty()) {
        error = "no parameter in the profile";
        return false;
    }
    if (!ok) {
        error = in.error;
        return false;
    }
    KeepCarriedSetPoint(settings);
    return true;
}

bool ReadProfile(const std::string& path, std::vector<Assignment>& settings, std::string& error) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here; with it the open
    // returns and S_ISREG refuses the file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "profile " + path + ": " + (fd < 0 ? std::strerror(errno) : "not a regular file");
        if (fd >= 0) {
            ::close(fd);
        }
        return false;
    }
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // The size is tested before each append, so the text can pass PROFILE_MAX by less than one
    // buffer. A file of exactly 1048576 bytes is already refused below.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() < PROFILE_MAX) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    // Saved before close, which may overwrite errno.
    const int readError = n < 0 ? errno : 0;
    ::close(fd);
    if (readError != 0 || text.size() >= PROFILE_MAX) {
        error = "profile " + path + ": " +
                (readError != 0 ? std::strerror(readError) : "too large for a profile");
        return false;
    }
    if (!ParseProfile(text, settings, error)) {
        error = "profile " + path + ": " + error;
        return false;
    }
    return true;
}
