/*
 * Decides whether a shell command would ask GitHub for the same thing over and over, by walking
 * its syntax tree without running anything. `polls_github` gives the command to a fresh `Decider`,
 * which parses it and walks the nodes, reading nested texts such as the argument of `sh -c` in the
 * same way. Open loops and function calls form a stack of frames; a read or a sleep marks the
 * whole stack, and closing a frame judges what it collected. A refusal is final and cuts the rest
 * of the walk short.
 */
#include "agents/poll_loops.h"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <span>

#include "agents/shell_syntax.h"

namespace vantle {
namespace {

using shell::Node;
using shell::NodeKind;
using shell::Word;
using Words = std::span<const Word>;

// Bounds on the work for one command, past which the rest is not looked at:
// texts read again (sh -c, eval, ...), their bytes, function bodies walked
// at their calls, and nodes visited.
constexpr std::size_t k_max_reparses = 256;
// 8 << 20 is 8,388,608 bytes, summed over all texts; the command itself goes through `run_text`
// too and counts as the first.
constexpr std::size_t k_max_reparse_bytes = std::size_t{8} << 20;
// A total for the whole walk, not a depth: functions that each call the next one twice would
// otherwise double the work at every level.
constexpr std::size_t k_max_calls = 256;
// A function body's nodes count again at each call that walks it.
constexpr std::size_t k_max_steps = 4'000'000;

// The kind sets what `close` needs for a refusal: a read is enough in an endless or unbounded
// loop, while a bounded one must also sleep.
enum class LoopKind {
  endless,   // while true, for ((;;)), watch, a function calling itself
  unbounded, // ends on a condition: while CMD, until, select, repeat, xargs over seq
  bounded,   // goes through a list once: for x in ..., while read, xargs
  function,  // a function's body: a loop only once it calls itself
};

// One open loop or function call on `m_frames`. `recursive` is set on function frames, by `call`,
// when the body reaches its own name again.
struct Frame {
  LoopKind kind;
  std::string function;
  bool reads = false;
  bool sleeps = false;
  bool recursive = false;
};

// ASCII only, so a byte of a multibyte character ends a name. '-' and '.' are not included;
// callers that want them test for them.
bool is_identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The result is a view into `path`, so it lasts no longer than the text it came from.
// "/usr/bin/gh" gives "gh".
std::string_view basename(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

// NAME=value or NAME+=value, the name written plainly.
bool is_assignment(const Word& word) {
  const std::string& text = word.text;
  std::size_t i = 0;
  while (i < text.size() && is_identifier_char(text[i])) {
    ++i;
  }
  // Neither "=x" nor "1A=x" has a valid variable name, so both are ordinary words.
  if (i == 0 || (text[0] >= '0' && text[0] <= '9')) {
    return false;
  }
  if (i < text.size() && text[i] == '+') {
    ++i;
  }
  // The '=' must lie within the first `literal_prefix` characters. In `A=1` it is at index 1, so
  // the prefix has to be at least 2 long.
  return i < text.size() && text[i] == '=' && i < word.literal_prefix;
}

// Clamped, because `subspan` past the end is undefined; dropping too many words leaves an empty
// span.
Words drop(Words words, std::size_t count) { return words.subspan(std::min(count, words.size())); }

// Skips a command's options: `arg_letters` take a value (attached or the
// next word), as do the long options in `long_args` unless written with '='.
Words skip_options(Words words, std::string_view arg_letters, std::initializer_list<std::string_view> long_args) {
  while (!words.empty()) {
    // The reference is to the word itself, not to the span, so it stays valid when `words` is
    // shortened below.
    const std::string& w = words[0].text;
    if (w == "--") {
      return drop(words, 1);
    }
    // A lone "-" is an operand, so it ends the options and stays in the result.
    if (w.size() < 2 || w[0] != '-') {
      return words;
    }
    words = drop(words, 1);
    if (w[1] == '-') {
      if (w.find('=') == std::string::npos && one_of(w, long_args)) {
        words = drop(words, 1);
      }
      continue;
    }
    // Letters may be clustered. In `-n 5 gh` with "n" taking a value, the letter ends its word, so
    // "5" goes too and "gh" is left; in `-n5` the value is the rest of the word.
    for (std::size_t i = 1; i < w.size(); ++i) {
      if (arg_letters.find(w[i]) != std::string_view::npos) {
        if (i + 1 == w.size()) {
          words = drop(words, 1);
        }
        break;
      }
    }
  }
  return words;
}

// Quoting is lost on purpose of the callers' second reading: `eval "a b" c` becomes `a b c`, which
// is then parsed afresh.
std::string join(Words words) {
  std::string text;
  for (const Word& word : words) {
    if (!text.empty()) {
      text += ' ';
    }
    text += word.text;
  }
  return text;
}

// Whether `needle` stands in text as a name of its own: not inside a longer
// name or host (before it no letter, digit, '.', '-' or '_'; after it none
// of those when it is a host).
bool has_token(std::string_view text, std::string_view needle, bool check_after) {
  // A rejected match does not end the search, since a later one may stand alone. The ends of the
  // text count as spaces.
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    const char before = at == 0 ? ' ' : text[at - 1];
    const std::size_t end = at + needle.size();
    const char after = end < text.size() ? text[end] : ' ';
    if (is_identifier_char(before) || before == '.' || before == '-') {
      continue;
    }
    if (check_after && (is_identifier_char(after) || after == '.' || after == '-')) {
      continue;
    }
    return true;
  }
  return false;
}

// Good for one command: marks, counters and known functions build up during the walk and are not
// reset.
class Decider {
public:
  explicit Decider(const std::vector<std::string>& hosts) {
    m_api_hosts.push_back("api.github.com");
    for (const std::string& host : hosts) {
      // github.com is passed over because its API host is already in the list. Another HOST gives
      // two forms to look for, "api.HOST" and "HOST/api/".
      if (!host.empty() && host != "github.com") {
        m_api_hosts.push_back("api." + host);
        m_api_paths.push_back(host + "/api/");
      }
    }
  }

