#!/usr/bin/env bash
# Installs everything vantle needs to build, test, fuzz and benchmark.
# Debian/Ubuntu: apt-get. macOS (Homebrew): the formulas are listed below;
# the tests and fuzzers are only run on Linux.
set -euo pipefail

debian_packages=(
  g++ cmake ninja-build pkg-config git
  libcli11-dev nlohmann-json3-dev libtomlplusplus-dev libpcre2-dev libfmt-dev
  libutf8proc-dev libcurl4-openssl-dev libcurl4 curl
  libgtest-dev libgmock-dev libcpp-httplib-dev libssl-dev zlib1g-dev libbrotli-dev
  clang-14 libclang-rt-14-dev hyperfine
)
brew_formulas=(cmake ninja pkg-config cli11 nlohmann-json tomlplusplus pcre2 fmt utf8proc curl
  googletest cpp-httplib hyperfine)

if command -v apt-get >/dev/null 2>&1; then
  missing=()
  for p in "${debian_packages[@]}"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  if ((${#missing[@]})); then
    sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
elif command -v brew >/dev/null 2>&1; then
  brew install "${brew_formulas[@]}"
else
  echo "deps.sh: neither apt-get nor brew found; install: ${debian_packages[*]}" >&2
  exit 1
fi
