/*
 * Carries a link's line settings between the Configure section of configFile and the CLinkEngine.
 * Loading parses the texts into a PortValues, which keeps a built-in value where a text does not
 * fit, and lays the result over the link's current PortChoice. Saving goes the other way and turns
 * codes back into names with the same two tables.
 */
#include "app/PortSettings.h"

#include <array>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "link/CommPort.h"
#include "link/IniFile.h"
#include "link/LinkEngine.h"
#include "link/PortEnumeration.h"
#include "shell/AppGlobals.h"

namespace {

// A name's position is the code held in the settings, so EVEN is 2; reading and writing both
// depend on this order.
constexpr std::array<const char*, 5> PARITY_NAMES = {"NONE", "ODD", "EVEN", "MARK", "SPACE"};
constexpr std::array<const char*, 3> STOP_BIT_NAMES = {"1", "1.5", "2"};

// atoi: leading blanks, a sign, digits; anything else ends the number.
long DecimalPrefix(const std::string& text) {
    return std::strtol(text.c_str(), nullptr, 10);
}

struct PortValues {
    bool hasPort = false;
    std::uint16_t portNumber = 1;
    std::uint32_t baudRate = DEFAULT_BAUD_RATE;
    std::uint8_t parity = 0;
    std::uint8_t dataBits = 8;
    std::uint8_t stopBits = 0;
};

PortValues ReadConfigure(const IniDocument& config) {
    PortValues values;
    const std::string port = config.Read("Configure", "PORT");
    // The first three characters ("COM") are skipped unchecked; a shorter value leaves
    // the built-in port.
    if (port.size() >= 3) {
        values.hasPort = true;
        // Up to three digits count: COM12 gives 12, and COM alone gives 0.
        values.portNumber = static_cast<std::uint16_t>(DecimalPrefix(port.substr(3, 3)));
    }
    const std::string baud = config.Read("Configure", "BAUDRATE");
    // At most six characters are read, so 1152000 becomes 115200. A value such as -1200 wraps to a
    // large unsigned number, which SavePortSettings turns back into -1200.
    values.baudRate = static_cast<std::uint32_t>(DecimalPrefix(baud.substr(0, 6)));
    if (values.baudRate == 0) values.baudRate = DEFAULT_BAUD_RATE;
    const std::string parity = config.Read("Configure", "PARITEBIT");
    // The match is exact, case included; an unknown name leaves code 0, NONE.
    for (std::size_t i = 0; i < PARITY_NAMES.size(); ++i)
        if (parity == PARITY_NAMES[i]) values.parity = static_cast<std::uint8_t>(i);
    const std::string dataBits = config.Read("Configure", "DATABIT");
    // Only the first character counts; 8 needs no case because it is the default.
    if (!dataBits.empty() && dataBits[0] >= '5' && dataBits[0] <= '7')
        values.dataBits = static_cast<std::uint8_t>(dataBits[0] - '0');
    const std::string stopBits = config.Read("Configure", "STOPBIT");
    for (std::size_t i = 0; i < STOP_BIT_NAMES.size(); ++i)
        if (stopBits == STOP_BIT_NAMES[i]) values.stopBits = static_cast<std::uint8_t>(i);
    return values;
}

}  // namespace

void LoadPortSettings(CLinkEngine& link) {
    const IniDocument config = IniDocument::Load(configFile);
    const PortValues values = ReadConfigure(config);
    // Starting from the link's own settings keeps its port number when PORT is absent or too
    // short.
    PortChoice choice = link.PortSettings();
    if (values.hasPort) choice.portNumber = values.portNumber;
    choice.baudRate = values.baudRate;
    choice.parity = values.parity;
    choice.dataBits = values.dataBits;
    choice.stopBits = values.stopBits;
    link.SetPortSettings(choice);
    link.SetPortOverrides(PortOverridesFromIni(config.Section("Ports")));
}

FileResult SavePortSettings(CLinkEngine& link) {
    const PortChoice values = link.PortSettings();
    const std::string port = "COM" + std::to_string(values.portNumber);
    const std::uint32_t rate = values.baudRate != 0 ? values.baudRate : DEFAULT_BAUD_RATE;
    const std::string baud = std::to_string(static_cast<std::int32_t>(rate));
    const std::string dataBits = std::to_string(values.dataBits);
    // A code beyond its table is written as NONE or 1 instead of indexing past the end.
    return IniWriteValues(
        configFile,
        {{"Configure", "PORT", port},
         {"Configure", "BAUDRATE", baud},
         {"Configure", "PARITEBIT",
          values.parity < PARITY_NAMES.size() ? PARITY_NAMES[values.parity] : "NONE"},
         {"Configure", "DATABIT", dataBits},
         {"Configure", "STOPBIT",
          values.stopBits < STOP_BIT_NAMES.size() ? STOP_BIT_NAMES[values.stopBits] : "1"}});
}
