// Where programs are: this one's file, and a program found on PATH.
#pragma once

#include <string>
#include <string_view>

namespace vantle {

// The absolute path of this executable (/proc/self/exe on Linux; the loader's
// path, made canonical where it can be, on macOS); the empty text when the
// system cannot tell.
std::string running_executable();

// The first regular file with an execute bit named `name` in the PATH
// directories, made absolute, or the empty text. Empty entries are skipped.
std::string find_on_path(std::string_view name);

} // namespace vantle
