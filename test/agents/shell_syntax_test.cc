/*
 * Checks the shell parser by comparing trees as text. Each script goes through parse_script, and
 * describe turns the resulting nodes into one short string, calling itself for nested parts and
 * substitutions, so an expected tree fits on one line. A second test feeds the parser very long
 * and deeply nested scripts and bounds the time each may take.
 */
#include "agents/shell_syntax.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

namespace vantle::shell {
namespace {

// The tree in a short form: a command as its words in [ ] (a word that is
// not plain in < >), here-document and here-string input as {...},
// substitutions as $(...) after the node, other nodes as kind(parts|...).
std::string describe(const Node& node) {
  std::string out;
  const auto words = [&] {
    for (std::size_t i = 0; i < node.words.size(); ++i) {
      const Word& word = node.words[i];
      out += i == 0 ? "" : " ";
      out += word.plain() ? word.text : "<" + word.text + ">";
    }
  };
  // The head before the colon is written only when the node has words or text of its own: `for`
  // gives "for(x 1 ...:[a])" and an arithmetic command without parts "arith(x++:)", while a
  // pipeline has no head and gives "pipe([a]|[b])".
  const auto parts = [&](std::string_view name) {
    out += name;
    out += "(";
    if (!node.words.empty() || !node.text.empty()) {
      words();
      out += node.text;
      out += ":";
    }
    for (std::size_t i = 0; i < node.parts.size(); ++i) {
      out += (i == 0 ? "" : "|") + describe(node.parts[i]);
    }
    out += ")";
  };
  // There is no default, so a kind without a case would show nothing but its inputs and
  // substitutions. A new NodeKind needs a case here before its tree can be tested.
  switch (node.kind) {
  case NodeKind::command:
    out += "[";
    words();
    out += "]";
    break;
  // A list has no name or brackets of its own. Its parts are joined by "; " whichever operator
  // stood between them, so "a && b" and "a & b" read the same.
  case NodeKind::list:
    for (std::size_t i = 0; i < node.parts.size(); ++i) {
      out += (i == 0 ? "" : "; ") + describe(node.parts[i]);
    }
    break;
  case NodeKind::pipeline:
    parts("pipe");
    break;
  case NodeKind::subshell:
    parts("sub");
    break;
  case NodeKind::group:
    parts("group");
    break;
  case NodeKind::if_clause:
    parts("if");
    break;
  case NodeKind::while_loop:
    parts("while");
    break;
  case NodeKind::until_loop:
    parts("until");
    break;
  case NodeKind::for_loop:
    parts("for");
    break;
  case NodeKind::arith_for:
    parts("arfor");
    break;
  case NodeKind::select_loop:
    parts("select");
    break;
  case NodeKind::repeat_loop:
    parts("repeat");
    break;
  case NodeKind::case_clause:
    parts("case");
    break;
  case NodeKind::function:
    parts("fn");
    break;
  case NodeKind::arith:
    parts("arith");
    break;
  }
  // Inputs come before substitutions, and both follow the whole node, wherever they stood in the
  // script.
  for (const std::string& input : node.inputs) {
    out += "{" + input + "}";
  }
  for (const Node& sub : node.substitutions) {
    out += "$(" + describe(sub) + ")";
  }
  return out;
}

TEST(ShellSyntax, ReadsTheGrammar) {
  // Quoting makes a word not plain even when its text is unchanged, so "gh" in quotes shows as
  // <gh>, and a quoted `while` is a command rather than a loop. Redirections leave no trace.
  // Conditions and bodies are parts alike, in source order: an if with one elif and an else has
  // five. A case clause keeps its subject and its bodies, not its patterns.
  const std::pair<const char*, const char*> cases[] = {
      // Words, quoting and escapes.
      {"gh pr view 12", "[gh pr view 12]"},
      {"\"gh\" 'pr' \\view g\"h\"", "[<gh> <pr> <view> <gh>]"},
      {"echo \"a \\\"b\\\" \\$c\" 'd\\'", "[echo <a \"b\" $c> <d\\>]"},
      {"echo $'a\\tb\\'c'", "[echo <a\tb'c>]"},
      {"echo a\\\nb", "[echo ab]"},
      {"gh\u2003pr\u00a0view", "[gh pr view]"},
      {"a=1 b='x y' cmd", "[a=1 <b=x y> cmd]"},
      {"echo # a comment; gh run watch\necho owner/repo#12", "[echo]; [echo owner/repo#12]"},
      // Lists, pipelines, redirections.
      {"a && b || c; d & e\nf", "[a]; [b]; [c]; [d]; [e]; [f]"},
      {"a | b |& c", "pipe([a]|[b]|[c])"},
      {"a 2>&1 >out <in; b >>log", "[a]; [b]"},
      {"! time -p a | b", "pipe([a]|[b])"},
      // Compound commands.
      {"(a; b) & { c; }", "sub([a]; [b]); group([c])"},
      {"if a; then b; elif c; then d; else e; fi", "if([a]|[b]|[c]|[d]|[e])"},
      {"while true; do a; done", "while([true]|[a])"},
      {"until a\ndo\n b\ndone", "until([a]|[b])"},
      {"for x in 1 $(seq 3); do a; done", "for(x 1 <$(seq 3)>:[a])$([seq 3])"},
      {"for ((;;)); do a; done", "arfor(;;:[a])"},
      {"for ((i=0; i<3; i++)) { a; }", "arfor(i=0; i<3; i++:[a])"},
      {"select x in a b; do c; done", "select(x a b:[c])"},
      {"repeat 3 do a; done", "repeat(3:[a])"},
      {"case $x in a|b) c;; (d) e;& *) f;; esac", "case(<$x>:[c]|[e]|[f])"},
      {"f(){ a; }; f", "fn(f:group([a])); [f]"},
      {"function g { a; }", "fn(g:group([a]))"},
      {"((x++)); [[ a < b && c ]]", "arith(x++:); [[[ a b c ]]]"},
      {"arr=(1 2 3) cmd", "[arr= cmd]"},
      // Reserved words only at a command's start, unquoted.
      {"echo done while; \"while\" true", "[echo done while]; [<while> true]"},
      // Substitutions, backquotes, process substitution.
      {"echo $(gh pr view 1) `gh run list` <(a)",
       "[echo <$(gh pr view 1)> <`gh run list`> <<(a)>]$([gh pr view 1])$([gh run list])$([a])"},
      {"echo \"$(a \"$(b)\")\"", "[echo <$(a \"$(b)\")>]$([a <$(b)>]$([b]))"},
      {"echo $((1 + (2))) ${x:-)}", "[echo <$((1 + (2)))> <${x:-)}>]"},
      {"x=$(case a in a) b;; esac)", "[<x=$(case a in a) b;; esac)>]$(case(a:[b]))"},
      // Here-documents: bodies are input, never commands; an unquoted
      // delimiter lets the body's substitutions run.
      {"cat <<EOF; b\nwhile true; do gh; done\nEOF\nc", "[cat]{while true; do gh; done\n}; [b]; [c]"},
      {"cat <<-'E' <<F\n\tx\n\tE\n$(y)\nF\nz", "[cat]{\tx\n}{$(y)\n}$([y]); [z]"},
      {"bash <<< 'a; b'", "[bash]{a; b}"},
      // What cannot be read ends where the text does; strays are skipped.
      {"echo 'open; gh run watch", "[echo <open; gh run watch>]"},
      {"while true; do a", "while([true]|[a])"},
      {"done; a ) b fi c", "[a]; [b fi c]"},
      {"echo $(a; b", "[echo <$(a; b>]$([a]; [b])"},
  };
  for (const auto& [text, tree] : cases) {
    EXPECT_EQ(describe(parse_script(text)), tree) << text;
  }
}

// Nesting past the cap is skipped, not followed, at any depth of text; and
// a megabyte of any shape is read in linear time.
TEST(ShellSyntax, BoundedOnHostileText) {
  // Builds `count` openers, one "a", then as many closers: "( " and ")" with a count of 2 give "(
  // ( a))". The space in that opener matters, since two parentheses side by side can also start an
  // arithmetic command.
  const auto nested = [](std::string_view open, std::string_view close, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
      text += open;
    }
    text += "a";
    for (std::size_t i = 0; i < count; ++i) {
      text += close;
    }
    return text;
  };
  const auto repeat = [](std::string_view unit) {
    std::string text;
    // Whole units are added until the text has at least a million bytes, so it can run slightly
    // over: a unit of 3 bytes ends at 1,000,002. The unit must not be empty, or the loop would not
    // end.
    while (text.size() < 1'000'000) {
      text += unit;
    }
    return text;
  };
  // The nested texts are closed properly, while several of the repeated ones open something in
  // every unit and never close it.
  const std::string cases[] = {
      nested("(", ")", 500'000),
      nested("$(", ")", 300'000),
      nested("{ ", "; }", 200'000),
      nested("while a; do ", "; done", 100'000),
      nested("\"$(echo ", ")\"", 100'000),
      nested("`", "`", 100'000),
      repeat("a;"),
      repeat("'"),
      repeat("\"$("),
      repeat("<<E "),
      repeat("f(){ "),
      repeat("case a in "),
      repeat("$((("),
  };
  for (const std::string& text : cases) {
    const auto start = std::chrono::steady_clock::now();
    // Getting through the parse and the destruction of the tree without running out of stack is
    // part of the test; what the tree holds is not compared here.
    const Node root = parse_script(text);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    // The bound is wide enough for a slow machine, yet work that grows with the square of a
    // million bytes would go far past it. Only the first 40 bytes are printed on failure.
    EXPECT_LT(took.count(), 30.0) << text.substr(0, 40);
  }
  // Within the cap a nested command is still found.
  EXPECT_EQ(describe(parse_script(nested("( ", ")", 10))), "sub(sub(sub(sub(sub(sub(sub(sub(sub(sub([a]))))))))))");
}

} // namespace
} // namespace vantle::shell
