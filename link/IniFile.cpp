/*
 * Reads settings files into an index of offsets, and changes single keys in them by editing the
 * text. Reading and writing share the same line walker and line parsers, and both take the first
 * section of a name and the first matching key in it, so a write changes the line a read would
 * return. Lookups work on a document loaded once; the one-key functions load a temporary one.
 * Writes check the names, then hold a process-wide lock while they load the file, apply the
 * settings in memory and replace the file once.
 */
#include "link/IniFile.h"

#include <cerrno>
#include <mutex>
#include <optional>

namespace {

// Settings files are a few kilobytes; anything this large is not one of ours.
constexpr std::size_t INI_FILE_MAX = 16 * 1024 * 1024;

// Read-modify-write of a file must not interleave between threads.
std::mutex iniWriteLock;

// The text is a view into the walked content, so a Line must not outlive it.
struct Line {
    std::string_view text;  // without its line ending
    std::size_t begin = 0;  // offset of the line in the file
    std::size_t end = 0;    // offset just past its line ending
};

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (IsBlank(text.front()) || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// Folds ASCII letters only, independent of the locale; bytes above 0x7F have to match exactly.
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

// Walks the lines of a file without storing them: a file of blank lines costs no memory.
class LineCursor {
public:
    explicit LineCursor(std::string_view content) : content_(content) {
        // Starting at offset 3 keeps the mark out of the first line's text, while offsets still
        // count from the start of the file, so a rewrite copies the mark along.
        if (content_.substr(0, 3) == "\xEF\xBB\xBF") next_ = 3;  // UTF-8 byte-order mark
    }
    bool Next(Line& line) {
        if (next_ >= content_.size()) return false;
        const std::size_t newline = content_.find('\n', next_);
        // Each line's end is the next line's begin. In "a=1\r\nb" the first line has text "a=1",
        // begin 0 and end 5, and the last, without a line break, runs from 5 to 6.
        const std::size_t end = newline == std::string_view::npos ? content_.size() : newline + 1;
        std::size_t textEnd = newline == std::string_view::npos ? content_.size() : newline;
        if (textEnd > next_ && content_[textEnd - 1] == '\r') --textEnd;
        line = {content_.substr(next_, textEnd - next_), next_, end};
        next_ = end;
        return true;
    }

private:
    std::string_view content_;
    std::size_t next_ = 0;
};

// "[name]" with blanks allowed around; the name is everything up to the first "]".
std::optional<std::string_view> SectionName(std::string_view line) {
    line = Trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    std::size_t close = line.find(']');
    // A line that opens with "[" but has no "]" is neither a header nor a key, so the current
    // section goes on.
    if (close == std::string_view::npos) return std::nullopt;
    return Trim(line.substr(1, close - 1));
}

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '[') return std::nullopt;
    // The first "=" splits the line, so "a = b = c" gives key "a" and value "b = c". A ";" counts
    // as a comment mark only at the start of a line; after a value it stays part of it.
    std::size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    return KeyLine{Trim(trimmed.substr(0, equals)), Trim(trimmed.substr(equals + 1))};
}

