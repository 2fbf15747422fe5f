/*
 * Reads shell text into a tree of Nodes without running it, by recursive descent over a lexer that
 * looks one token ahead. Control goes from lists to and/or chains, pipelines and single commands,
 * and compound commands lead back to lists. Words are read by the lexer, which parses the
 * substitutions inside them on the spot and leaves the results in m_subs until the command being
 * read claims them with attach_pending. Malformed text is not an error: missing closers are
 * tolerated and stray ones skipped. Depth and text length are capped, and nested parsers carry the
 * depth on.
 */
#include "agents/shell_syntax.h"

#include <array>
#include <utility>

namespace vantle::shell {
namespace {

constexpr std::size_t k_none = std::string_view::npos;

// Blanks between words: ASCII white space but the newline, and the Unicode
// space separators (an agent's text may hold U+2003 where a space belongs).
// Returns the blank's length in bytes, 0 when there is none at pos.
std::size_t blank_length(std::string_view text, std::size_t pos) {
  // Reads 0 past the end, so a multi-byte blank cut off by the end of the text matches nothing.
  // The cast matters where char is signed: a negative value would not equal 0xC2.
  const auto byte = [&](std::size_t i) { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u; };
  const unsigned c = byte(pos);
  if (c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
    return 1;
  }
  const unsigned b1 = byte(pos + 1);
  const unsigned b2 = byte(pos + 2);
  if (c == 0xC2 && (b1 == 0xA0 || b1 == 0x85)) {
    return 2;
  }
  if ((c == 0xE1 && b1 == 0x9A && b2 == 0x80) || (c == 0xE3 && b1 == 0x80 && b2 == 0x80) ||
      (c == 0xE2 && b1 == 0x81 && b2 == 0x9F) ||
      (c == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))) {
    return 3;
  }
  return 0;
}

bool is_operator_char(char c) {
  return c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' || c == '>';
}

// Longest first.
constexpr std::array<std::string_view, 24> k_operators = {";;&", "&>>", "<<<", "<<-", "&&", "||", ";;", ";&",
                                                          "|&",  "&>",  "<<",  ">>",  "<&", ">&", "<>", ">|",
                                                          "((",  ";",   "&",   "|",   "(",  ")",  "<",  ">"};

bool is_redirection(std::string_view op) { return op != "((" && op.find_first_of("<>") != k_none; }

enum class Tok { word, op, newline, end };

// `op` points into the literals of k_operators, not into the text or the token, so it stays valid
// after the token has been moved or dropped.
struct Token {
  Tok kind = Tok::end;
  std::string_view op;
  Word word;
};

// While a token is peeked, m_pos already stands behind it. Methods that read raw text from m_pos
// (arith_text, heredoc) must therefore run straight after take(), before the next peek. References
// from peek() point into m_token and lose their contents at the next take().
class Parser {
public:
  Parser(std::string_view text, std::size_t depth) : m_text(text.substr(0, k_max_script_bytes)), m_depth(depth) {}

  // The root takes the substitutions that no command claimed, such as those in stray words that
  // top_list skipped.
  Node script() {
    Node root = top_list(false);
    attach_pending(root);
    return root;
  }

  // The substitutions in text read as the body of a here-document whose
  // delimiter was not quoted.
  std::vector<Node> expansions() {
    // Runs to the end of the body, since no quote ends it. The text is thrown away: only the
    // substitutions gathered on the way matter.
    std::string ignored;
    quoted(ignored, false);
    return std::move(m_subs);
  }

private:
  // Entered once per construct or substitution; the reader stops going in
  // past k_max_nesting.
  struct Nesting {
    explicit Nesting(std::size_t& depth) : m_depth(depth) { ++m_depth; }
    ~Nesting() { --m_depth; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    std::size_t& m_depth;
  };
  // Stops one level early, so that a nested Parser started at m_depth + 1 is still below the
  // limit.
  bool too_deep() const { return m_depth + 1 >= k_max_nesting; }

