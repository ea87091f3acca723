/*
 * Turns the command line into a SimOptions value and supplies the help text. parseOptions walks
 * argv with getopt_long and passes each compound value (PANEL=..., panel lists, line speeds) to a
 * small parser in the anonymous namespace, which appends to the matching vector. Plain numbers and
 * seconds go through toNumber and toSeconds. Parsing stops at the first bad option with a text in
 * error, leaving options partly filled. panelProtocol and SimOptions::paceFor are read later, when
 * the simulator builds its panels.
 */
#include "SimOptions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <getopt.h>
#include <sstream>

namespace panelsim {

namespace {

// Long-option codes start at 1000 so getopt_long can never return one equal to a short option
// character such as 'h' or 'v'.
enum OptionId {
    kDir = 1000,
    kPanels,
    kFault,
    kDrop,
    kJigWork,
    kJigIdle,
    kJigUnloaded,
    kUnit,
    kSeed,
    kTurnaround,
    kPace
};

// The speeds a panel line may run at (those the service's links accept).
constexpr int kLineSpeeds[] = {110,   300,   600,   1200,  2400,   4800,   9600,  14400,
                               19200, 38400, 56000, 57600, 115200, 128000, 256000};

// Accepts only a whole, non-negative decimal integer. "12ms" fails because parsing must reach the
// end, "-5" fails the sign check, and "" fails outright.
bool toNumber(std::string_view text, int64_t& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && value >= 0;
}

// The same rules apply to seconds as a double. "1.5" passes, "inf" and "nan" fail the finiteness
// check, and "-1" fails the sign check.
bool toSeconds(std::string_view text, double& value)
{
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) && value >= 0;
}

bool knownPanel(const std::string& panel)
{
    return std::find(kPanelNames.begin(), kPanelNames.end(), panel) != kPanelNames.end();
}

// Splits at every separator. "a,,b" gives "a", "", "b", while a trailing separator adds no empty
// part and an empty text gives no parts at all.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);)
        parts.push_back(part);
    return parts;
}

// The panel is the text before the first '='. The rest goes to parseFault with that panel's
// protocol, so the fault is judged against that protocol. Repeated --fault options accumulate in
// options.faults.
bool parseFaultOption(const std::string& text, SimOptions& options, std::string& error)
{
    const auto eq = text.find('=');
    const std::string panel = text.substr(0, eq);
    // Without '=', substr(0, npos) yields the whole text, so "puo1" alone would pass the name
    // test; the npos test is what rejects it.
    if (eq == std::string::npos || !knownPanel(panel)) {
        error = "--fault wants PANEL=FAULT, got '" + text + "'";
        return false;
    }
    auto fault = parseFault(text.substr(eq + 1), panelProtocol(panel), error);
    if (!fault)
        return false;
    options.faults.push_back({panel, *fault});
    return true;
}

bool parseDropOption(const std::string& text, SimOptions& options, std::string& error)
{
    const auto eq = text.find('=');
    PlannedDrop drop;
    drop.panel = text.substr(0, eq);
    // With no '=' the part list stays empty and fails the count check below.
    const auto parts = eq == std::string::npos ? std::vector<std::string>{} : split(text.substr(eq + 1), ':');
    // The size test comes first, so parts[0] and parts[1] are read only when two or three parts
    // exist. "puo1=5000:2000" plans a drop 5000 ms after start lasting 2000 ms, with everyMs left
    // at 0; "puo1=5000:2000:60000" also sets everyMs to 60000.
    const bool ok = knownPanel(drop.panel) && (parts.size() == 2 || parts.size() == 3) &&
                    toNumber(parts[0], drop.atMs) && toNumber(parts[1], drop.downMs) &&
                    (parts.size() == 2 || toNumber(parts[2], drop.everyMs));
    if (!ok) {
        error = "--drop wants PANEL=AT_MS:DOWN_MS[:EVERY_MS], got '" + text + "'";
        return false;
    }
    options.drops.push_back(drop);
    return true;
}

// A value without '=' leaves pace.panel empty, which paceFor treats as every panel: "9600" paces
// all lines, while "puf=19200" paces only puf. The speed must be listed in kLineSpeeds, so 9601 is
// refused.
bool parsePaceOption(const std::string& text, SimOptions& options, std::string& error)
{
    const auto eq = text.find('=');
    PanelPace pace;
    if (eq != std::string::npos)
        pace.panel = text.substr(0, eq);
    int64_t baud = 0;
    const bool ok = (pace.panel.empty() || knownPanel(pace.panel)) &&
                    toNumber(eq == std::string::npos ? text : text.substr(eq + 1), baud) &&
                    std::find(std::begin(kLineSpeeds), std::end(kLineSpeeds), baud) != std::end(kLineSpeeds);
    if (!ok) {
        error = "--pace wants [PANEL=]BAUD with a line speed, got '" + text + "'";
        return false;
    }
    pace.baudRate = static_cast<int>(baud);
    options.paces.push_back(pace);
    return true;
}

