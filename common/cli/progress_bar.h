// The progress bar the command lines draw on a terminal: 40 marks and the
// percentage, "[##########..............................]  25%".
#pragma once

#include <string>

namespace kv::cli {

// The bar for 0..100 percent; the caller puts the cursor where it belongs.
std::string progressBarText(int percent);

}  // namespace kv::cli