  // Gives '\0' past the end, so lookahead needs no bounds check of its own.
  char at(std::size_t pos) const { return pos < m_text.size() ? m_text[pos] : '\0'; }

  // ---- tokens

  const Token& peek() {
    if (!m_has_token) {
      // lex() may parse a whole substitution, which goes through m_token and m_has_token too. The
      // outer token is stored only after that nested reading is over.
      Token token = lex();
      m_token = std::move(token);
      m_has_token = true;
    }
    return m_token;
  }
  Token take() {
    peek();
    m_has_token = false;
    Token token = std::move(m_token);
    m_token = Token{};
    return token;
  }
  bool peek_op(std::string_view op) { return peek().kind == Tok::op && m_token.op == op; }
  bool peek_word(std::string_view word) {
    const Token& token = peek();
    return token.kind == Tok::word && token.word.plain() && token.word.text == word;
  }
  void skip_newlines() {
    while (peek().kind == Tok::newline) {
      take();
    }
  }
  // Takes the word if it is there and otherwise does nothing, so a construct whose `done` or `fi`
  // is missing still yields its node.
  void expect_word(std::string_view word) {
    if (peek_word(word)) {
      take();
    }
  }
  void expect_op(std::string_view op) {
    if (peek_op(op)) {
      take();
    }
  }

  Token lex() {
    if (m_skip_from != k_none && m_pos > m_skip_from) {
      m_skip_from = k_none; // the line's end lay inside a word
    }
    // A `#` starts a comment only here, between tokens; inside a word, as in a#b, word() keeps it.
    // The comment stops before its newline, so the newline token still comes and here-document
    // bodies are still skipped.
    for (;;) {
      if (const std::size_t blank = blank_length(m_text, m_pos)) {
        m_pos += blank;
      } else if (at(m_pos) == '\\' && at(m_pos + 1) == '\n') {
        m_pos += 2;
      } else if (at(m_pos) == '#') {
        m_pos = std::min(m_text.find('\n', m_pos), m_text.size());
      } else {
        break;
      }
    }
    if (m_pos >= m_text.size()) {
      return {};
    }
    const char c = m_text[m_pos];
    if (c == '\n') {
      // Here-documents begun on this line follow it.
      if (m_pos == m_skip_from) {
        m_pos = m_skip_to;
        m_skip_from = k_none;
      } else {
        ++m_pos;
      }
      return {Tok::newline, {}, {}};
    }
    // `<(` and `>(` open a word, not a redirection, so they must be kept from the operator table,
    // which would match the lone `<` or `>`.
    const bool process_substitution = (c == '<' || c == '>') && at(m_pos + 1) == '(';
    if (is_operator_char(c) && !process_substitution) {
      for (std::string_view op : k_operators) {
        if (op[0] == c && m_text.substr(m_pos, op.size()) == op) {
          m_pos += op.size();
          return {Tok::op, op, {}};
        }
      }
    }
    // A file descriptor's number before a redirection belongs to it.
    std::size_t digits = m_pos;
    // In `2>&1` the 2 is dropped and the operator `>&` returned; in `2 >x` the blank makes 2 an
    // ordinary word. The recursion goes one step deep, because m_pos then stands on the `<` or
    // `>`.
    while (at(digits) >= '0' && at(digits) <= '9') {
      ++digits;
    }
    if (digits > m_pos && (at(digits) == '<' || at(digits) == '>') && at(digits + 1) != '(') {
      m_pos = digits;
      return lex();
    }
    return {Tok::word, {}, word()};
  }

