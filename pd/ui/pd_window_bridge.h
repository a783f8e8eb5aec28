// What the window asks of the engine outside a run: the choosers' file rules
// and the production log's file choice, as values the window shows.
#pragma once

#include <string>

namespace kv::pd::ui {

struct FileCheck {
    bool accepted = false;
    std::string message;  // the refusal's message
};

FileCheck checkFirmwareFile(const std::string& path);
FileCheck checkConfigFile(const std::string& path);

struct LogChoice {
    bool ok = false;
    std::string path;     // the created file's full path
    std::string message;  // the failure's message
};
// Makes `path` the production log (created anew and empty); an empty path
// makes the default file.
LogChoice chooseLogFile(const std::string& path);

}  // namespace kv::pd::ui
