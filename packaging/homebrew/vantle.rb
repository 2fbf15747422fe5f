# Homebrew formula for vantle, built from a release tarball.
#
# Before publishing a release, fill in the two placeholders:
#   url     the tarball of the release tag, e.g. the archive GitHub makes of
#           the tag: https://github.com/<owner>/vantle/archive/refs/tags/v0.2.1.tar.gz
#   sha256  its checksum: shasum -a 256 vantle-0.2.1.tar.gz
# Then put the formula in a tap (brew tap-new <user>/vantle) and install with
#   brew install <user>/vantle/vantle
class Vantle < Formula
  desc "One GitHub poller for many coding agents"
  homepage "https://github.com/OWNER/vantle"
  url "https://github.com/OWNER/vantle/archive/refs/tags/v0.2.1.tar.gz"
  sha256 "0000000000000000000000000000000000000000000000000000000000000000"

  depends_on "cli11" => :build
  depends_on "cmake" => :build
  depends_on "fmt" => :build
  depends_on "ninja" => :build
  depends_on "nlohmann-json" => :build
  depends_on "tomlplusplus" => :build
  depends_on "pcre2"
  depends_on "utf8proc"
  # The daemon loads libcurl when it starts (macOS has its own) and reads the
  # GitHub token from gh.
  depends_on "gh"

  uses_from_macos "curl"

  def install
    system "cmake", "-S", ".", "-B", "build", "-G", "Ninja",
           "-DVANTLE_TESTS=OFF", "-DVANTLE_BENCH=OFF", "-DVANTLE_COMPLETIONS=OFF", *std_cmake_args
    system "cmake", "--build", "build"
    # The executable and the manual page.
    system "cmake", "--install", "build"
    # Runs `vantle completion bash|zsh|fish` and installs each script where
    # Homebrew's shells look for it.
    generate_completions_from_executable(bin/"vantle", "completion")
  end

  def caveats
    <<~EOS
      Start the daemon at login (a launchd job of your own, which carries
      VANTLE_HOME and VANTLE_CONFIG when they are set):
        vantle install-launchd
    EOS
  end

  test do
    assert_equal "vantle #{version}\n", shell_output("#{bin}/vantle --version")
    assert_match "vantle wait", shell_output("#{bin}/vantle completion zsh")
    # A fresh state directory: nothing tracked, and no daemon (status 4).
    ENV["VANTLE_HOME"] = testpath/"state"
    ENV["VANTLE_CONFIG"] = testpath/"config.toml"
    assert_equal "[]\n", shell_output("#{bin}/vantle list --json")
    assert_match "daemon: never ran", shell_output("#{bin}/vantle status", 4)
  end
end
