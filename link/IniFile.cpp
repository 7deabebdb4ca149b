#include "IniFile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Settings files are a few kilobytes; anything this large is not one of ours.
constexpr off_t INI_FILE_MAX = 16 * 1024 * 1024;

// Read-modify-write of a file must not interleave between threads.
std::mutex iniWriteLock;

struct Line {
    std::string_view text;  // without its line ending
    std::size_t begin = 0;  // offset of the line in the file
    std::size_t end = 0;    // offset just past its line ending
};

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A value written in matching quotes reads without them, as the Windows profile
// functions do.
std::string_view Unquote(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value.remove_prefix(1);
        value.remove_suffix(1);
    }
    return value;
}

std::vector<Line> SplitLines(std::string_view content) {
    std::vector<Line> lines;
    std::size_t start = 0;
    if (content.substr(0, 3) == "\xEF\xBB\xBF") start = 3;  // UTF-8 byte-order mark
    while (start < content.size()) {
        std::size_t newline = content.find('\n', start);
        std::size_t end = newline == std::string_view::npos ? content.size() : newline + 1;
        std::size_t textEnd = newline == std::string_view::npos ? content.size() : newline;
        if (textEnd > start && content[textEnd - 1] == '\r') --textEnd;
        lines.push_back({content.substr(start, textEnd - start), start, end});
        start = end;
    }
    return lines;
}

// "[name]" with blanks allowed around; the name is everything up to the first "]".
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return KeyLine{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

// Where a section's lines are: [first, last) indexes into the line list; first is the
// header itself. Only the first section of a name counts, as on Windows.
struct SectionSpan {
    std::size_t header = 0;
    std::size_t end = 0;
    bool found = false;
};

SectionSpan FindSection(const std::vector<Line>& lines, std::string_view section) {
    SectionSpan span;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::optional<std::string_view> name = SectionName(lines[i].text);
        if (!name) continue;
        if (span.found) {
            span.end = i;
            return span;
        }
        if (EqualNoCase(*name, section)) {
            span.header = i;
            span.found = true;
        }
    }
    span.end = lines.size();
    return span;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, const SectionSpan& span,
                                   std::string_view key) {
    if (!span.found) return std::nullopt;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        std::optional<KeyLine> entry = ParseKeyLine(lines[i].text);
        if (entry && EqualNoCase(entry->key, key)) return i;
    }
    return std::nullopt;
}

// The whole file, or nullopt when it does not exist or cannot be read.
std::optional<std::string> LoadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > INI_FILE_MAX) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        ssize_t got = ::read(fd, content.data() + done, content.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    ::close(fd);
    content.resize(done);
    return content;
}

std::optional<std::string> FindValue(const std::string& path, std::string_view section,
                                     std::string_view key) {
    std::optional<std::string> content = LoadFile(path);
    if (!content) return std::nullopt;
    std::vector<Line> lines = SplitLines(*content);
    std::optional<std::size_t> at = FindKey(lines, FindSection(lines, section), key);
    if (!at) return std::nullopt;
    return std::string(Unquote(ParseKeyLine(lines[*at].text)->value));
}

bool HasLineBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that would not read back as what was written.
bool WritableNames(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    if (Trim(section) != section || section.empty() || section.find(']') != std::string_view::npos)
        return false;
    if (Trim(key) != key || key.empty() || key.find('=') != std::string_view::npos) return false;
    return key.front() != ';' && key.front() != '[';
}

std::string_view LineEndingOf(std::string_view content) {
    std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) return "\n";
    return newline > 0 && content[newline - 1] == '\r' ? "\r\n" : "\n";
}

std::string Rewrite(const std::string& content, std::string_view section, std::string_view key,
                    std::string_view value) {
    std::vector<Line> lines = SplitLines(content);
    std::string_view eol = LineEndingOf(content);
    SectionSpan span = FindSection(lines, section);
    std::string result;

    if (std::optional<std::size_t> at = FindKey(lines, span, key)) {
        const Line& line = lines[*at];
        std::size_t valueEnd = line.begin + line.text.size();
        std::string_view writtenKey = ParseKeyLine(line.text)->key;
        std::size_t keyOffset = static_cast<std::size_t>(writtenKey.data() - content.data());
        result.append(content, 0, keyOffset);
        result.append(writtenKey);
        result += '=';
        result.append(value);
        result.append(content, valueEnd, std::string::npos);
        return result;
    }

    auto appendLine = [&](std::string_view text) {
        if (!result.empty() && result.back() != '\n') result.append(eol);
        result.append(text);
        result.append(eol);
    };

    if (span.found) {
        // After the section's last non-blank line, so blank separators stay below it.
        std::size_t last = span.header;
        for (std::size_t i = span.header + 1; i < span.end; ++i)
            if (!Trim(lines[i].text).empty()) last = i;
        result.assign(content, 0, lines[last].end);
        appendLine(std::string(key) + "=" + std::string(value));
        result.append(content, lines[last].end, std::string::npos);
        return result;
    }

    result = content;
    appendLine("[" + std::string(section) + "]");
    appendLine(std::string(key) + "=" + std::string(value));
    return result;
}

mode_t DefaultFileMode() {
    mode_t mask = 022;
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            if (std::strncmp(line, "Umask:", 6) == 0) {
                mask = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
                break;
            }
        }
        std::fclose(status);
    }
    return static_cast<mode_t>(0666 & ~mask);
}

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t put = ::write(fd, data.data() + done, data.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

// A symbolic link keeps pointing at the file: the rename replaces its target.
std::string ResolveTarget(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) return resolved;
    }
    return path;
}

bool ReplaceFile(const std::string& path, const std::string& content, mode_t mode) {
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, content) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

}  // namespace

std::string IniReadRaw(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
    std::optional<std::string> value = FindValue(path, section, key);
    return value ? *value : std::string(fallback);
}

std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view fallback) {
    std::string value = IniReadRaw(path, section, key, fallback);
    if (value.size() > INI_VALUE_MAX) value.resize(INI_VALUE_MAX);
    return value;
}

std::vector<std::pair<std::string, std::string>> IniReadSection(const std::string& path,
                                                                std::string_view section) {
    std::vector<std::pair<std::string, std::string>> entries;
    std::optional<std::string> content = LoadFile(path);
    if (!content) return entries;
    std::vector<Line> lines = SplitLines(*content);
    SectionSpan span = FindSection(lines, section);
    if (!span.found) return entries;
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        std::optional<KeyLine> entry = ParseKeyLine(lines[i].text);
        if (entry && !entry->key.empty())
            entries.emplace_back(std::string(entry->key), std::string(Unquote(entry->value)));
    }
    return entries;
}

bool IniWrite(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value) {
    if (!WritableNames(section, key, value)) return false;
    std::lock_guard<std::mutex> guard(iniWriteLock);
    std::string target = ResolveTarget(path);

    std::string content;
    mode_t mode = DefaultFileMode();
    struct stat info {};
    if (::stat(target.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) return false;
        std::optional<std::string> existing = LoadFile(target);
        if (!existing) return false;  // unreadable or oversized: never replace what we can't keep
        content = std::move(*existing);
        mode = info.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    return ReplaceFile(target, Rewrite(content, section, key, value), mode);
}
