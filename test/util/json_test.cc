#include "util/json.h"
#include "util/json_escape.h"
#include "util/json_number.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace vantle {
namespace {

TEST(Json, Truthy) {
  const std::vector<std::pair<Json, bool>> cases = {
      {Json(nullptr), false},  {Json(false), false},
      {Json(true), true},      {Json(0), false},
      {Json(-1), true},        {Json(0u), false},
      {Json(0.0), false},      {Json(0.5), true},
      {Json(""), false},       {Json("x"), true},
      {Json::array(), false},  {Json::array({0}), true},
      {Json::object(), false}, {Json::object({{"a", nullptr}}), true},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(truthy(value), expected) << value.dump();
  }
}

TEST(Json, PathLookupNeverFails) {
  const Json doc = Json::parse(R"({"a": {"b": [10, {"c": "x"}]}, "s": "text"})");
  EXPECT_EQ(json_at(doc, {"a", "b", "0"}), Json(10));
  EXPECT_EQ(json_at(doc, {"a", "b", "1", "c"}), Json("x"));
  EXPECT_TRUE(json_at(doc, {"a", "b", "2"}).is_null());
  EXPECT_TRUE(json_at(doc, {"a", "b", "x"}).is_null());
  EXPECT_TRUE(json_at(doc, {"a", "b", "-1"}).is_null());
  EXPECT_TRUE(json_at(doc, {"s", "0"}).is_null());
  EXPECT_TRUE(json_at(doc, {"missing", "deeper"}).is_null());
  EXPECT_EQ(json_at(doc, {}), doc);
}

TEST(Json, PrettyFormIsExact) {
  Json map = Json::object();
  map["b"] = 1;
  map["a"] = Json::array();
  EXPECT_EQ(to_pretty(map), "{\n  \"a\": [],\n  \"b\": 1\n}");

  OrderedJson record;
  record["z"] = Json::object();
  record["a"] = OrderedJson::array({1.0, -2, "/é"});
  record["n"] = std::nan("");
  EXPECT_EQ(to_pretty(record), "{\n  \"z\": {},\n  \"a\": [\n    1.0,\n    -2,\n    \"/é\"\n  ],\n  \"n\": null\n}");
}

TEST(Json, StringEscapes) {
  const Json s = std::string("q\"b\\\b\t\n\f\r\x01\x1f") + "é/";
  EXPECT_EQ(to_compact(s), R"("q\"b\\\b\t\n\f\r\u0001\u001fé/")");
  EXPECT_EQ(to_compact(Json(std::string("bad\xff"))), "\"bad\xEF\xBF\xBD\"");
}

TEST(Json, CompactHasNoSpacesAndSortedKeys) {
  Json j = Json::object({{"b", 1}, {"a", Json::array({1, 2})}});
  EXPECT_EQ(to_compact(j), R"({"a":[1,2],"b":1})");
}

TEST(Json, StrictParse) {
  EXPECT_TRUE(parse_json_strict(" \n{\"a\": 1}\t\r\n"));
  EXPECT_FALSE(parse_json_strict("{\"a\": 1} x"));
  EXPECT_FALSE(parse_json_strict("{\"a\": 1}{}"));
  EXPECT_FALSE(parse_json_strict(std::string("{\"a\": 1}\0", 9)));
  EXPECT_FALSE(parse_json_strict(std::string("{\"a\": \"x\0y\"}", 12)));
  EXPECT_FALSE(parse_json_strict(""));
  EXPECT_FALSE(parse_json_strict("{\"a\": 1, \"a\": 2}"));
  EXPECT_FALSE(parse_json_strict("{\"x\": {\"a\": 1, \"a\": 2}}"));
  EXPECT_EQ(parse_json_strict("[1, {\"a\": null}]")->dump(), R"([1,{"a":null}])");
}

// The checked reader names its fault; a document of ten million "[" stops at
// the depth limit, a few hundred bytes in.
TEST(Json, CheckedParseNamesTheFault) {
  const struct {
    std::string text;
    std::string fault;
  } cases[] = {
      {std::string(10'000'000, '['), "invalid JSON at byte 513: nested deeper than 512 levels"},
      {"[1] x", "invalid JSON at byte 4: text after the document"},
      {std::string("[\"a\0\"]", 6), "invalid JSON at byte 3: a NUL byte"},
      {R"({"a":1,"a":2})", "invalid JSON at byte 12: member name \"a\" repeated"},
      {"[1,", "invalid JSON at byte 3: unexpected end"},
      {"\"\xff\"", "invalid JSON at byte 3: a string that is not UTF-8"},
  };
  for (const auto& c : cases) {
    Result<Json, std::string> parsed = parse_json_checked(c.text);
    ASSERT_FALSE(parsed.ok()) << c.text.substr(0, 20);
    EXPECT_EQ(parsed.error(), c.fault);
  }
  EXPECT_EQ(parse_json_checked(std::string(512, '[') + std::string(512, ']')).ok(), true);
}

TEST(Json, DuplicatePolicySeesThePath) {
  std::vector<std::vector<std::string>> asked;
  const DuplicatePolicy top_and_maps = [&](const std::vector<std::string>& path) {
    asked.push_back(path);
    return path.empty() || path == std::vector<std::string>{"summary", "envs"};
  };
  auto top = parse_json_strict(R"({"k": 1, "k": 2})", top_and_maps);
  ASSERT_TRUE(top);
  EXPECT_EQ((*top)["k"], 2);
  auto nested = parse_json_strict(R"({"summary": {"envs": {"p": 1, "p": {"x": 3}}}})", top_and_maps);
  ASSERT_TRUE(nested);
  EXPECT_EQ((*nested)["summary"]["envs"]["p"]["x"], 3);
  EXPECT_FALSE(parse_json_strict(R"({"summary": {"envs": {"p": {"x": 1, "x": 2}}}})", top_and_maps));
  EXPECT_FALSE(parse_json_strict(R"({"list": [{"a": 1, "a": 1}]})", top_and_maps));
  EXPECT_EQ(asked.back(), (std::vector<std::string>{"list", "[]"}));
}

TEST(Json, StrictParseAgreesWithNlohmann) {
  // The same values as nlohmann's own reader, on the inputs where both accept.
  const std::vector<std::string> cases = {
      "0",
      "-0",
      "42",
      "-42",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "-9223372036854775809",
      "1.5",
      "-1.25e3",
      "1E+2",
      "1e-400",
      "0.1",
      "123456789012345678901234567890",
      R"("plain")",
      R"("esc \" \\ \/ \b \f \n \r \t")",
      R"("\u00e9\u20ac\ud83d\ude00")",
      R"("é😀")",
      "true",
      "false",
      "null",
      "[]",
      "{}",
      R"({"a": [1, {"b": null}], "c": "d"})",
      " [ 1 , 2 ] ",
  };
  for (const std::string& text : cases) {
    const Json theirs = Json::parse(text, nullptr, false);
    std::optional<Json> ours = parse_json_strict(text);
    ASSERT_FALSE(theirs.is_discarded()) << text;
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(ours->type(), theirs.type()) << text;
    EXPECT_EQ(ours->dump(), theirs.dump()) << text;
  }
  const std::vector<std::string> rejected = {
      "01",          "+1",       ".5",       "1.",          "1e",          "-",
      "--1",         "tru",      "nul",      "[1,]",        "{\"a\":1,}",  "{a: 1}",
      "[1 2]",       "\"\x01\"", "\"\\x\"",  "\"\\ud800\"", "\"\\udc00\"", "\"\\ud800\\u0041\"",
      "\"\\u12G4\"", "\"\xc3\"", "\"open",   "[",           "{",           "{\"a\"}",
      "{\"a\" 1}",   "NaN",      "Infinity", "'x'",         "1e400",
  };
  for (const std::string& text : rejected) {
    EXPECT_FALSE(parse_json_strict(text)) << text;
    EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
  }
  // Deeply nested documents are refused instead of exhausting the stack.
  EXPECT_FALSE(parse_json_strict(std::string(100000, '[') + std::string(100000, ']')));
  EXPECT_TRUE(parse_json_strict(std::string(100, '[') + std::string(100, ']')));
}