bool HasLineBreak(std::string_view text) {
    // The explicit length 3 makes the NUL one of the searched characters; a plain literal would
    // end before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Names that would not read back as what was written.
bool WritableNames(std::string_view section, std::string_view key, std::string_view value) {
    if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
    // The name is read up to the first "]", so "a]b" would come back as "a"; outer blanks would be
    // trimmed away.
    if (Trim(section) != section || section.empty() || section.find(']') != std::string_view::npos)
        return false;
    if (Trim(key) != key || key.empty() || key.find('=') != std::string_view::npos) return false;
    // A leading ";" would turn the line into a comment, and ParseKeyLine rejects a leading "[".
    return key.front() != ';' && key.front() != '[';
}

// The first line break decides for the whole file, so added lines match it; content without one
// gets "\n".
std::string_view LineEndingOf(std::string_view content) {
    std::size_t newline = content.find('\n');
    if (newline == std::string_view::npos) return "\n";
    return newline > 0 && content[newline - 1] == '\r' ? "\r\n" : "\n";
}

// Where the key's section and line are in a file: only the first section of a name
// counts, as on Windows.
struct KeyPlace {
    bool sectionFound = false;
    std::size_t sectionLastEnd = 0;  // just past the section's last non-blank line
    bool keyFound = false;
    // Meaningful only when keyFound is set; its text points into the content given to LocateKey.
    Line keyLine;
};

KeyPlace LocateKey(std::string_view content, std::string_view section, std::string_view key) {
    KeyPlace place;
    LineCursor cursor(content);
    Line line;
    while (cursor.Next(line)) {
        if (std::optional<std::string_view> name = SectionName(line.text)) {
            // The next header ends the search, so a later section of the same name is not looked
            // at.
            if (place.sectionFound) break;
            if (EqualNoCase(*name, section)) {
                place.sectionFound = true;
                place.sectionLastEnd = line.end;
            }
            continue;
        }
        if (!place.sectionFound) continue;
        // Comment lines count as non-blank, so a new key goes below a section's trailing comments.
        if (!Trim(line.text).empty()) place.sectionLastEnd = line.end;
        std::optional<KeyLine> entry = ParseKeyLine(line.text);
        if (entry && EqualNoCase(entry->key, key)) {
            place.keyFound = true;
            place.keyLine = line;
            break;
        }
    }
    return place;
}

std::string Rewrite(const std::string& content, std::string_view section, std::string_view key,
                    std::string_view value) {
    const KeyPlace place = LocateKey(content, section, key);
    const std::string_view eol = LineEndingOf(content);
    std::string result;

    if (place.keyFound) {
        const Line& line = place.keyLine;
        std::size_t valueEnd = line.begin + line.text.size();
        std::string_view writtenKey = ParseKeyLine(line.text)->key;
        // The key is a view into content, so subtracting the pointers gives its offset; this holds
        // only while no parsing step copies the text.
        std::size_t keyOffset = static_cast<std::size_t>(writtenKey.data() - content.data());
        result.reserve(content.size() + value.size());
        // Keeps the indentation, the key's spelling and the line ending, but drops blanks around
        // "=" and after the old value: writing 7 to "  Port = 3 " gives "  Port=7".
        result.append(content, 0, keyOffset);
        result.append(writtenKey);
        result += '=';
        result.append(value);
        result.append(content, valueEnd, std::string::npos);
        return result;
    }

    auto appendLine = [&](std::string_view text) {
        // A last line without a line break is ended first, or the new text would run on from it;
        // an empty file gets no leading blank line.
        if (!result.empty() && result.back() != '\n') result.append(eol);
        result.append(text);
        result.append(eol);
    };

    if (place.sectionFound) {
        // After the section's last non-blank line, so blank separators stay below it.
        result.assign(content, 0, place.sectionLastEnd);
        appendLine(std::string(key) + "=" + std::string(value));
        result.append(content, place.sectionLastEnd, std::string::npos);
        return result;
    }

    result = content;
    appendLine("[" + std::string(section) + "]");
    appendLine(std::string(key) + "=" + std::string(value));
    return result;
}

// The content to rewrite: empty for a new file; an existing file that cannot be read
// whole is never replaced.
FileResult LoadForRewrite(const std::string& path, std::string& content) {
    content.clear();
    bool exists = false;
    FileResult checked = ExamineTarget(path.c_str(), exists);
    // A missing target returns the successful result with empty content, which makes the caller
    // start a new file.
    if (!checked.Ok() || !exists) return checked;
    if (ReadRegularFile(path.c_str(), INI_FILE_MAX, content)) return {};
    // errno has to be examined before another call can change it.
    if (errno == EFBIG)
        return FileFailure(FileError::Io, 0, "the file is too large for a settings file");
    return FileFailure(errno, "cannot read the file");
}

}  // namespace