  bool polls(std::string_view command) {
    run_text(command, 0);
    // The endless loop and the read need not be in the same place: a read outside any loop, beside
    // an endless loop that reads nothing, also gives true.
    return m_refused || (m_endless && m_reads);
  }

private:
  // ---- what a word or a text reaches

  bool mentions_api(std::string_view text) const {
    for (const std::string& host : m_api_hosts) {
      if (has_token(text, host, true)) {
        return true;
      }
    }
    for (const std::string& path : m_api_paths) {
      // A path ends in '/' and more of the URL follows it, so what comes after is not checked.
      if (has_token(text, path, false)) {
        return true;
      }
    }
    return false;
  }

  // Code for an interpreter: a `gh` program named in it, or the API host.
  bool code_calls_github(std::string_view code) const {
    for (std::size_t at = code.find("gh"); at != std::string_view::npos; at = code.find("gh", at + 1)) {
      const char before = at == 0 ? ' ' : code[at - 1];
      const char after = at + 2 < code.size() ? code[at + 2] : ' ';
      // Accepts the ways code names a program, such as `'gh'` in an argument list or `gh` before a
      // space, and passes over "high" and "$gh".
      if (!is_identifier_char(before) && before != '.' && before != '-' && before != '$' &&
          (after == ' ' || after == '"' || after == '\'' || after == '`' || after == ',' || after == ')' ||
           after == ']')) {
        return true;
      }
    }
    return mentions_api(code);
  }
  // A text search for whole words, as the code is not parsed: "for" counts, "format" does not, and
  // a word inside a string counts as well.
  static bool code_loops(std::string_view code) {
    for (std::string_view word : {"while", "for", "until", "loop", "setInterval", "setTimeout", "sleep"}) {
      for (std::size_t at = code.find(word); at != std::string_view::npos; at = code.find(word, at + 1)) {
        const std::size_t end = at + word.size();
        if ((at == 0 || !is_identifier_char(code[at - 1])) && (end == code.size() || !is_identifier_char(code[end]))) {
          return true;
        }
      }
    }
    return false;
  }

  // `read` is harmless once and matters inside a loop; `watch` means that gh itself keeps asking,
  // so it is refused without any loop around it.
  enum class GhUse { none, read, watch };

