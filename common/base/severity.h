// How serious a message box is: the engines say it, each front end shows it
// its own way (an icon in a window, the stream and exit status on a command line).
#pragma once

namespace kv {

enum class Severity { Information, Warning, Error };

}  // namespace kv
