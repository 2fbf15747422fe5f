// The in-place edits of util/json_text.h.
#include "util/json_text.h"

namespace vantle {
namespace {

struct Span {
  std::size_t begin;
  std::size_t end;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The items of an array or object: an element, or a member from its name's
// opening quote to the end of its value.
std::vector<Span> item_spans(const JsonTextNode& container) {
  std::vector<Span> spans;
  for (const JsonTextNode& element : container.elements) {
    spans.push_back({element.begin, element.end});
  }
  for (const JsonTextMember& member : container.members) {
    spans.push_back({member.begin, member.value.end});
  }
  return spans;
}

// How the file lays itself out: its line ending and one level of
// indentation (that of the first indented line; two spaces when none is).
struct Layout {
  std::string newline = "\n";
  char indent_char = ' ';
  int indent_width = 2;
};

Layout layout_of(std::string_view text) {
  Layout layout;
  if (text.find("\r\n") != std::string_view::npos) {
    layout.newline = "\r\n";
  }
  for (std::size_t line = 0; line < text.size();) {
    std::size_t i = line;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
      ++i;
    }
    if (i > line && i < text.size() && !is_space(text[i])) {
      const std::string_view lead = text.substr(line, i - line);
      if (lead.find_first_not_of(lead[0]) == std::string_view::npos) {
        layout.indent_char = lead[0];
        layout.indent_width = static_cast<int>(lead.size());
      }
      break;
    }
    const std::size_t next = text.find('\n', line);
    line = next == std::string_view::npos ? text.size() : next + 1;
  }
  return layout;
}

// The spaces and tabs that start the line holding `pos`.
std::string line_indent(std::string_view text, std::size_t pos) {
  std::size_t first = pos == 0 ? std::string_view::npos : text.rfind('\n', pos - 1);
  first = first == std::string_view::npos ? 0 : first + 1;
  std::size_t i = first;
  while (i < pos && (text[i] == ' ' || text[i] == '\t')) {
    ++i;
  }
  return std::string(text.substr(first, i - first));
}

// Moves back from `pos` over white space, never below `floor`.
std::size_t back_over_space(std::string_view text, std::size_t pos, std::size_t floor) {
  while (pos > floor && is_space(text[pos - 1])) {
    --pos;
  }
  return pos;
}

// The comma that follows an item ending at `pos`, past white space and
// comments (the text has been parsed, so it is there).
std::size_t comma_after(std::string_view text, std::size_t pos) {
  while (pos < text.size() && text[pos] != ',') {
    if (text.substr(pos, 2) == "//") {
      pos = text.find('\n', pos);
    } else if (text.substr(pos, 2) == "/*") {
      pos = text.find("*/", pos) + 1;
    }
    pos = pos == std::string_view::npos ? text.size() : pos + 1;
  }
  return pos;
}

// The value on several lines, its inner lines indented from `indent`.
std::string render_block(const OrderedJson& value, const Layout& layout, std::string_view indent) {
  const std::string plain =
      value.dump(layout.indent_width, layout.indent_char, false, nlohmann::detail::error_handler_t::replace);
  std::string out;
  for (char c : plain) {
    if (c == '\n') {
      out.append(layout.newline).append(indent);
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The value on one line, with a space after every ':' and ','.
std::string render_inline(const OrderedJson& value) {
  const auto scalar = [](const OrderedJson& v) {
    return v.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
  };
  std::string out;
  if (value.is_object()) {
    out += "{";
    for (auto it = value.begin(); it != value.end(); ++it) {
      out += (it == value.begin() ? "" : ", ") + scalar(OrderedJson(it.key())) + ": " + render_inline(it.value());
    }
    return out + "}";
  }
  if (value.is_array()) {
    out += "[";
    for (std::size_t i = 0; i < value.size(); ++i) {
      out += (i == 0 ? "" : ", ") + render_inline(value[i]);
    }
    return out + "]";
  }
  return scalar(value);
}

std::string member_prefix(const std::string* name) {
  return name == nullptr ? std::string() : OrderedJson(*name).dump() + ": ";
}

// Adds the value (named, in an object) as the container's last item.
std::string insert_item(std::string_view text, const JsonTextNode& container, const std::string* name,
                        const OrderedJson& value) {
  const Layout layout = layout_of(text);
  const std::vector<Span> spans = item_spans(container);
  const std::size_t close = container.end - 1;
  std::string out;
  if (spans.empty()) {
    const std::string outer = line_indent(text, container.begin);
    const std::string inner = outer + std::string(static_cast<std::size_t>(layout.indent_width), layout.indent_char);
    const std::size_t at = back_over_space(text, close, container.begin + 1);
    out.append(text.substr(0, at)).append(layout.newline).append(inner);
    out.append(member_prefix(name)).append(render_block(value, layout, inner));
    out.append(layout.newline).append(outer).append(text.substr(close));
    return out;
  }
  const Span last = spans.back();
  const bool one_line =
      text.substr(container.begin, spans.front().begin - container.begin).find('\n') == std::string_view::npos;
  out.append(text.substr(0, last.end)).append(",");
  if (one_line) {
    out.append(" ").append(member_prefix(name)).append(render_inline(value));
    out.append(text.substr(last.end));
    return out;
  }
  // After any comment that ends the last item's line, before the space that
  // leads to the closing bracket.
  const std::string indent = line_indent(text, last.begin);
  const std::size_t at = back_over_space(text, close, last.end);
  out.append(text.substr(last.end, at - last.end)).append(layout.newline).append(indent);
  out.append(member_prefix(name)).append(render_block(value, layout, indent));
  out.append(text.substr(at));
  return out;
}

bool all_space(std::string_view text) {
  for (char c : text) {
    if (!is_space(c)) {
      return false;
    }
  }
  return true;
}

std::string remove_item(std::string_view text, const JsonTextNode& container, std::size_t index) {
  const std::vector<Span> spans = item_spans(container);
  const Span item = spans.at(index);
  const std::size_t close = container.end - 1;
  std::string out;
  if (spans.size() == 1) {
    const std::size_t open = container.begin + 1;
    if (all_space(text.substr(open, item.begin - open)) && all_space(text.substr(item.end, close - item.end))) {
      return out.append(text.substr(0, open)).append(text.substr(close));
    }
    return out.append(text.substr(0, item.begin)).append(text.substr(item.end));
  }
  if (index + 1 < spans.size()) {
    // From the item to what follows its comma: the next item, or a comment
    // that belongs to it.
    std::size_t next = comma_after(text, item.end) + 1;
    while (next < text.size() && is_space(text[next])) {
      ++next;
    }
    return out.append(text.substr(0, item.begin)).append(text.substr(next));
  }
  // The last item: the comma before it, and the space that leads to it.
  const std::size_t comma = comma_after(text, spans[index - 1].end);
  const std::size_t from = back_over_space(text, item.begin, comma + 1);
  out.append(text.substr(0, comma)).append(text.substr(comma + 1, from - comma - 1));
  return out.append(text.substr(item.end));
}

} // namespace

std::string append_json_element(std::string_view text, const JsonTextNode& array, const OrderedJson& value) {
  return insert_item(text, array, nullptr, value);
}

std::string add_json_member(std::string_view text, const JsonTextNode& object, std::string_view name,
                            const OrderedJson& value) {
  const std::string key(name);
  return insert_item(text, object, &key, value);
}

std::string remove_json_element(std::string_view text, const JsonTextNode& array, std::size_t index) {
  return remove_item(text, array, index);
}

std::string remove_json_member(std::string_view text, const JsonTextNode& object, std::size_t index) {
  return remove_item(text, object, index);
}

} // namespace vantle