TEST(Json, LenientTime) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"-7", -7},
      {"18446744073709551615", max},
      {"12.9", 12},
      {"-12.9", -12},
      {"1e30", max},
      {"-1e30", min},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"{}", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(lenient_time(Json::parse(text)), expected) << text;
  }
}

// Integers only: the interval, the budget's `remaining` and the pause of
// daemon.json are read so; a fraction is no integer at all.
TEST(Json, Int64) {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"42", 42},
      {"-7", -7},
      {"0", 0},
      {"9223372036854775807", max},
      {"9223372036854775808", max},
      {"18446744073709551615", max},
      {"-9223372036854775808", min},
      {"12.0", std::nullopt},
      {"1e30", std::nullopt},
      {"\"12\"", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(json_int64(Json::parse(text)), expected) << text;
  }
}

// The string writer against the document library's, for every byte that
// needs an escape (and a few that do not) at every place in a text long
// enough to be read eight bytes at a time.
// The fast form takes only what the general reading reads as the same
// non-negative integer, and leaves everything else where it was.
TEST(JsonNumber, SmallIntegersReadAsTheGeneralReadingReadsThem) {
  struct Case {
    std::string_view text;
    bool taken;
  };
  const Case cases[] = {
      {"0", true},
      {"7,", true},
      {"1700000000}", true},
      {"123456789012345678", true},
      {"1234567890123456789", false},
      {"99999999999999999999", false},
      {"00", false},
      {"01", false},
      {"-1", false},
      {"1.5", false},
      {"1e3", false},
      {"1E3", false},
      {"", false},
      {"x", false},
      {"12-", true},
      {"12 ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::size_t pos = 0;
    std::uint64_t value = 0;
    ASSERT_EQ(scan_small_json_integer(c.text, pos, value), c.taken);
    if (!c.taken) {
      EXPECT_EQ(pos, 0u);
      continue;
    }
    std::size_t general = 0;
    ASSERT_TRUE(scan_json_number(c.text, general));
    EXPECT_EQ(pos, general);
    EXPECT_EQ(json_number_value(c.text.substr(0, general)), JsonNumber(value));
  }
}

TEST(AppendJsonString, WritesWhatTheDocumentWritesForEveryByteAtEveryPlace) {
  std::string special;
  for (int c = 0; c < 0x20; ++c) {
    special.push_back(static_cast<char>(c));
  }
  special += "\"\\/\x7f ~";
  for (const char c : special) {
    for (std::size_t at = 0; at < 24; ++at) {
      std::string text = "plain text, and some more words \xc3\xa9";
      text.insert(at, 1, c);
      std::string written;
      append_json_string(written, text);
      EXPECT_EQ(written, Json(text).dump()) << static_cast<int>(c) << " at " << at;
    }
  }
}

} // namespace
} // namespace vantle