  // gh [flags] GROUP [flags] SUB ...: flags may come anywhere, -R/--repo
  // and --hostname with a value.
  static GhUse gh_use(Words args) {
    std::array<std::string_view, 2> positional;
    std::size_t count = 0;
    bool watch_flag = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      // The scan goes on after both names are found, since `--watch` may come last. `-R o/r pr
      // checks 5 --watch` skips "o/r", takes "pr" and "checks", ignores "5" and ends as a watch.
      const std::string& w = args[i].text;
      if (w == "--watch" || w.starts_with("--watch=")) {
        watch_flag = true;
      } else if (w == "--") {
        break;
      } else if (w.size() > 1 && w[0] == '-') {
        if (w == "-R" || w == "--repo" || w == "--hostname") {
          ++i;
        }
      } else if (count < positional.size()) {
        positional[count++] = w;
      }
    }
    const std::string_view group = positional[0];
    const std::string_view sub = positional[1];
    if ((group == "run" && sub == "watch") || (group == "pr" && sub == "checks" && watch_flag)) {
      return GhUse::watch;
    }
    // These groups read whatever follows them. A missing group or subcommand is an empty view,
    // which matches no name here.
    if (one_of(group, {"api", "search", "status"})) {
      return GhUse::read;
    }
    if (one_of(group, {"pr", "issue", "run", "repo", "release", "workflow", "cache", "label", "gist", "project",
                       "ruleset", "org"}) &&
        one_of(sub, {"view", "list", "ls", "checks", "status", "diff", "item-list", "field-list"})) {
      return GhUse::read;
    }
    return GhUse::none;
  }

  static bool hub_reads(Words args) {
    const Words rest = skip_options(args, "", {});
    const std::string_view group = rest.empty() ? "" : std::string_view(rest[0].text);
    const std::string_view sub = rest.size() < 2 ? "" : std::string_view(rest[1].text);
    return one_of(group, {"api", "ci-status"}) ||
           (one_of(group, {"pr", "issue", "release"}) &&
            (sub.empty() || sub.starts_with("-") || sub == "list" || sub == "show"));
  }

  // ---- marks

  void mark_read() {
    m_reads = true;
    // The whole stack is marked, because a read in an inner loop is repeated by the outer ones
    // too. `m_reads` remembers it after the frames are gone.
    for (Frame& frame : m_frames) {
      frame.reads = true;
    }
  }
  void mark_sleep() {
    // Sleeps have no mark outside the frames: a sleep before or after a loop says nothing about
    // that loop.
    for (Frame& frame : m_frames) {
      frame.sleeps = true;
    }
  }
  void open(LoopKind kind, std::string_view function = {}) { m_frames.push_back({kind, std::string(function)}); }
  void close() {
    // Copied, as `pop_back` destroys the element that a reference would point to.
    const Frame frame = m_frames.back();
    m_frames.pop_back();
    // A plain call is no loop. Its reads and sleeps are not lost, since they were marked on the
    // enclosing frames as they happened.
    if (frame.kind == LoopKind::function && !frame.recursive) {
      return;
    }
    const LoopKind kind = frame.kind == LoopKind::function ? LoopKind::endless : frame.kind;
    m_endless = m_endless || kind == LoopKind::endless;
    // `for i in 1 2 3; do gh pr view 1; sleep 5; done` reads and sleeps, so it is refused; without
    // the sleep it is one pass over a list and is let through.
    if (frame.reads && (kind != LoopKind::bounded || frame.sleeps)) {
      m_refused = true;
    }
  }

  // ---- walking

  void run_text(std::string_view text, std::size_t depth) {
    // Past a limit the text is skipped, which adds no mark and no refusal. `depth` grows by one
    // for each text read inside another.
    if (m_refused || depth >= shell::k_max_nesting || m_reparses >= k_max_reparses ||
        m_reparse_bytes + text.size() > k_max_reparse_bytes) {
      return;
    }
    ++m_reparses;
    m_reparse_bytes += text.size();
    m_scripts.push_back(shell::parse_script(text, depth));
    // Nested texts may add to `m_scripts` during this walk; a deque's `push_back` leaves
    // references to its elements valid, so the node being walked stays in place.
    run(m_scripts.back(), depth, false);
  }

