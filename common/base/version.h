// The suite's version, as every program's --version shows it: `git describe`
// of the sources at build time (1.0+gabc1234, 1.2+3.gabc1234.dirty) or the
// version a source archive was made with.
#pragma once

namespace kv {

const char* versionText();

}  // namespace kv