// Replaces the default list of all panels rather than adding to it, so a later --panels overrides
// an earlier one. Duplicates are not rejected. An empty text yields no parts and returns false
// with error still empty, so parseOptions reports it as a bad value.
bool parsePanels(const std::string& text, SimOptions& options, std::string& error)
{
    options.panels.clear();
    for (const auto& panel : split(text, ',')) {
        if (!knownPanel(panel)) {
            error = "unknown panel '" + panel + "'";
            return false;
        }
        options.panels.push_back(panel);
    }
    return !options.panels.empty();
}

} // namespace

// Keeps the last pace that names this panel or names none, so later options win. "--pace 9600
// --pace puf=19200" gives puf 19200 and the others 9600, while the reverse order gives 9600
// everywhere. A result of 0 means the line is unpaced.
int SimOptions::paceFor(const std::string& panel) const
{
    int baud = 0;
    for (const PanelPace& pace : paces)
        if (pace.panel.empty() || pace.panel == panel)
            baud = pace.baudRate;
    return baud;
}

// Only the unit at index UNIT_PUF speaks Modbus; any other name, known or not, gets the ASCII
// protocol.
Protocol panelProtocol(const std::string& panel)
{
    return panel == orvex::kPlantUnits[orvex::UNIT_PUF].Name ? Protocol::Modbus : Protocol::Ascii;
}

bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error)
{
    static const option kLong[] = {
        {"help", no_argument, nullptr, 'h'},
        {"verbose", no_argument, nullptr, 'v'},
        {"dir", required_argument, nullptr, kDir},
        {"panels", required_argument, nullptr, kPanels},
        {"fault", required_argument, nullptr, kFault},
        {"drop", required_argument, nullptr, kDrop},
        {"jig-work", required_argument, nullptr, kJigWork},
        {"jig-idle", required_argument, nullptr, kJigIdle},
        {"jig-unloaded", required_argument, nullptr, kJigUnloaded},
        {"unit", required_argument, nullptr, kUnit},
        {"seed", required_argument, nullptr, kSeed},
        {"turnaround", required_argument, nullptr, kTurnaround},
        {"pace", required_argument, nullptr, kPace},
        {nullptr, 0, nullptr, 0},
    };
    // Resetting optind restarts getopt's scan, so parseOptions can run more than once in a
    // process. Setting opterr to 0 silences getopt's own messages, so every complaint goes through
    // error.
    optind = 1;
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, "hv", kLong, nullptr)) != -1;) {
        const std::string arg = optarg ? optarg : "";
        int64_t number = 0;
        bool ok = true;
        switch (c) {
        case 'h':
            options.help = true;
            break;
        case 'v':
            options.verbose = true;
            break;
        case kDir:
            options.dir = arg;
            ok = !arg.empty();
            break;
        case kPanels:
            ok = parsePanels(arg, options, error);
            break;
        case kFault:
            ok = parseFaultOption(arg, options, error);
            break;
        case kDrop:
            ok = parseDropOption(arg, options, error);
            break;
        case kJigWork:
            ok = toSeconds(arg, options.jig.workSec);
            break;
        case kJigIdle:
            ok = toSeconds(arg, options.jig.idleSec);
            break;
        case kJigUnloaded:
            ok = toSeconds(arg, options.jig.unloadedSec);
            break;
        case kUnit:
            ok = toNumber(arg, number) && number <= 255;
            options.asciiUnit = static_cast<int>(number);
            break;
        case kTurnaround:
            // turnaroundGiven tells Simulator::start to use this value instead of the paced
            // 3.5-character gap, even when the value given equals the default 10.
            ok = toNumber(arg, options.turnaroundMs);
            options.turnaroundGiven = true;
            break;
        case kPace:
            ok = parsePaceOption(arg, options, error);
            break;
        case kSeed:
            // seedGiven lets a seed of 0 be chosen explicitly; without it, Simulator::start draws
            // a random seed.
            ok = toNumber(arg, number) && number <= UINT32_MAX;
            options.seed = static_cast<uint32_t>(number);
            options.seedGiven = true;
            break;
        // getopt_long returns '?' both for an unknown option and for one missing its value, and
        // both cases land here.
        default:
            error = "unknown option '" + std::string(argv[optind - 1]) + "' (see --help)";
            return false;
        }
        if (!ok) {
            // Helpers that write their own text keep it; only failures that left error empty get
            // the generic text. This relies on error being empty on entry.
            if (error.empty())
                error = "bad value '" + arg + "' for " + std::string(argv[optind - 1]);
            return false;
        }
    }
    // GNU getopt_long moves non-option arguments behind the options, so anything left at optind is
    // a positional argument, and this program takes none.
    if (optind < argc) {
        error = "unexpected argument '" + std::string(argv[optind]) + "'";
        return false;
    }
    return true;
}