  // `fed_by_generator` says that the node's input comes from a command like `seq`, which turns
  // `while read` and `xargs` from a pass over data into a counted or endless repeat.
  void run(const Node& node, std::size_t depth, bool fed_by_generator) {
    if (m_refused || ++m_steps > k_max_steps) {
      return;
    }
    for (const Node& sub : node.substitutions) {
      run(sub, depth, false);
    }
    switch (node.kind) {
    case NodeKind::command:
      run_command(node.words, node.inputs, depth, fed_by_generator);
      return;
    case NodeKind::pipeline: {
      bool generated = fed_by_generator;
      for (const Node& part : node.parts) {
        run(part, depth, generated);
        // Holds for all later parts, not just the next: in `yes | head | xargs gh pr view`, xargs
        // is still fed by the generator.
        generated = generated || is_generator(part);
      }
      return;
    }
    case NodeKind::while_loop:
    case NodeKind::until_loop:
      if (node.parts.size() == 2) {
        // The frame is opened before the condition is walked, because the condition runs on each
        // round: `until gh pr checks 5; do sleep 10; done` has its read there.
        open(while_kind(node, fed_by_generator));
        run(node.parts[0], depth, fed_by_generator);
        run(node.parts[1], depth, false);
        close();
      }
      return;
    case NodeKind::for_loop:
      run_loop(node, LoopKind::bounded, depth);
      return;
    case NodeKind::arith_for:
      run_loop(node, endless_arith_for(node.text) ? LoopKind::endless : LoopKind::bounded, depth);
      return;
    case NodeKind::select_loop:
    case NodeKind::repeat_loop:
      run_loop(node, LoopKind::unbounded, depth);
      return;
    case NodeKind::function:
      if (!node.words.empty() && !node.parts.empty()) {
        // Defining a function runs nothing, so the body is kept for its calls and an uncalled one
        // adds no marks. A later definition replaces the earlier one for the calls walked after
        // it.
        m_functions.insert_or_assign(node.words[0].text, &node.parts[0]);
      }
      return;
    default:
      // Other kinds open no frame; their parts are walked in order, whether or not the shell would
      // reach them.
      for (const Node& part : node.parts) {
        run(part, depth, fed_by_generator);
      }
    }
  }

  // The loop node's own substitutions were walked by `run` before this frame opens, so a read
  // there counts for enclosing loops but not for this one.
  void run_loop(const Node& node, LoopKind kind, std::size_t depth) {
    open(kind);
    for (const Node& part : node.parts) {
      run(part, depth, false);
    }
    close();
  }

  // The first simple command of a condition, a pipeline's or list's first.
  static const Node* first_command(const Node& node) {
    // Null when a list is empty or when it starts with something other than a simple command, such
    // as a nested loop.
    const Node* at = &node;
    while (at->kind == NodeKind::list || at->kind == NodeKind::pipeline) {
      if (at->parts.empty()) {
        return nullptr;
      }
      at = &at->parts[0];
    }
    return at->kind == NodeKind::command ? at : nullptr;
  }
  // The view points into the node's words, not into the local span, so it outlives this call.
  static std::string_view program(const Node& command) {
    Words words(command.words);
    while (!words.empty() && is_assignment(words[0])) {
      words = drop(words, 1);
    }
    words = strip_prefixes(words);
    return words.empty() ? std::string_view() : basename(words[0].text);
  }

  static LoopKind while_kind(const Node& loop, bool fed_by_generator) {
    const Node& condition = loop.parts[0];
    const Node* first = first_command(condition);
    const std::string_view name = first ? program(*first) : std::string_view();
    // `read` fails when the input runs out, which bounds the loop by its data; a generator's
    // output is no such bound.
    if (name == "read") {
      return fed_by_generator ? LoopKind::unbounded : LoopKind::bounded;
    }
    // Endless needs a condition of exactly one plain word, so `while true; gh pr view 1; do` is
    // merely unbounded. If `first` is null it equals no part's address, and `single` is then false
    // before `first->words` is touched.
    const bool single = condition.parts.size() == 1 && first == &condition.parts[0] && first->substitutions.empty();
    const bool forever = loop.kind == NodeKind::while_loop ? (name == "true" || name == ":") : name == "false";
    return single && forever && first->words.size() == 1 ? LoopKind::endless : LoopKind::unbounded;
  }