  Word word() {
    Word w;
    bool literal = true;
    // Extends literal_prefix while every piece so far was unquoted and literal. The first quote,
    // escape or expansion freezes it: a"b"c gives the text abc with a prefix of 1, although c is
    // unquoted.
    const auto mark = [&](bool still_literal) {
      literal = literal && still_literal;
      if (literal) {
        w.literal_prefix = w.text.size();
      }
    };
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (blank_length(m_text, m_pos) != 0) {
        break;
      }
      if ((c == '<' || c == '>') && at(m_pos + 1) == '(' && w.text.empty()) {
        const std::size_t start = m_pos;
        m_pos += 2;
        substitution();
        // The word keeps the substitution's source text, while its parsed script waits in m_subs.
        w.text.append(m_text.substr(start, m_pos - start));
        mark(false);
        continue;
      }
      if (is_operator_char(c)) {
        break;
      }
      switch (c) {
      case '\\':
        if (at(m_pos + 1) == '\n') {
          m_pos += 2;
          continue;
        }
        // A backslash that ends the text adds nothing and leaves m_pos one past the end. The
        // bounds tests on m_pos therefore compare with < or >=, not with equality.
        if (m_pos + 1 < m_text.size()) {
          w.text += m_text[m_pos + 1];
        }
        m_pos += 2;
        mark(false);
        continue;
      case '\'': {
        // Without a closing quote the word takes the rest of the text.
        const std::size_t end = std::min(m_text.find('\'', m_pos + 1), m_text.size());
        w.text.append(m_text.substr(m_pos + 1, end - m_pos - 1));
        m_pos = std::min(end + 1, m_text.size());
        mark(false);
        continue;
      }
      case '"':
        ++m_pos;
        quoted(w.text, true);
        mark(false);
        continue;
      case '`':
        backquote(w.text);
        mark(false);
        continue;
      case '$':
        if (at(m_pos + 1) == '\'') {
          m_pos += 2;
          ansi_quoted(w.text);
          mark(false);
          continue;
        }
        if (at(m_pos + 1) == '"') {
          m_pos += 2;
          quoted(w.text, true);
          mark(false);
          continue;
        }
        dollar(w.text);
        mark(false);
        continue;
      default:
        w.text += c;
        ++m_pos;
        mark(true);
      }
    }
    return w;
  }

  // The inside of "..." (or of a here-document's body when until_quote is
  // false), from m_pos; consumes the closing quote.
  void quoted(std::string& out, bool until_quote) {
    while (m_pos < m_text.size()) {
      const char c = m_text[m_pos];
      if (c == '"' && until_quote) {
        ++m_pos;
        return;
      }
      // The backslash goes only before a newline, `$`, a backquote, `"` or another backslash.
      // Elsewhere it stays: "\d" keeps both characters.
      if (c == '\\') {
        const char next = at(m_pos + 1);
        if (next == '\n') {
          m_pos += 2;
        } else if (next == '$' || next == '`' || next == '"' || next == '\\') {
          out += next;
          m_pos += 2;
        } else {
          out += c;
          ++m_pos;
        }
      } else if (c == '$') {
        dollar(out);
      } else if (c == '`') {
        backquote(out);
      } else {
        out += c;
        ++m_pos;
      }
    }
  }

  // Unlike '...', this form lets a backslash protect a quote. Escapes other than the ones listed
  // stay as written, so \x41 remains four characters.
  void ansi_quoted(std::string& out) {
    while (m_pos < m_text.size() && m_text[m_pos] != '\'') {
      const char c = m_text[m_pos];
      if (c == '\\' && m_pos + 1 < m_text.size()) {
        const char next = m_text[m_pos + 1];
        switch (next) {
        case 'n':
          out += '\n';
          break;
        case 't':
          out += '\t';
          break;
        case '\\':
        case '\'':
        case '"':
          out += next;
          break;
        default:
          out += c;
          out += next;
        }
        m_pos += 2;
      } else {
        out += c;
        ++m_pos;
      }
    }
    m_pos = std::min(m_pos + 1, m_text.size());
  }