// Entries hold offsets into content_ instead of views, because moving or copying the document can
// relocate the characters of a short string. INI_FILE_MAX keeps the offsets within 32 bits.
IniDocument IniDocument::Load(const std::string& path) {
    IniDocument document;
    // No section has been indexed at this point, so every lookup yields its fallback.
    if (!ReadRegularFile(path.c_str(), INI_FILE_MAX, document.content_)) return document;
    const std::string_view content = document.content_;
    auto spanOf = [&](std::string_view part) {
        return Span{static_cast<std::uint32_t>(part.data() - content.data()),
                    static_cast<std::uint32_t>(part.size())};
    };
    bool collecting = false;
    LineCursor cursor(content);
    Line line;
    while (cursor.Next(line)) {
        if (std::optional<std::string_view> name = SectionName(line.text)) {
            // Closes the previous section before a new one is pushed, since back() must still be
            // that section. Its endEntry was only a placeholder until now.
            if (collecting) document.sections_.back().endEntry = document.entries_.size();
            // A repeated name turns collecting off: with [A], [B], [a], the keys below [a] are
            // skipped until a new name appears.
            collecting = document.Find(*name) == nullptr;
            if (collecting)
                document.sections_.push_back(
                    {spanOf(*name), document.entries_.size(), document.entries_.size()});
            continue;
        }
        // Also drops keys that stand before the first header.
        if (!collecting) continue;
        if (std::optional<KeyLine> entry = ParseKeyLine(line.text))
            document.entries_.push_back({spanOf(entry->key), spanOf(Unquote(entry->value))});
    }
    // The last section has no following header to close it.
    if (collecting) document.sections_.back().endEntry = document.entries_.size();
    return document;
}

const IniDocument::SectionIndex* IniDocument::Find(std::string_view section) const {
    for (const SectionIndex& index : sections_)
        if (EqualNoCase(Text(index.name), section)) return &index;
    return nullptr;
}

const IniDocument::Entry* IniDocument::Find(std::string_view section, std::string_view key) const {
    const SectionIndex* index = Find(section);
    if (index == nullptr) return nullptr;
    // The first of duplicate keys wins, as in LocateKey.
    for (std::size_t i = index->firstEntry; i < index->endEntry; ++i)
        if (EqualNoCase(Text(entries_[i].key), key)) return &entries_[i];
    return nullptr;
}

std::string IniDocument::ReadRaw(std::string_view section, std::string_view key,
                                 std::string_view fallback) const {
    const Entry* entry = Find(section, key);
    // Returns a copy because the text may belong to a temporary document, as in IniReadRaw.
    return std::string(entry != nullptr ? Text(entry->value) : fallback);
}

std::string IniDocument::Read(std::string_view section, std::string_view key,
                              std::string_view fallback) const {
    std::string value = ReadRaw(section, key, fallback);
    // The limit counts bytes, and a long fallback is cut as well.
    if (value.size() > INI_VALUE_MAX) value.resize(INI_VALUE_MAX);
    return value;
}

std::vector<std::pair<std::string, std::string>> IniDocument::Section(
    std::string_view section) const {
    std::vector<std::pair<std::string, std::string>> result;
    const SectionIndex* index = Find(section);
    if (index == nullptr) return result;
    for (std::size_t i = index->firstEntry; i < index->endEntry; ++i)
        if (entries_[i].key.size > 0)
            result.emplace_back(std::string(Text(entries_[i].key)),
                                std::string(Text(entries_[i].value)));
    return result;
}

std::string IniReadRaw(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view fallback) {
    return IniDocument::Load(path).ReadRaw(section, key, fallback);
}

std::string IniRead(const std::string& path, std::string_view section, std::string_view key,
                    std::string_view fallback) {
    return IniDocument::Load(path).Read(section, key, fallback);
}

std::vector<std::pair<std::string, std::string>> IniReadSection(const std::string& path,
                                                                std::string_view section) {
    return IniDocument::Load(path).Section(section);
}

FileResult IniWriteValues(const std::string& path, const std::vector<IniSetting>& settings) {
    // All settings are checked before the file is touched, so one bad name stops the whole batch.
    for (const IniSetting& setting : settings)
        if (!WritableNames(setting.section, setting.key, setting.value))
            return FileFailure(FileError::Io, 0,
                               "a name or value cannot be stored in a settings file");
    // Held from the read to the replacement; otherwise two threads could start from the same old
    // content and the later one would undo the other's change.
    std::lock_guard<std::mutex> guard(iniWriteLock);
    std::string content;
    if (FileResult loaded = LoadForRewrite(path, content); !loaded.Ok()) return loaded;
    // Each setting works on the previous one's result: x=1 and y=2 for a new section [A] share one
    // header, and a repeated key keeps its last value.
    for (const IniSetting& setting : settings)
        content = Rewrite(content, setting.section, setting.key, setting.value);
    return ReplaceFileContent(path.c_str(), content.data(), content.size());
}

bool IniWrite(const std::string& path, std::string_view section, std::string_view key,
              std::string_view value) {
    return IniWriteValues(path, {{section, key, value}}).Ok();
}