  static bool endless_arith_for(std::string_view header) {
    const std::size_t first = header.find(';');
    const std::size_t second = first == std::string_view::npos ? first : header.find(';', first + 1);
    if (second == std::string_view::npos) {
      return false;
    }
    // The middle part is the test. In `i=0; i<5; i++` the semicolons are at 3 and 8, giving 4
    // characters that trim to `i<5`, which is not endless; `;;` gives an empty test, which is.
    std::string_view test = header.substr(first + 1, second - first - 1);
    while (!test.empty() && (test.front() == ' ' || test.front() == '\t')) {
      test.remove_prefix(1);
    }
    while (!test.empty() && (test.back() == ' ' || test.back() == '\t')) {
      test.remove_suffix(1);
    }
    // A number with some digit other than 0 is constantly true; "0" and "00" would end the loop at
    // once.
    return test.empty() || (test.find_first_not_of("0123456789") == std::string_view::npos &&
                            test.find_first_not_of('0') != std::string_view::npos);
  }

  static bool is_generator(const Node& part) {
    const std::string_view name = part.kind == NodeKind::command ? program(part) : std::string_view();
    return name == "seq" || name == "yes" || name == "jot";
  }

  // The words from the program on, past the commands that run another
  // (env, nice, nohup, stdbuf, sudo, time, timeout, command, builtin, exec,
  // rtk) with their options, and assignments; empty when nothing runs
  // (`command -v gh`).
  static Words strip_prefixes(Words words) {
    // One round removes one prefix: `sudo env A=1 nice -n 5 gh pr view` loses sudo, env, then the
    // assignment and nice, and the fourth round returns from "gh" on.
    for (std::size_t guard = 0; guard < 64; ++guard) {
      while (!words.empty() && is_assignment(words[0])) {
        words = drop(words, 1);
      }
      if (words.empty()) {
        return words;
      }
      const std::string_view name = basename(words[0].text);
      const Words args = drop(words, 1);
      if (name == "env") {
        words = skip_options(args, "uCS", {"--unset", "--chdir", "--split-string"});
      } else if (name == "nice") {
        words = skip_options(args, "n", {"--adjustment"});
      } else if (name == "nohup" || name == "builtin") {
        words = skip_options(args, "", {});
      } else if (name == "stdbuf") {
        words = skip_options(args, "ioe", {"--input", "--output", "--error"});
      } else if (name == "sudo" || name == "doas") {
        words = skip_options(args, "ugCDhprtUT", {"--user", "--group", "--chdir", "--prompt", "--host"});
      } else if (name == "time") {
        words = skip_options(args, "fo", {"--format", "--output"});
      } else if (name == "timeout") {
        // The extra word dropped is the duration: in `timeout -k 5 60 gh run watch`, "5" belongs
        // to `-k` and "60" is the time limit.
        words = drop(skip_options(args, "sk", {"--signal", "--kill-after"}), 1);
      } else if (name == "exec") {
        words = skip_options(args, "a", {});
      } else if (name == "command") {
        // Looks at the options before the first operand, so the -v in `command grep -v x` belongs
        // to grep and does not count.
        for (const Word& word : args) {
          if (word.text.size() < 2 || word.text[0] != '-' || word.text == "--") {
            break;
          }
          if (word.text.find_first_of("vV") != std::string::npos) {
            return {};
          }
        }
        words = skip_options(args, "", {});
      } else if (name == "rtk") {
        words = !args.empty() && args[0].text == "proxy" ? drop(args, 1) : args;
      } else {
        return words;
      }
    }
    return words;
  }

  void run_command(Words words, const std::vector<std::string>& inputs, std::size_t depth, bool fed_by_generator) {
    while (!words.empty() && is_assignment(words[0])) {
      words = drop(words, 1);
    }
    run_argv(words, inputs, depth, fed_by_generator);
  }

