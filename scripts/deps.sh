#!/usr/bin/env bash
# Installs the packages vantle needs, and only the missing ones.
#   scripts/deps.sh        what builds and runs vantle (scripts/install.sh)
#   scripts/deps.sh --demo that, and what builds the fake GitHub
#                          (scripts/demo.sh)
#   scripts/deps.sh --dev  that, and what the tests, fuzzing, benchmarks and
#                          the .deb package need (scripts/test.sh)
# Debian/Ubuntu: apt-get. macOS: Homebrew (the tests and fuzzers run on Linux
# only).
set -euo pipefail

dev=0
demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  --dev) dev=1 demo=1 ;;
  *)
    echo "usage: $0 [--demo|--dev]" >&2
    exit 2
    ;;
esac

# The compiler, the build tools and the libraries' headers; at run time
# libcurl (loaded by the daemon), the certificates it verifies GitHub with,
# and git (which finds the repository of a checkout).
debian_packages=(
  g++ cmake ninja-build
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libpcre2-dev libfmt-dev libutf8proc-dev
  libcurl4-openssl-dev libcurl4 ca-certificates git
)
brew_formulas=(cmake ninja cli11 nlohmann-json tomlplusplus pcre2 fmt utf8proc curl)
if ((demo)); then
  # The fake GitHub: cpp-httplib with what it links, and GoogleTest, which
  # the test support it is built with links; curl, which changes its answers.
  debian_packages+=(pkg-config curl libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev)
  brew_formulas+=(pkg-config googletest cpp-httplib)
fi
if ((dev)); then
  # clang for libFuzzer; clang-format and clang-tidy of the same version 14
  # for the format and clang-tidy checks (another version formats some code
  # differently); hyperfine for bench/; zsh and fish to check the completion
  # scripts; dpkg-dev and file for the package.
  debian_packages+=(clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 hyperfine zsh fish dpkg-dev file)
  brew_formulas+=(hyperfine)
fi

if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${debian_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]} == 0)); then
    echo "deps.sh: all ${#debian_packages[@]} packages are installed"
    exit 0
  fi
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "deps.sh: installing ${#missing[@]} Debian packages: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
elif command -v brew >/dev/null 2>&1; then
  echo "deps.sh: installing the Homebrew formulas: ${brew_formulas[*]}"
  brew install "${brew_formulas[@]}"
else
  echo "deps.sh: neither apt-get nor brew found; install: ${debian_packages[*]}" >&2
  exit 1
fi