  // At a '$': an expansion, or the dollar sign itself.
  void dollar(std::string& out) {
    const std::size_t start = m_pos;
    const char next = at(m_pos + 1);
    // `$((` must be tried before `$(`, which it also matches. For a plain `$HOME` only the dollar
    // sign is taken here; the caller then reads HOME as ordinary characters.
    if (next == '(' && at(m_pos + 2) == '(') {
      m_pos = arith_end(m_pos + 3);
    } else if (next == '(') {
      m_pos += 2;
      substitution();
    } else if (next == '{') {
      m_pos = brace_end(m_pos + 2);
    } else {
      ++m_pos;
    }
    out.append(m_text.substr(start, m_pos - start));
  }

  // From after "$(" or "<(": the script to its ")", which it consumes.
  void substitution() {
    if (too_deep()) {
      m_pos = paren_end(m_pos);
      return;
    }
    const Nesting nesting(m_depth);
    // Sets aside what the surrounding command has gathered, or the first command inside would
    // claim it. In `echo $(a) $(b $(c))`, c goes to b, while a and b go to echo.
    std::vector<Node> outer = std::exchange(m_subs, {});
    Node inner = top_list(true);
    attach_pending(inner);
    m_subs = std::move(outer);
    m_subs.push_back(std::move(inner));
  }

  // Finds the closing backquote first and removes one level of escapes, then gives the inside to a
  // Parser of its own. An inner \` thus becomes a plain backquote that opens a substitution one
  // level down.
  void backquote(std::string& out) {
    const std::size_t start = m_pos++;
    std::string inner;
    while (m_pos < m_text.size() && m_text[m_pos] != '`') {
      const char next = at(m_pos + 1);
      if (m_text[m_pos] == '\\' && (next == '`' || next == '\\' || next == '$')) {
        inner += next;
        m_pos += 2;
      } else {
        inner += m_text[m_pos++];
      }
    }
    m_pos = std::min(m_pos + 1, m_text.size());
    out.append(m_text.substr(start, m_pos - start));
    if (!too_deep()) {
      m_subs.push_back(Parser(inner, m_depth + 1).script());
    }
  }

  // Where "))" ends an arithmetic text that begins at pos.
  std::size_t arith_end(std::size_t pos) const {
    // Counts inner parentheses, so in `(1+2)*3))` the first `)` only closes the group and the last
    // two end the text. A single `)` with none open ends it as well; unclosed text runs to the
    // end.
    std::size_t open = 0;
    for (; pos < m_text.size(); ++pos) {
      if (m_text[pos] == '(') {
        ++open;
      } else if (m_text[pos] == ')') {
        if (open == 0) {
          return at(pos + 1) == ')' ? pos + 2 : pos + 1;
        }
        --open;
      }
    }
    return m_text.size();
  }
  // Past the "}" that closes a ${ begun before pos.
  std::size_t brace_end(std::size_t pos) const {
    std::size_t open = 1;
    while (pos < m_text.size()) {
      const char c = m_text[pos];
      if (c == '\\') {
        pos += 2;
        continue;
      }
      // Quoted stretches are jumped over, so the quoted brace in ${x:-"}"} does not close the
      // expansion.
      if (c == '\'' || c == '"') {
        const std::size_t end = m_text.find(c, pos + 1);
        pos = end == k_none ? m_text.size() : end + 1;
        continue;
      }
      ++pos;
      if (c == '{') {
        ++open;
      } else if (c == '}' && --open == 0) {
        return pos;
      }
    }
    return m_text.size();
  }
  // Past the ")" that closes a "(" begun before pos, without reading the
  // text between (too deeply nested to read).
  std::size_t paren_end(std::size_t pos) const {
    std::size_t open = 1;
    for (; pos < m_text.size(); ++pos) {
      if (m_text[pos] == '(') {
        ++open;
      } else if (m_text[pos] == ')' && --open == 0) {
        return pos + 1;
      }
    }
    return m_text.size();
  }

