// A reader of the shell's grammar, enough to tell which commands a command
// line runs and in which loops: words with their quoting and escapes,
// pipelines, lists, `( )` and `{ }`, if/while/until/for/case/select, zsh's
// `repeat`, functions, here-documents, and the scripts of command and
// process substitutions. It never runs anything and never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vantle::shell {

// One word after quote removal. Expansions ($x, ${x}, $((...)), $(...),
// `...`) stay in the text as written.
struct Word {
  std::string text;
  // How many leading bytes of text were written unquoted, unescaped and
  // without an expansion: a reserved word or an assignment's name must lie
  // within them.
  std::size_t literal_prefix = 0;

  // Written with neither quotes, escapes nor expansions.
  bool plain() const { return literal_prefix == text.size(); }
};

enum class NodeKind {
  command,     // a simple command: words holds its assignments, then its program and arguments
  pipeline,    // parts: the commands joined by | or |&
  list,        // parts: the commands of a list or of an && / || chain
  subshell,    // parts: the list in ( )
  group,       // parts: the list in { }
  if_clause,   // parts: condition, then-list, [condition, then-list]..., [else-list]
  while_loop,  // parts: condition, body
  until_loop,  // parts: condition, body
  for_loop,    // words: the variable, then the words after `in`; parts: body
  arith_for,   // text: what stands between (( and )); parts: body
  select_loop, // as for_loop
  repeat_loop, // words: the count; parts: body
  case_clause, // words: the subject; parts: the list of each item
  function,    // words: the name; parts: body (defined, not run)
  arith,       // text: what stands between (( and ))
};

struct Node {
  NodeKind kind = NodeKind::list;
  std::vector<Word> words;
  std::vector<Node> parts;
  // The scripts of the command and process substitutions in this node's own
  // words, redirections and here-documents (not in its parts'): they run
  // before the node does, each once.
  std::vector<Node> substitutions;
  // What a command reads on standard input from its here-documents and
  // here-strings.
  std::vector<std::string> inputs;
  std::string text;
};

// How deep constructs and substitutions nest before the reader stops going
// in (deeper text is skipped), and how much of a command it reads at all.
inline constexpr std::size_t k_max_nesting = 32;
inline constexpr std::size_t k_max_script_bytes = std::size_t{1} << 20;

// The script as a list. Text it cannot read as the shell would (an
// unbalanced quote, a missing `done`) ends where the text ends; stray closing
// words and operators are skipped. `depth` is how deeply this text is already
// nested (a script run by `sh -c` inside another); past k_max_nesting
// nothing is read. Only the first k_max_script_bytes are read. Time and
// memory are linear in the text times the nesting.
Node parse_script(std::string_view text, std::size_t depth = 0);

} // namespace vantle::shell
