// CLI11, without the standard streams' start-up work.
//
// CLI11 includes <iostream>, which in libstdc++ before GCC 13 puts an
// ios_base::Init object into every file that includes it: at start-up it
// builds std::cout and its kin and the whole classic locale, a sixth of the
// hook's instructions. vantle writes through Io and hands the parser its own
// streams, so it never touches std::cout, std::cerr or std::cin: declared
// here as <iostream> declares them, they stay unbuilt. Anything that does
// write to them must include <iostream> itself (which builds them again).
#pragma once

#if defined(__GLIBCXX__) && !defined(_GLIBCXX_IOSTREAM) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE < 13
#include <istream>
#include <ostream>
// The guard of libstdc++'s <iostream>: defined here, it keeps that header out.
#define _GLIBCXX_IOSTREAM 1 // NOLINT(bugprone-reserved-identifier)
namespace std {
extern istream cin;
extern ostream cout;
extern ostream cerr;
extern ostream clog;
extern wistream wcin;
extern wostream wcout;
extern wostream wcerr;
extern wostream wclog;
} // namespace std
#endif

#include <CLI/CLI.hpp>