  // From after "((": its text, up to and past the closing "))".
  std::string arith_text() {
    // Returns the text without its closers and leaves m_pos behind them: after `for ((`, the rest
    // `i=0;i<3;i++))` gives `i=0;i<3;i++`.
    const std::size_t start = m_pos;
    const std::size_t end = arith_end(m_pos);
    m_pos = end;
    std::size_t inner_end = end;
    if (end >= start + 2 && m_text.substr(end - 2, 2) == "))") {
      inner_end = end - 2;
    } else if (end > start && m_text[end - 1] == ')') {
      inner_end = end - 1;
    }
    return std::string(m_text.substr(start, inner_end - start));
  }

  // A here-document's body: the lines after the current line (or after the
  // bodies already claimed from it) up to the delimiter's line.
  std::string heredoc(std::string_view delimiter, bool strip_tabs) {
    // Returns the body while m_pos stays on the command's line; lex() jumps over the body when it
    // reaches that line's newline. For "cat <<E\nx\nE\nls" the body is "x\n", m_skip_from is 7 and
    // m_skip_to is 12, where ls begins. A second here-document on the same line starts at
    // m_skip_to.
    std::size_t start = 0;
    if (m_skip_from == k_none) {
      const std::size_t newline = m_pos >= m_no_newline_from ? k_none : m_text.find('\n', m_pos);
      if (newline == k_none) {
        m_no_newline_from = std::min(m_no_newline_from, m_pos);
        return {};
      }
      m_skip_from = newline;
      start = newline + 1;
    } else {
      start = m_skip_to;
    }
    std::size_t line = start;
    while (line < m_text.size()) {
      const std::size_t newline = m_text.find('\n', line);
      const std::size_t line_end = newline == k_none ? m_text.size() : newline;
      // Tabs and a trailing carriage return are removed only to compare with the delimiter; the
      // returned body keeps them.
      std::string_view content = m_text.substr(line, line_end - line);
      while (strip_tabs && !content.empty() && content.front() == '\t') {
        content.remove_prefix(1);
      }
      if (!content.empty() && content.back() == '\r') {
        content.remove_suffix(1);
      }
      if (content == delimiter) {
        m_skip_to = newline == k_none ? m_text.size() : newline + 1;
        return std::string(m_text.substr(start, line - start));
      }
      line = newline == k_none ? m_text.size() : newline + 1;
    }
    // With no delimiter line, the rest of the text is the body.
    m_skip_to = m_text.size();
    return std::string(m_text.substr(start));
  }

  // Moves the substitutions read since the last claim to this node. Headers must call it before
  // their body is read, or the body's first command would take them.
  void attach_pending(Node& node) {
    for (Node& sub : m_subs) {
      node.substitutions.push_back(std::move(sub));
    }
    m_subs.clear();
  }

  // ---- grammar

  // Words and operators that end a list where they stand.
  bool at_terminator() {
    // Asked only where a command could begin, so `echo done` keeps done as an argument. The word
    // must also be plain: a quoted "done" ends nothing.
    const Token& token = peek();
    if (token.kind == Tok::end) {
      return true;
    }
    if (token.kind == Tok::op) {
      const std::string_view op = token.op;
      return op == ")" || op == ";;" || op == ";&" || op == ";;&" || op == "|" || op == "||" || op == "&&" ||
             op == "|&";
    }
    if (token.kind == Tok::word && token.word.plain()) {
      const std::string& w = token.word.text;
      return w == "then" || w == "elif" || w == "else" || w == "fi" || w == "do" || w == "done" || w == "esac" ||
             w == "}";
    }
    return false;
  }

  // A whole script, or one in $( ) up to its ")": what stands where a list
  // cannot go on (a stray `done`, `)` or `|`) is skipped.
  Node top_list(bool until_paren) {
    Node all;
    for (;;) {
      Node part = list();
      for (Node& item : part.parts) {
        all.parts.push_back(std::move(item));
      }
      const Token& token = peek();
      if (token.kind == Tok::end) {
        break;
      }
      if (until_paren && token.kind == Tok::op && token.op == ")") {
        take();
        break;
      }
      // list() stops only at a terminator, and taking it here moves the loop on. For `done; ls`
      // the first list is empty, `done` is dropped, and the next list reads ls.
      take();
    }
    return all;
  }

