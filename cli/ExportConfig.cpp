/*
 * Reads the exporter's sections out of settings file text and fills an ExportConfig.
 * ReadExportConfig loads the whole file and hands it to a reader that goes through it line by
 * line, remembering which section it is in. Keys of [Export] go straight into the config, while
 * those of a unit gather in a pending record until the next header or the end of the text closes
 * it and ParseExportUnit has accepted it. The first error ends the reading, so a config returned
 * with false may be partly filled.
 */
#include "cli/ExportConfig.h"

#include <strings.h>

#include <string_view>

#include "link/SafeFile.h"

namespace {

// Settings files are a few kilobytes; anything this large is not one.
constexpr std::size_t CONFIG_FILE_MAX = 1024 * 1024;

std::string_view Trim(std::string_view text) {
    const std::size_t begin = text.find_first_not_of(" \t\r");
    if (begin == std::string_view::npos) {
        return {};
    }
    return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

bool SameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// A value in matching quotes reads without them, as in every other section.
std::string_view Unquote(std::string_view value) {
    // Two characters at least, so a lone quote is kept as it is and not taken for both ends of a
    // pair.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

class CExportConfigReader {
public:
    CExportConfigReader(const std::string& path, ExportConfig& config)
        : path_(path), config_(config) {}

    bool Read(std::string_view text, std::string& error);

private:
    enum class Section { Other, Export, Unit };
    struct PendingUnit {
        std::string name;
        std::string port;
        std::string address;
        // Line of the section header, where errors found only at closing, such as a missing PORT,
        // are reported.
        std::size_t line = 0;
    };

    bool Fail(std::size_t line, const std::string& reason, std::string& error) const {
        error = path_ + ':' + std::to_string(line) + ": " + reason;
        return false;
    }
    bool OpenSection(std::string_view name, std::size_t line, std::string& error);
    bool TakeKey(std::string_view key, std::string_view value, std::size_t line,
                 std::string& error);
    bool TakeExportKey(std::string_view key, const std::string& value, std::size_t line,
                       std::string& error);
    bool TakeUnitKey(std::string_view key, const std::string& value, std::size_t line,
                     std::string& error);
    bool CloseUnit(std::string& error);

    const std::string& path_;
    ExportConfig& config_;
    Section section_ = Section::Other;
    bool exportSeen_ = false;
    PendingUnit unit_;
};

bool CExportConfigReader::Read(std::string_view text, std::string& error) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") {
        text.remove_prefix(3);
    }
    std::size_t number = 0;
    while (!text.empty()) {
        // Blank and comment lines are counted as well, so the number in an error matches the one
        // an editor shows.
        ++number;
        const std::size_t newline = text.find('\n');
        const std::string_view line = Trim(text.substr(0, newline));
        // Without a final newline the rest of the text is the last line; npos + 1 would wrap to 0
        // and the loop would never end.
        text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
        if (line.empty() || line.front() == ';' || line.front() == '#') {
            continue;
        }
        if (line.front() == '[') {
            // A lone [ fails here as its last character is not ], so size() - 2 below cannot wrap.
            if (line.back() != ']') {
                return Fail(number, "a section name ends with ]", error);
            }
            if (!OpenSection(Trim(line.substr(1, line.size() - 2)), number, error)) {
                return false;
            }
            continue;
        }
        // Comes before the test for =, so sections left to other readers may hold lines of another
        // form.
        if (section_ == Section::Other) {
            continue;
        }
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            return Fail(number, "not KEY=VALUE: " + std::string(line), error);
        }
        if (!TakeKey(Trim(line.substr(0, equals)), Unquote(Trim(line.substr(equals + 1))), number,
                     error)) {
            return false;
        }
    }
    return CloseUnit(error);
}

bool CExportConfigReader::OpenSection(std::string_view name, std::size_t line, std::string& error) {
    // Has to come first: the unit just ended must be in config_.units before the new name is
    // compared with those there.
    if (!CloseUnit(error)) {
        return false;
    }
    section_ = Section::Other;
    if (SameName(name, "Export")) {
        if (exportSeen_) {
            return Fail(line, "[Export] given twice", error);
        }
        exportSeen_ = true;
        section_ = Section::Export;
    } else if (SameName(name.substr(0, 4), "Unit") &&
               (name.size() == 4 || name[4] == ' ' || name[4] == '\t')) {
        // A bare [Unit] also gets here and is refused for its empty name, while [Units] counts as
        // a foreign section and is skipped.
        const std::string unitName(Trim(name.substr(4)));
        if (unitName.empty()) {
            return Fail(line, "[Unit NAME] needs a name", error);
        }
        // Unit names are compared exactly, unlike section names and keys, so Lab and lab are two
        // units.
        for (const ExportUnit& other : config_.units) {
            if (other.name == unitName) {
                return Fail(line, "unit " + unitName + " named twice", error);
            }
        }
        section_ = Section::Unit;
        unit_ = {unitName, {}, {}, line};
    }
    return true;
}

