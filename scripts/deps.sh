#!/usr/bin/env bash
# Installs the packages vantle needs, and only the missing ones.
#   scripts/deps.sh        what builds and runs vantle (scripts/install.sh)
#   scripts/deps.sh --dev  that, and what the tests, fuzzing, benchmarks, the
#                          demo and the .deb package need (scripts/test.sh)
# Debian/Ubuntu: apt-get. macOS: Homebrew (the tests and fuzzers run on Linux
# only).
set -euo pipefail

dev=0
case "${1:-}" in
  "") ;;
  --dev) dev=1 ;;
  *)
    echo "usage: $0 [--dev]" >&2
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
if ((dev)); then
  # GoogleTest and cpp-httplib (the fake GitHub) with what httplib links;
  # clang for libFuzzer; clang-format and clang-tidy of the same version 14
  # for the format and clang-tidy checks (another version formats some code
  # differently); hyperfine for bench/; curl for the demo; zsh and fish to
  # check the completion scripts; dpkg-dev and file for the package.
  debian_packages+=(
    pkg-config curl libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
    clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14 hyperfine zsh fish dpkg-dev file
  )
  brew_formulas+=(pkg-config googletest cpp-httplib hyperfine)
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