  void run_argv(Words words, const std::vector<std::string>& inputs, std::size_t depth, bool fed_by_generator) {
    words = strip_prefixes(words);
    if (words.empty() || m_refused) {
      return;
    }
    // Looked up by the word as written, before any program name, since a shell function hides a
    // program of the same name.
    if (const auto function = m_functions.find(words[0].text); function != m_functions.end()) {
      call(function->first, *function->second, depth);
      return;
    }
    const std::string_view name = basename(words[0].text);
    const Words args = drop(words, 1);
    if (name == "sleep") {
      mark_sleep();
    } else if (name == "gh") {
      const GhUse use = gh_use(args);
      if (use == GhUse::watch) {
        m_refused = true;
      } else if (use == GhUse::read) {
        mark_read();
      }
    } else if (name == "hub") {
      if (hub_reads(args)) {
        mark_read();
      }
    } else if (one_of(name, {"curl", "wget", "http", "https", "xh", "curlie"})) {
      // Any argument may carry the URL, so all are searched until one matches.
      for (const Word& arg : args) {
        if (mentions_api(arg.text)) {
          mark_read();
          break;
        }
      }
    } else if (name == "watch") {
      // The command is joined and parsed as shell text, as `watch` hands it to `sh -c`. For `watch
      // -n 10 gh pr view 5` the read marks this frame and `close` refuses.
      open(LoopKind::endless);
      run_text(join(skip_options(args, "nq", {"--interval", "--equexit"})), depth + 1);
      close();
    } else if (name == "xargs") {
      // `seq 100 | xargs gh pr view` is refused on the read alone; fed by anything else, xargs
      // needs a sleep as well. The inputs are its own, so the command it starts gets none.
      open(fed_by_generator ? LoopKind::unbounded : LoopKind::bounded);
      const Words command =
          skip_options(args, "IdEnLPsa", {"--delimiter", "--max-args", "--max-procs", "--arg-file", "--max-lines"});
      run_argv(command, {}, depth + 1, false);
      close();
    } else if (name == "eval") {
      run_text(join(args), depth + 1);
    } else if (name == "script") {
      if (const std::optional<std::string> code = option_value(args, "c", {"--command"})) {
        run_text(*code, depth + 1);
      }
    } else if (one_of(name, {"sh", "bash", "zsh", "dash", "ksh", "ash", "mksh", "yash"})) {
      run_shell(args, inputs, depth);
    } else if (is_interpreter(name)) {
      run_interpreter(name, args, inputs);
    }
  }

  void call(std::string_view name, const Node& body, std::size_t depth) {
    for (Frame& frame : m_frames) {
      // A name already on the stack is recursion, also through other functions. In `f() { gh pr
      // view 1; sleep 30; f; }; f` the inner call marks the frame and returns, which ends the
      // walk, and `close` then treats f as endless.
      if (frame.kind == LoopKind::function && frame.function == name) {
        frame.recursive = true;
        return;
      }
    }
    if (++m_calls > k_max_calls || depth + 1 >= shell::k_max_nesting) {
      return;
    }
    // The name is copied into the frame here. The view must not be used after this, as a function
    // defined in the body can make `m_functions` grow and move its strings.
    open(LoopKind::function, name);
    run(body, depth + 1, false);
    close();
  }

  // The value of the first option among `letters` (attached or the next
  // word) or `long_names` (--name=value or --name value), before the
  // first operand.
  static std::optional<std::string> option_value(Words args, std::string_view letters,
                                                 std::initializer_list<std::string_view> long_names) {
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& w = args[i].text;
      if (w == "--" || w.size() < 2 || w[0] != '-') {
        return std::nullopt;
      }
      if (w[1] == '-') {
        for (std::string_view name : long_names) {
          if (w == name && i + 1 < args.size()) {
            return args[i + 1].text;
          }
          if (w.starts_with(name) && w.size() > name.size() && w[name.size()] == '=') {
            return w.substr(name.size() + 1);
          }
        }
        continue;
      }
      // In `-qc TEXT` the letter ends its word, so the next word is the value; in `-cTEXT` the
      // rest of the word is.
      for (std::size_t j = 1; j < w.size(); ++j) {
        if (letters.find(w[j]) != std::string_view::npos) {
          if (j + 1 < w.size()) {
            return w.substr(j + 1);
          }
          return i + 1 < args.size() ? std::optional<std::string>(args[i + 1].text) : std::nullopt;
        }
      }
    }
    return std::nullopt;
  }

