// The command line of kv-boottool: parsing and checking, without side effects.
#pragma once

#include <string>
#include <vector>

namespace kv::boot::cli {

enum class Command { Ports, Models, Image, Connect, Erase, Download, Verify, Run, Auto, Send, Script };

// Whether the command talks to a chip (needs -p and -m).
bool IsPortCommand(Command command);

// The command's name on the command line ("auto", "download", ...).
const char* CommandName(Command command);

struct CliOptions {
    Command command = Command::Ports;

    // Port commands.
    std::string port;                 // the first -p
    std::vector<std::string> ports;   // every -p: several run at once (station mode)
    bool watch = false;               // --watch: the -p values are patterns, ports are taken as they appear
    int count = 0;                    // --count: stop watching after this many devices (0: until Ctrl-C)
    std::string model;
    std::string baud;                 // the model's default rate when not given
    bool dtr = false;
    double connectTimeoutS = 30.0;    // 0: wait until interrupted
    bool trace = false;
    bool log = false;                 // write the image logs as the window does
    bool json = false;                // one JSON object on stdout at the end instead of the status text
    std::string recordFile;           // empty: no production record
    std::string codeFile;
    std::string dataFile;
    std::string eepromFile;
    std::vector<std::string> sendWords;
    std::string scriptFile;

    // image
    bool imageData = false;
    bool imageDump = false;
    std::string imageFile;
};

// What the checks need to know of a model.
struct ModelRates {
    std::string name;
    std::vector<std::string> bauds;
    int defaultIndex = 0;
    bool eeprom = false;  // the EEPROM box can be checked for this model
};

struct ParseResult {
    // -1: run the command; otherwise exit with this code (0 after --help,
    // 2 after a usage error) having printed out and err.
    int exitCode = -1;
    std::string out;
    std::string err;
    CliOptions options;
};

// Several ports, or --watch: the station runner drives the command.
inline bool IsStationRun(const CliOptions& o) { return o.watch || o.ports.size() > 1; }

ParseResult ParseCommandLine(int argc, const char* const* argv, const std::vector<ModelRates>& models);

}  // namespace kv::boot::cli
