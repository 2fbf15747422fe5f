#include "util/json_text.h"

#include <functional>

#include <gtest/gtest.h>

namespace vantle {
namespace {

JsonTextNode parsed(std::string_view text, bool comments = true) {
  Result<JsonTextNode, JsonTextError> root = parse_json_text(text, comments);
  EXPECT_TRUE(root.ok()) << text << ": " << (root ? "" : root.error().what);
  return root ? std::move(*root) : JsonTextNode();
}

TEST(JsonText, RefusesWhatIsNotStrictJson) {
  const struct {
    std::string text;
    bool comments;
    std::size_t line;
    std::size_t column;
    const char* what;
  } cases[] = {
      {"{\n  \"a\": 1,\n}\n", false, 2, 9, "comma before a closing bracket"},
      {"[1,\n 2,]", false, 2, 3, "comma before a closing bracket"},
      {"{\"a\": 1 \"b\": 2}", false, 1, 9, "',' or '}'"},
      {"{\n  \"a\": 1,\n  \"a\": 2\n}", false, 3, 3, "\"a\" a second time"},
      {"{\"a\": {\"b\": 1, \"b\": 1}}", false, 1, 16, "\"b\" a second time"},
      {"// mine\n{}", false, 1, 1, "comment"},
      {"{} /* never ends", true, 1, 4, "never ends"},
      {std::string("{\"a\": \"x\0y\"}", 12), false, 1, 9, "NUL"},
      {"{\"a\": \"\x01\"}", false, 1, 8, "control character"},
      {"{\"a\": \"\xff\"}", false, 1, 7, "UTF-8"},
      {"{\"a\": \"\\q\"}", false, 1, 8, "escape"},
      {"{\"a\": \"\\udc00\"}", false, 1, 14, "surrogate"},
      {"{\"a\": 01}", false, 1, 8, "',' or '}'"},
      {"{\"a\": 1.}", false, 1, 9, "digits"},
      {"{\"a\": tru}", false, 1, 7, "not a JSON value"},
      {"{\"a\": \"open", false, 1, 7, "never ends"},
      {"{} {}", false, 1, 4, "after the end"},
      {"", false, 1, 1, "end of the text"},
      {"{\"a\": }", false, 1, 7, "not a JSON value"},
      {std::string(600, '[') + std::string(600, ']'), false, 1, 514, "nested too deeply"},
  };
  for (const auto& c : cases) {
    Result<JsonTextNode, JsonTextError> root = parse_json_text(c.text, c.comments);
    ASSERT_FALSE(root.ok()) << c.text;
    EXPECT_EQ(root.error().line, c.line) << c.text << ": " << root.error().what;
    EXPECT_EQ(root.error().column, c.column) << c.text << ": " << root.error().what;
    EXPECT_NE(root.error().what.find(c.what), std::string::npos) << c.text << ": " << root.error().what;
  }
}

TEST(JsonText, KnowsWhereEveryValueStands) {
  const std::string text = "// settings\n{\"a\": [1, {\"b\": \"x\\u00e9\"}], /* c */ \"c\": null, \"d\": -1.5e3}";
  const JsonTextNode root = parsed(text);
  ASSERT_EQ(root.kind, JsonTextNode::Kind::object);
  ASSERT_EQ(root.members.size(), 3u);
  const auto span = [&](const JsonTextNode& n) { return text.substr(n.begin, n.end - n.begin); };
  EXPECT_EQ(span(root.members[0].value), "[1, {\"b\": \"x\\u00e9\"}]");
  EXPECT_EQ(span(root.members[0].value.elements[1]), "{\"b\": \"x\\u00e9\"}");
  EXPECT_EQ(root.members[0].value.elements[1].member("b")->value.string, "x\xc3\xa9");
  EXPECT_EQ(text.substr(root.members[1].begin, 4), "\"c\":");
  EXPECT_EQ(root.member("c")->value.kind, JsonTextNode::Kind::null);
  EXPECT_EQ(span(root.member("d")->value), "-1.5e3");
  EXPECT_EQ(root.member("e"), nullptr);
}

using Edit = std::function<std::string(std::string_view text, const JsonTextNode& root)>;

// The container at a member path from the top ("" for the top itself).
const JsonTextNode& at(const JsonTextNode& root, std::initializer_list<const char*> path) {
  const JsonTextNode* node = &root;
  for (const char* name : path) {
    node = &node->member(name)->value;
  }
  return *node;
}

TEST(JsonText, EditsInPlaceAndLaysOutLikeTheNeighbours) {
  const OrderedJson entry = {{"type", "command"}, {"command", "x"}};
  const struct {
    const char* what;
    std::string before;
    Edit edit;
    std::string after;
  } cases[] = {
      {"member into a four-space object", "{\n    \"a\": 1\n}\n",
       [&](auto t, auto& r) {
         return add_json_member(t, r, "h", {{"P", {1}}});
       },
       "{\n    \"a\": 1,\n    \"h\": {\n        \"P\": [\n            1\n        ]\n    }\n}\n"},
      {"member into an empty object", "{}", [&](auto t, auto& r) { return add_json_member(t, r, "k", 1); },
       "{\n  \"k\": 1\n}"},
      {"element into a one-line list", "{\"l\": [1, 2]}",
       [&](auto t, auto& r) { return append_json_element(t, at(r, {"l"}), entry); },
       "{\"l\": [1, 2, {\"type\": \"command\", \"command\": \"x\"}]}"},
      {"after a comment that ends the last line", "[\n  1 // one\n]\n",
       [&](auto t, auto& r) { return append_json_element(t, r, 2); }, "[\n  1, // one\n  2\n]\n"},
      {"tabs", "{\n\t\"a\": []\n}", [&](auto t, auto& r) { return append_json_element(t, at(r, {"a"}), entry); },
       "{\n\t\"a\": [\n\t\t{\n\t\t\t\"type\": \"command\",\n\t\t\t\"command\": \"x\"\n\t\t}\n\t]\n}"},
      {"CRLF line endings", "{\r\n  \"a\": 1\r\n}\r\n", [&](auto t, auto& r) { return add_json_member(t, r, "b", 2); },
       "{\r\n  \"a\": 1,\r\n  \"b\": 2\r\n}\r\n"},
      {"nested empty list", "{\n  \"h\": {\n    \"P\": []\n  }\n}",
       [&](auto t, auto& r) {
         return append_json_element(t, at(r, {"h", "P"}), 1);
       },
       "{\n  \"h\": {\n    \"P\": [\n      1\n    ]\n  }\n}"},
      {"first of two", "[\n  1,\n  // about two\n  2\n]", [&](auto t, auto& r) { return remove_json_element(t, r, 0); },
       "[\n  // about two\n  2\n]"},
      {"last of two, a comment before it kept", "[\n  1, // one\n  2\n]",
       [&](auto t, auto& r) { return remove_json_element(t, r, 1); }, "[\n  1 // one\n]"},
      {"middle member", "{\"a\": 1, \"b\": 2, \"c\": 3}", [&](auto t, auto& r) { return remove_json_member(t, r, 1); },
       "{\"a\": 1, \"c\": 3}"},
      {"the only one", "{\"a\": [\n    1\n  ]}",
       [&](auto t, auto& r) { return remove_json_element(t, at(r, {"a"}), 0); }, "{\"a\": []}"},
      {"the only one beside a comment", "[ /* keep */ 1 ]",
       [&](auto t, auto& r) { return remove_json_element(t, r, 0); }, "[ /* keep */  ]"},
  };
  for (const auto& c : cases) {
    const JsonTextNode root = parsed(c.before);
    const std::string after = c.edit(c.before, root);
    EXPECT_EQ(after, c.after) << c.what;
    EXPECT_TRUE(parse_json_text(after, true).ok()) << c.what << ": " << after;
  }
}

// Removing what was just added gives back the text byte for byte.
TEST(JsonText, RemovingWhatWasAddedRestoresTheText) {
  const std::string texts[] = {
      "{}",
      "{\"a\": 1}\n",
      "{\n  \"a\": [\n    \"x\"\n  ] // trailing\n}\n",
      "{\n\t\"a\": 1, /* two */\n\t\"b\": {}\n}",
      "{\r\n    \"a\": true\r\n}\r\n",
  };
  for (const std::string& text : texts) {
    const std::string added = add_json_member(text, parsed(text), "vantle", {{"hooks", {1, 2}}});
    const JsonTextNode root = parsed(added);
    ASSERT_EQ(root.members.back().name, "vantle") << added;
    EXPECT_EQ(remove_json_member(added, root, root.members.size() - 1), text) << added;
  }
}

} // namespace
} // namespace vantle