  // sh [options] -c TEXT, or a shell with no script file that reads a
  // here-document or here-string.
  void run_shell(Words args, const std::vector<std::string>& inputs, std::size_t depth) {
    bool command_flag = false;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
      const std::string& w = args[i].text;
      if (w == "--" || w == "-") {
        ++i;
        break;
      }
      if (w.size() < 2 || (w[0] != '-' && w[0] != '+')) {
        break;
      }
      if (w[1] == '-') {
        if (w == "--rcfile" || w == "--init-file") {
          ++i;
        }
        continue;
      }
      // The flag is just noted, because the text is the first operand and not always the next
      // word: `bash -c -e TEXT` runs TEXT.
      if (w[0] == '-' && w.find('c') != std::string::npos) {
        command_flag = true;
      }
      // These letters take an option name from the next word: in `bash -euo pipefail -c TEXT`,
      // "pipefail" must be skipped or it would pass for a script file.
      if (w.find_first_of("oO") != std::string::npos) {
        ++i;
      }
    }
    // With -c the standard input is data for the text and not a script, so the inputs are left
    // alone.
    if (command_flag) {
      if (i < args.size()) {
        run_text(args[i].text, depth + 1);
      }
      return;
    }
    // An operand left over names a script file, and then the inputs are not the script.
    if (i >= args.size()) {
      for (const std::string& input : inputs) {
        run_text(input, depth + 1);
      }
    }
  }

  static bool is_interpreter(std::string_view name) {
    return one_of(name, {"python", "python2", "python3", "node", "nodejs", "perl", "ruby"}) ||
           (name.starts_with("python3.") && name.size() > 8);
  }

  // python -c CODE, node -e/-p/--eval CODE, perl -e/-E CODE, ruby -e CODE,
  // or the code of a here-document when no script file is named.
  void run_interpreter(std::string_view name, Words args, const std::vector<std::string>& inputs) {
    const std::string_view letters = name.starts_with("python") ? "c" : name.starts_with("node") ? "ep" : "eE";
    // The views point into the words and inputs, which outlive this call. Several pieces are
    // possible, as in `perl -e A -e B`.
    std::vector<std::string_view> codes;
    bool script_file = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
      const std::string& w = args[i].text;
      if (w == "-" || w == "--") {
        break;
      }
      if (w.size() < 2 || w[0] != '-') {
        // After inline code, an operand is an argument to that code; otherwise it is the script,
        // and the inputs are then its data.
        script_file = codes.empty();
        break;
      }
      if (w == "--eval" || w == "--print") {
        if (i + 1 < args.size()) {
          codes.push_back(args[++i].text);
        }
        continue;
      }
      if (w.starts_with("--eval=")) {
        codes.push_back(std::string_view(w).substr(7));
        continue;
      }
      // The test on `w[1]` passes over other long options, whose letters would otherwise be taken
      // for flags.
      for (std::size_t j = 1; j < w.size() && w[1] != '-'; ++j) {
        if (letters.find(w[j]) != std::string_view::npos) {
          if (j + 1 < w.size()) {
            codes.push_back(std::string_view(w).substr(j + 1));
          } else if (i + 1 < args.size()) {
            codes.push_back(args[++i].text);
          }
          break;
        }
      }
    }
    if (codes.empty() && !script_file) {
      codes.assign(inputs.begin(), inputs.end());
    }
    for (std::string_view code : codes) {
      if (code_calls_github(code)) {
        // The mark lets a shell loop around the interpreter count the read. A loop word in the
        // same piece of code refuses at once, without any shell loop.
        mark_read();
        if (code_loops(code)) {
          m_refused = true;
        }
      }
    }
  }

  std::vector<std::string> m_api_hosts;
  std::vector<std::string> m_api_paths;
  std::vector<Frame> m_frames;
  // Defined functions' bodies, in the scripts read so far (a deque keeps
  // them where they are).
  std::deque<Node> m_scripts;
  struct Functions {
    std::vector<std::pair<std::string, const Node*>> items;
    using iterator = std::vector<std::pair<std::string, const Node*>>::iterator;
    iterator find(const std::string& name) {
      return std::find_if(items.begin(), items.end(), [&](const auto& item) { return item.first == name; });
    }
    iterator end() { return items.end(); }
    void insert_or_assign(const std::string& name, const Node* body) {
      if (auto it = find(name); it != end()) {
        it->second = body;
      } else if (items.size() < 256) {
        items.emplace_back(name, body);
      }
    }
  } m_functions;
  bool m_refused = false;
  bool m_endless = false;
  bool m_reads = false;
  std::size_t m_reparses = 0;
  std::size_t m_reparse_bytes = 0;
  std::size_t m_calls = 0;
  std::size_t m_steps = 0;
};

} // namespace

bool polls_github(std::string_view command, const std::vector<std::string>& hosts) {
  return Decider(hosts).polls(command);
}

} // namespace vantle