// The defaults named here, such as var/tty and the 10 ms turnaround, repeat those set in
// SimOptions, so the two must be changed together.
const char* usageText()
{
    return R"(Usage: orvex-panel-sim [OPTIONS]
Simulates the six plant panels of ORVEX, each on a pseudo-terminal published as a link
DIR/<panel>, until SIGTERM or SIGINT:
  puf               flotation panel, Modbus RTU slave, slave addresses 1 and 2
  puo1 puo2 puo3    jig panels, ASCII protocol, words 120..135
  pug               hydrosizer panel, ASCII protocol, words 4, 5, 50..65
  pkn               conveyor weigher panel, ASCII protocol, bits, words, longs, acknowledgements

Options:
  --dir DIR                 folder of the links, the control FIFO and the state file
                            (default var/tty; created when missing)
  --panels LIST             comma-separated panels to run (default all six)
  --fault PANEL=FAULT[:N][@P]
                            a fault from the start (repeatable). P (0 < P <= 1) makes it
                            intermittent: the share of replies that show it.
  --drop PANEL=AT:DOWN[:EVERY]
                            the line goes away AT ms after start for DOWN ms (the peer sees a
                            hang-up, the link is removed), then comes back; again every EVERY ms
  --jig-work SEC            working period of the jigs, KKP > 0 (default 300)
  --jig-idle SEC            idle period of the jigs, KKP = 0 (default 120)
  --jig-unloaded SEC        start of a working period with TN below 100 (default 60)
  --unit N                  unit number the ASCII panels answer to (default 1)
  --seed N                  seed of the simulated noise (default: random)
  --turnaround MS           time from the end of a request to the start of its reply
                            (default 10; a master clears its input right after sending;
                            on a paced line 3.5 characters, as a Modbus RTU slave waits)
  --pace [PANEL=]BAUD       the line runs at BAUD (10 bits a character; repeatable, for one
                            panel or all): a request counts only once it would have arrived at
                            that speed, and the reply goes out character by character
  -v, --verbose             log every request and reply on stderr
  -h, --help                this text

Faults (N is the optional value):
  silence       no reply, and the request is not acted on          (both protocols)
  noise:N       N random stray bytes before the reply (default 10)  (both)
  badcrc        wrong CRC (Modbus) or checksum (ASCII)              (both)
  slow:N        reply starts N ms late (default 300)                (both)
  trickle:N     reply bytes spread over N ms (default 1500)         (both)
  exception:N   Modbus exception reply with code N (default 4)      (puf)
  nan           measured floats (TRRS, TRRP) read as NaN            (puf)
  lowercrc      checksum in lower-case letters                      (ASCII panels)
  nostx         reply without its leading "/A"                      (ASCII panels)
  long          reply of more than 900 characters                   (ASCII panels)
  cut:N         only the first N bytes of the reply (Modbus), or the
                first N characters and the carriage return (ASCII)  (both)

Control channel, while running: write lines to the FIFO DIR/control, for example
  echo "puo1 silence" > var/tty/control
  PANEL FAULT[:N][@P]     switch a fault on (PANEL may be "all")
  PANEL clear [FAULT]     switch one or all faults off
  PANEL drop DOWN_MS      the line goes away now for DOWN_MS ms
  PANEL state             nothing but the state file rewritten (with the counts below)
After every line the simulator rewrites DIR/state: "commands <count>" (lines applied so far,
also bad ones), "pid <pid>", then one line per panel: name, device, "up" or "down", faults;
then "handed pkn G_1T1=<kg> G_1T20=<kg> G_1T21=<kg> G_1T3=<kg>": the kilograms each weigher
total handed over to the service (acknowledged) since the simulator started.
)";
}

} // namespace panelsim