  // `&` separates like `;`, so `a & b` and `a; b` give the same tree. The loop relies on each
  // operator being a separator, a terminator, a redirection or the start of a command; one added
  // to k_operators that is none of these would be read again without end.
  Node list() {
    Node node;
    for (;;) {
      while (peek().kind == Tok::newline || peek_op(";") || peek_op("&")) {
        take();
      }
      if (at_terminator()) {
        return node;
      }
      node.parts.push_back(and_or());
    }
  }

  // A lone pipeline is returned without a wrapper. `a && b || c` becomes one node with three
  // parts, which does not record which operator joined them.
  Node and_or() {
    Node first = pipeline();
    if (!peek_op("&&") && !peek_op("||")) {
      return first;
    }
    Node node;
    node.parts.push_back(std::move(first));
    while (peek_op("&&") || peek_op("||")) {
      take();
      skip_newlines();
      if (at_terminator()) {
        break;
      }
      node.parts.push_back(pipeline());
    }
    return node;
  }

  Node pipeline() {
    // `!` and `time`, with one option such as -p, are dropped, so the command behind them is
    // judged as if it stood alone.
    while (peek_word("!") || peek_word("time")) {
      const bool time = m_token.word.text == "time";
      take();
      if (time && peek().kind == Tok::word && m_token.word.text.starts_with("-")) {
        take();
      }
    }
    Node first = command();
    if (!peek_op("|") && !peek_op("|&")) {
      return first;
    }
    // This kind is given only once a `|` or `|&` was seen. The parts stand in text order, so what
    // feeds a command comes before it.
    Node node;
    node.kind = NodeKind::pipeline;
    node.parts.push_back(std::move(first));
    while (peek_op("|") || peek_op("|&")) {
      take();
      skip_newlines();
      if (at_terminator()) {
        break;
      }
      node.parts.push_back(command());
    }
    return node;
  }

  Node command() {
    const Token& token = peek();
    if (token.kind == Tok::op && (token.op == "(" || token.op == "((")) {
      const bool arith = token.op == "((";
      take();
      Node node;
      if (arith) {
        node.kind = NodeKind::arith;
        node.text = arith_text();
      } else if (!too_deep()) {
        const Nesting nesting(m_depth);
        node.kind = NodeKind::subshell;
        node.parts.push_back(list());
        expect_op(")");
      } else {
        // Too deep to enter: the `(` is consumed and an empty command stands for it, so the caller
        // still moves forward.
        node.kind = NodeKind::command;
      }
      redirections(node);
      return node;
    }
    // Past the nesting limit, keywords fall through to simple() and are read as ordinary words,
    // which needs no further recursion.
    if (token.kind == Tok::word && token.word.plain() && !too_deep()) {
      const std::string& w = token.word.text;
      if (w == "{" || w == "if" || w == "while" || w == "until" || w == "for" || w == "select" || w == "case" ||
          w == "function" || w == "repeat") {
        // Copied, because w refers into m_token, which take() clears.
        const std::string keyword = w;
        const Nesting nesting(m_depth);
        take();
        Node node = compound(keyword);
        // A function's body was read by command(), which already took the redirections that follow
        // it.
        if (node.kind != NodeKind::function) {
          redirections(node);
        }
        return node;
      }
      if (w == "[[") {
        return test_command();
      }
    }
    return simple();
  }