bool CExportConfigReader::TakeKey(std::string_view key, std::string_view value, std::size_t line,
                                  std::string& error) {
    return section_ == Section::Export ? TakeExportKey(key, std::string(value), line, error)
                                       : TakeUnitKey(key, std::string(value), line, error);
}

bool CExportConfigReader::TakeExportKey(std::string_view key, const std::string& value,
                                        std::size_t line, std::string& error) {
    unsigned long number = 0;
    if (SameName(key, "LISTEN")) {
        // An optional that already holds a value means the key was given before, and the second
        // one is refused even if equal.
        if (config_.listen || !CheckListenAddress(value)) {
            return Fail(line, "bad LISTEN: " + value + " (HOST:PORT, once)", error);
        }
        config_.listen = value;
    } else if (SameName(key, "INTERVAL")) {
        if (config_.intervalMs || !ParseUnsigned(value, 10, 65535, number)) {
            return Fail(line, "bad INTERVAL: " + value + " (10 to 65535 ms, once)", error);
        }
        config_.intervalMs = static_cast<std::uint32_t>(number);
    } else if (SameName(key, "PARAMS_INTERVAL")) {
        if (config_.paramsIntervalS ||
            !ParseUnsigned(value, 1, EXPORT_PARAMS_INTERVAL_MAX_S, number)) {
            return Fail(line,
                        "bad PARAMS_INTERVAL: " + value + " (1 to " +
                            std::to_string(EXPORT_PARAMS_INTERVAL_MAX_S) + " s, once)",
                        error);
        }
        config_.paramsIntervalS = static_cast<std::uint32_t>(number);
    } else {
        return Fail(line, "unknown key in [Export]: " + std::string(key), error);
    }
    return true;
}

bool CExportConfigReader::TakeUnitKey(std::string_view key, const std::string& value,
                                      std::size_t line, std::string& error) {
    const bool port = SameName(key, "PORT");
    if (!port && !SameName(key, "ADDRESS")) {
        return Fail(line, "unknown key in [Unit " + unit_.name + "]: " + std::string(key), error);
    }
    std::string& slot = port ? unit_.port : unit_.address;
    // An empty slot stands for a key not given yet, which is why an empty value is refused: it
    // would let the key be given again.
    if (!slot.empty() || value.empty()) {
        return Fail(line, std::string(key) + " of unit " + unit_.name + " needs one value", error);
    }
    slot = value;
    // Tests for digits only; 300 passes here and is left to ParseExportUnit when the unit is
    // closed.
    if (!port && value.find_first_not_of("0123456789") != std::string::npos) {
        return Fail(line, "bad ADDRESS: " + value + " (1 to 254)", error);
    }
    return true;
}

// The unit of the section that ends, checked as --unit NAME=PORT@ADDR would be.
bool CExportConfigReader::CloseUnit(std::string& error) {
    if (section_ != Section::Unit) {
        return true;
    }
    section_ = Section::Other;
    if (unit_.port.empty()) {
        return Fail(unit_.line, "unit " + unit_.name + " has no PORT", error);
    }
    // An = in the name would blur where the name ends in the text built next: a=b with port p
    // would read a=b=p.
    if (unit_.name.find('=') != std::string::npos) {
        return Fail(unit_.line, "bad unit name: " + unit_.name + " (no = in it)", error);
    }
    // Name lab, port p and address 7 become lab=p@7; with no ADDRESS it is lab=p.
    std::string written = unit_.name + '=' + unit_.port;
    if (!unit_.address.empty()) {
        written += '@' + unit_.address;
    }
    ExportUnit unit;
    std::string why;
    if (!ParseExportUnit(written, unit, why)) {
        return Fail(unit_.line, why, error);
    }
    config_.units.push_back(unit);
    return true;
}

}  // namespace

bool ReadExportConfig(const std::string& path, ExportConfig& config, std::string& error) {
    // Cleared before the file is looked at, so a missing file leaves no values from an earlier
    // reading.
    config = {};
    std::string content;
    switch (KindOfFile(path.c_str())) {
        case FileKind::Missing:
        case FileKind::NullDevice:
            return true;
        case FileKind::Regular:
            if (ReadRegularFile(path.c_str(), CONFIG_FILE_MAX, content)) {
                break;
            }
            [[fallthrough]];
        case FileKind::Other:
            error = path + ": cannot be read as a settings file";
            return false;
    }
    CExportConfigReader reader(path, config);
    return reader.Read(content, error);
}