  Node compound(const std::string& keyword) {
    Node node;
    if (keyword == "{") {
      node.kind = NodeKind::group;
      node.parts.push_back(list());
      expect_word("}");
    } else if (keyword == "if") {
      node.kind = NodeKind::if_clause;
      // Parts alternate between condition and body, with an else body last: `if a; then b; elif c;
      // then d; else e; fi` gives a, b, c, d, e. An odd number of parts therefore means there is
      // an else.
      for (;;) {
        node.parts.push_back(list());
        expect_word("then");
        node.parts.push_back(list());
        if (peek_word("elif")) {
          take();
          continue;
        }
        if (peek_word("else")) {
          take();
          node.parts.push_back(list());
        }
        expect_word("fi");
        break;
      }
    } else if (keyword == "while" || keyword == "until") {
      node.kind = keyword == "while" ? NodeKind::while_loop : NodeKind::until_loop;
      // The first part is the condition and the second the body.
      node.parts.push_back(list());
      expect_word("do");
      node.parts.push_back(list());
      expect_word("done");
    } else if (keyword == "for" || keyword == "select") {
      node.kind = keyword == "for" ? NodeKind::for_loop : NodeKind::select_loop;
      if (keyword == "for" && peek_op("((")) {
        take();
        node.kind = NodeKind::arith_for;
        node.text = arith_text();
      } else {
        // words[0] is the loop variable and the words after `in` follow it; without `in` there is
        // only the variable.
        if (peek().kind == Tok::word) {
          node.words.push_back(take().word);
        }
        skip_newlines();
        if (peek_word("in")) {
          take();
          while (peek().kind == Tok::word) {
            node.words.push_back(take().word);
          }
        }
      }
      // Claimed before the body, so that in `for x in $(seq 3)` the substitution belongs to the
      // loop.
      attach_pending(node);
      loop_body(node);
    } else if (keyword == "repeat") {
      node.kind = NodeKind::repeat_loop;
      if (peek().kind == Tok::word) {
        node.words.push_back(take().word);
      }
      attach_pending(node);
      loop_body(node);
    } else if (keyword == "case") {
      case_clause(node);
    } else { // function NAME [()] BODY
      node.kind = NodeKind::function;
      if (peek().kind == Tok::word) {
        node.words.push_back(take().word);
      }
      if (peek_op("(")) {
        take();
        expect_op(")");
      }
      attach_pending(node);
      skip_newlines();
      node.parts.push_back(at_terminator() ? Node{} : command());
    }
    return node;
  }

  // `do ... done`, `{ ... }` or (zsh) a single command, after a for,
  // select or repeat header.
  void loop_body(Node& node) {
    while (peek_op(";") || peek().kind == Tok::newline) {
      take();
    }
    if (peek_word("do")) {
      take();
      node.parts.push_back(list());
      expect_word("done");
    } else if (peek_word("{")) {
      take();
      node.parts.push_back(list());
      expect_word("}");
    } else {
      // An empty node stands in for a missing body, so the loop gets one body part on every path.
      node.parts.push_back(at_terminator() ? Node{} : command());
    }
  }

  void case_clause(Node& node) {
    node.kind = NodeKind::case_clause;
    if (peek().kind == Tok::word) {
      node.words.push_back(take().word);
    }
    attach_pending(node);
    skip_newlines();
    expect_word("in");
    // Each branch adds one part, its list; the patterns themselves are not kept. A missing
    // pattern, or a branch followed by neither a `;;` form nor `esac`, ends the clause, which also
    // stops the loop at the end of the text.
    for (;;) {
      skip_newlines();
      if (peek_word("esac")) {
        take();
        return;
      }
      if (peek_op("(")) {
        take();
      }
      if (peek().kind != Tok::word) {
        return;
      }
      while (peek().kind == Tok::word || peek_op("|")) {
        take();
      }
      expect_op(")");
      node.parts.push_back(list());
      if (peek_op(";;") || peek_op(";&") || peek_op(";;&")) {
        take();
      } else if (!peek_word("esac")) {
        return;
      }
    }
  }

  // [[ ... ]]: words up to "]]", where operators are words too.
  Node test_command() {
    Node node;
    node.kind = NodeKind::command;
    // Operators are taken and dropped, so `<` in `[[ a < b ]]` opens no file and `&&` splits
    // nothing; the words kept are `[[`, a, b and `]]`. A newline ends the test even without `]]`.
    while (peek().kind == Tok::word || peek().kind == Tok::op) {
      Token token = take();
      if (token.kind == Tok::op) {
        continue;
      }
      const bool end = token.word.plain() && token.word.text == "]]";
      node.words.push_back(std::move(token.word));
      if (end) {
        break;
      }
    }
    attach_pending(node);
    return node;
  }

  Node simple() {
    Node node;
    node.kind = NodeKind::command;
    for (;;) {
      const Token& token = peek();
      if (token.kind == Tok::word) {
        node.words.push_back(take().word);
        continue;
      }
      if (token.kind != Tok::op) {
        break;
      }
      if (is_redirection(token.op)) {
        redirection(node);
        continue;
      }
      if (token.op != "(" || node.words.empty()) {
        break;
      }
      // The lexer splits `a=(1 2)` into the word `a=` and the operator `(`, so the trailing `=`
      // tells an array from a function `f()`. With several words before it, as in `export a=(1
      // 2)`, the parenthesis is taken as an array too.
      if (node.words.size() == 1 && !node.words[0].text.ends_with("=")) {
        // NAME ( ) BODY
        take();
        expect_op(")");
        skip_newlines();
        Node function;
        function.kind = NodeKind::function;
        function.words = std::move(node.words);
        attach_pending(function);
        // With no body to read, or past the nesting limit, this function node has no parts.
        if (!at_terminator() && !too_deep()) {
          const Nesting nesting(m_depth);
          function.parts.push_back(command());
        }
        return function;
      }
      // An array's words: a=(1 2 3).
      take();
      while (peek().kind == Tok::word || peek().kind == Tok::newline) {
        // The array's words are dropped, but substitutions in them stay in m_subs and go to this
        // command below.
        take();
      }
      expect_op(")");
    }
    attach_pending(node);
    return node;
  }

  void redirections(Node& node) {
    while (peek().kind == Tok::op && is_redirection(m_token.op)) {
      redirection(node);
    }
    attach_pending(node);
  }

  void redirection(Node& node) {
    const std::string_view op = take().op;
    if (peek().kind != Tok::word) {
      return;
    }
    const Word target = take().word;
    if (op == "<<" || op == "<<-") {
      // Must come before any further peek: heredoc() searches for the line's end from just behind
      // the delimiter.
      std::string body = heredoc(target.text, op == "<<-");
      // A quoted delimiter such as 'EOF' makes the body plain data. Otherwise its substitutions
      // run with the command, so they join m_subs; the search for `$` or a backquote spares most
      // bodies a second parser.
      if (target.plain() && body.find_first_of("$`") != std::string::npos && !too_deep()) {
        for (Node& sub : Parser(body, m_depth + 1).expansions()) {
          m_subs.push_back(std::move(sub));
        }
      }
      if (!body.empty()) {
        node.inputs.push_back(std::move(body));
      }
    } else if (op == "<<<") {
      node.inputs.push_back(target.text);
    }
  }

  // Borrowed, not copied: the text must outlive the Parser.
  std::string_view m_text;
  std::size_t m_pos = 0;
  std::size_t m_depth;
  Token m_token;
  bool m_has_token = false;
  // Substitutions read and not yet given to a node.
  std::vector<Node> m_subs;
  // The newline that ends the line of pending here-documents, and where the
  // text goes on after their bodies.
  std::size_t m_skip_from = k_none;
  std::size_t m_skip_to = 0;
  // No newline follows this position: here-documents begun after it have
  // no body (remembered so that each does not look again).
  std::size_t m_no_newline_from = k_none;
};

} // namespace

// A caller that reads text found inside another script passes that script's depth plus its own
// step, so the limit holds across the separate parses. At the limit the result is an empty node.
Node parse_script(std::string_view text, std::size_t depth) {
  if (depth >= k_max_nesting) {
    return {};
  }
  return Parser(text, depth).script();
}

} // namespace vantle::shell
