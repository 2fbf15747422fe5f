// The direct record reader against the document-based one: every text gives
// both the same answer, refused or the same record.
#include "store/pr_record_reader.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/pr_record.h"
#include "support/temp.h"
#include "util/json.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

const std::string k_full = R"({
  "ref": "o/r#1",
  "fetched_at": 1700000000,
  "summary": {
    "state": "OPEN",
    "draft": false,
    "checks": "FAILURE",
    "review": "APPROVED",
    "approved_head": true,
    "mergeable": "MERGEABLE",
    "merge_state": "BLOCKED",
    "head": "3f2a9c1b0d",
    "base": "main",
    "reviews": ["amy:APPROVED@2024-01-01T00:00:00Z", "bob:COMMENTED@2024-01-02T00:00:00Z"],
    "title": "Make the widget configurable",
    "url": "https://github.com/o/r/pull/1"
  },
  "failing": [{"name": "unit-tests", "conclusion": "FAILURE", "url": "https://x/1"}],
  "closed_seen_at": 1700000100
})";

// A record with every member set, none at its default: what a listing's
// record may hold from the file before.
PrRecord every_member_set() {
  PrRecord r;
  r.ref = "earlier/record-with-a-long-name#99";
  r.fetched_at = 5;
  r.summary = Summary{"CLOSED",
                      true,
                      "SUCCESS",
                      "CHANGES_REQUESTED",
                      true,
                      "CONFLICTING",
                      "DIRTY",
                      "0123456789",
                      "a-long-base-branch-name",
                      {"x:APPROVED@1", "y:APPROVED@2", "z:APPROVED@3"},
                      "an earlier title, long enough to be on the heap",
                      "https://github.com/earlier/record/pull/99",
                      "FAILURE",
                      MergeQueueEntry{"QUEUED", 3, 720, "2024-01-01T00:00:00Z"},
                      "UNMERGEABLE"};
  r.failing = {Failing{"a-check-with-a-long-name", "FAILURE", "https://x/2", true, "t", "s", {}, 7}};
  r.closed_seen_at = 6;
  r.missing = true;
  r.refused = Refusal{"an earlier refusal", 4};
  r.has_summary = false;
  return r;
}

void expect_same(std::string_view text) {
  const std::optional<PrRecord> direct = read_pr_record_text(text);
  const std::optional<PrRecord> document = parse_pr_record_document(text);
  ASSERT_EQ(direct.has_value(), document.has_value()) << text;
  if (direct) {
    EXPECT_EQ(*direct, *document) << text;
  }
  // The listing's direct JSON writer writes what the document would.
  if (direct) {
    std::string written;
    append_pr_json(written, *direct, true);
    EXPECT_EQ(written, to_compact(pr_json(*direct, true))) << text;
  }
  // Read into a record that held another: nothing of it may be left.
  PrRecord reused = every_member_set();
  ASSERT_EQ(read_pr_record_text(text, reused), direct.has_value()) << text;
  if (direct) {
    EXPECT_EQ(reused, *direct) << text;
  }
}

std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(PrRecordReader, AgreesWithTheDocumentReaderOnEveryCase) {
  struct Case {
    std::string text;
    bool accepted; // by both readers: so that the table cannot go stale
  };
  const std::vector<Case> cases = {
      {k_full, true},
      {"{}", true},
      {" \t\r\n{ } \n", true},
      {"", false},
      {"[]", false},
      {"null", false},
      {"\"text\"", false},
      {"{} x", false},
      {"{", false},
      {R"({"ref": "a#1",})", false},
      {R"({"ref": "a#1" "fetched_at": 1})", false},
      {R"({"ref" "a#1"})", false},
      {R"({ref: "a#1"})", false},
      {R"({"ref": 'a#1'})", false},
      // The required checks, the merge queue and what failed, as the poll
      // keeps them.
      {R"({"summary": {"required": "FAILURE", "left_merge_queue": "QUEUED"}})", true},
      {R"({"summary": {"required": false}})", false},
      {R"({"summary": {"merge_queue": {"state": "QUEUED", "position": 3, "estimated": 720.5,
          "enqueued_at": "2027-01-02T10:00:00Z", "extra": [1]}}})",
       true},
      {R"({"summary": {"merge_queue": null}})", true},
      {R"({"summary": {"merge_queue": {"position": "third"}}})", true},
      {R"({"summary": {"merge_queue": {"state": 3}}})", false},
      {R"({"summary": {"merge_queue": []}})", false},
      {R"({"failing": [{"name": "lint", "required": true, "title": "t", "summary": null, "run_id": 123456,
          "annotations": [{"level": "FAILURE", "where": "a.cc:4", "message": "m", "x": null}]}]})",
       true},
      {R"({"failing": [{"name": "lint", "required": null, "run_id": "12"}]})", true},
      {R"({"failing": [{"name": "lint", "required": "yes"}]})", false},
      {R"({"failing": [{"name": "lint", "annotations": null}]})", false},
      {R"({"failing": [{"name": "lint", "annotations": ["FAILURE"]}]})", false},
      {R"({"failing": [{"name": "lint", "annotations": [{"level": 1}]}]})", false},
      {R"({"failing": [{"name": "lint", "annotations": [{}]}]})", true},
      // Types of the record's own members.
      {R"({"ref": 5})", false},
      {R"({"ref": null})", false},
      {R"({"ref": "o/r#1", "missing": true})", true},
      {R"({"ref": "o/r#1", "missing": null})", false},
      {R"({"ref": "o/r#1", "missing": "true"})", false},
      {R"({"fetched_at": "soon"})", true},
      {R"({"fetched_at": [1, {"a": 2}]})", true},
      {R"({"fetched_at": -5})", true},
      {R"({"fetched_at": 1.9})", true},
      {R"({"fetched_at": -1.9})", true},
      {R"({"fetched_at": 1e300})", true},
      {R"({"fetched_at": -1e300})", true},
      {R"({"fetched_at": 1e400})", false},
      {R"({"fetched_at": 1e-400})", true},
      {R"({"fetched_at": -1E-400})", true},
      {R"({"fetched_at": 18446744073709551615})", true},
      {R"({"fetched_at": 18446744073709551616})", true},
      {R"({"fetched_at": 9223372036854775808})", true},
      {R"({"fetched_at": -9223372036854775809})", true},
      {R"({"fetched_at": 123456789012345678901234567890})", true},
      {R"({"fetched_at": -0})", true},
      {R"({"fetched_at": 01})", false},
      {R"({"fetched_at": 1.})", false},
      {R"({"fetched_at": .5})", false},
      {R"({"fetched_at": 1e})", false},
      {R"({"fetched_at": +1})", false},
      {R"({"fetched_at": -})", false},
      {R"({"closed_seen_at": 5})", true},
      {R"({"closed_seen_at": null})", true},
      {R"({"closed_seen_at": "5"})", true},
      {R"({"refused": null})", true},
      {R"({"refused": {"message": "no", "at": 7}})", true},
      {R"({"refused": {"message": "no", "at": "7"}})", true},
      {R"({"refused": {}})", true},
      {R"({"refused": {"message": null}})", false},
      {R"({"refused": {"message": 3}})", false},
      {R"({"refused": {"message": "a", "message": "b"}})", false},
      {R"({"refused": "no"})", false},
      {R"({"refused": [] })", false},
      {R"({"refused": {"message": "no", "at": 7}, "failing": []})", true},
      {R"({"refused": {"message": "no", "at": 7}, "summary": {}})", true},
      {R"({"summary": null})", false},
      {R"({"summary": []})", false},
      {R"({"summary": {"state": null, "title": null, "url": null, "base": null}})", true},
      {R"({"summary": {"state": 1}})", false},
      {R"({"summary": {"draft": null}})", false},
      {R"({"summary": {"draft": true, "approved_head": false}})", true},
      {R"({"summary": {"approved_head": 1}})", false},
      {R"({"summary": {"head": null}})", false},
      {R"({"summary": {"head": "abc"}})", true},
      {R"({"summary": {"reviews": null}})", false},
      {R"({"summary": {"reviews": [1]}})", false},
      {R"({"summary": {"reviews": ["a", null]}})", false},
      {R"({"summary": {"reviews": [], "reviews": []}})", false},
      {R"({"summary": {"other": {"deep": [1, 2, {"x": null}]}}})", true},
      {R"({"summary": {"other": {"x": 1, "x": 2}}})", false},
      {R"({"failing": null})", false},
      {R"({"failing": {}})", false},
      {R"({"failing": [1]})", false},
      {R"({"failing": [{}]})", true},
      {R"({"failing": [{"name": null}]})", false},
      {R"({"failing": [{"name": "a", "conclusion": null, "url": null, "extra": 1}]})", true},
      {R"({"failing": [{"name": "a", "name": "b"}]})", false},
      {R"({"failing": [{"name": "a"}, {"conclusion": 2}]})", false},
      {R"({"failing": [{"name": "a"},]})", false},
      // Repeated names, at any depth and after decoding.
      {R"({"ref": "a#1", "ref": "a#1"})", false},
      {R"({"ref": "a#1", "\u0072ef": "a#2"})", false},
      {R"({"\u0072ef": "o/r#3"})", true},
      {R"({"x": {"a": 1, "b": 2, "a": 3}})", false},
      {R"({"x": [{"a": 1}, {"a": 1}]})", true},
      {R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,"o":1,"p":1,"q":1,"r":1,"a":2})",
       false},
      {R"({"a":1,"b":1,"c":1,"d":1,"e":1,"f":1,"g":1,"h":1,"i":1,"j":1,"k":1,"l":1,"m":1,"n":1,"o":1,"p":1,"q":1,"r":1})",
       true},
      // Strings.
      {R"({"ref": "o/r#\u00e9\n\t\"\\\/\b\f\r"})", true},
      {R"({"ref": "\ud83d\ude00"})", true},
      {R"({"ref": "\ud83d"})", false},
      {R"({"ref": "\ude00"})", false},
      {R"({"ref": "\ud83d\u0041"})", false},
      {R"({"ref": "\u12"})", false},
      {R"({"ref": "\u12G4"})", false},
      {R"({"ref": "\x"})", false},
      {"{\"ref\": \"a\tb\"}", false},
      {"{\"ref\": \"caf\xc3\xa9\"}", true},
      {"{\"ref\": \"caf\xc3\"}", false},
      {"{\"ref\": \"\xff\"}", false},
      {"{\"other\": \"\xed\xa0\x80\"}", false},
      {"{\"ref\": \"a\\u00e9\xc3\"}", false},
      {"{\"ref\": \"unterminated}", false},
      {std::string("{\"ref\": \"a\0b\"}", 15), false},
      {std::string("{}\0", 3), false},
      // Literals and nesting.
      {R"({"x": tru})", false},
      {R"({"x": nul})", false},
      {R"({"x": falsey})", false},
      {R"({"x": [true, false, null, -1.5e+3, "s", {}, []]})", true},
      {"{\"x\": " + nested(511) + "}", true},
      {"{\"x\": " + nested(512) + "}", true},
      {"{\"x\": " + nested(513) + "}", false},
      {"{\"fetched_at\": " + nested(512) + "}", true},
      {"{\"fetched_at\": " + nested(513) + "}", false},
      {"{\"refused\": {\"at\": " + nested(511) + "}}", true},
      {"{\"refused\": {\"at\": " + nested(512) + "}}", false},
      {"{\"summary\": {\"x\": " + nested(511) + "}}", true},
      {"{\"summary\": {\"x\": " + nested(512) + "}}", false},
      {"{\"failing\": [{\"x\": " + nested(510) + "}]}", true},
      {"{\"failing\": [{\"x\": " + nested(511) + "}]}", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 120));
    EXPECT_EQ(parse_pr_record_document(c.text).has_value(), c.accepted);
    expect_same(c.text);
  }
}

// A string's bytes are scanned in blocks: a quote, a backslash, a control
// byte or a byte above 0x7F at every place in strings around the block size,
// with the text ending right after the record or some way past it.
TEST(PrRecordReader, AgreesOnEveryStopByteAtEveryPlaceInAString) {
  const std::vector<std::string> specials = {
      "\"",   "\\",   "\\n",  "\\u00e9",         "\x01", "\x1f", " ", "\x7f", "\xc3\xa9",
      "\xc3", "\xff", "\x80", "\xf0\x9f\x98\x80"};
  std::size_t accepted = 0;
  for (std::size_t length = 0; length <= 40; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      for (const std::string& special : specials) {
        for (const std::size_t padding : {0, 1, 15, 16, 17}) {
          std::string value(length, 'a');
          value.insert(at, special);
          for (const char* member : {"ref", "other"}) {
            const std::string text = "{\"" + std::string(member) + "\": \"" + value + "\"}" + std::string(padding, ' ');
            expect_same(text);
            accepted += read_pr_record_text(text).has_value() ? 1 : 0;
          }
        }
      }
    }
  }
  EXPECT_GT(accepted, 0u);
}

// White space is skipped in blocks too: runs of every length around the
// block size between every pair of tokens, with a byte that is not JSON white
// space ("\v", "\f", a no-break space) at every place in them.
TEST(PrRecordReader, AgreesOnWhiteSpaceRunsOfEveryLength) {
  const std::string mix = " \n\r\t";
  std::size_t accepted = 0;
  for (std::size_t length = 0; length <= 40; ++length) {
    std::string run;
    for (std::size_t i = 0; i < length; ++i) {
      run += mix[i % mix.size()];
    }
    std::vector<std::string> runs = {run};
    for (std::size_t at = 0; at < length; ++at) {
      for (const char* odd : {"\v", "\f", "\xc2\xa0", "x"}) {
        std::string changed = run;
        changed.replace(at, 1, odd);
        runs.push_back(changed);
      }
    }
    for (const std::string& w : runs) {
      const std::string text = w + "{" + w + "\"ref\"" + w + ":" + w + "\"o/r#1\"" + w + "," + w + "\"failing\"" + w +
                               ":" + w + "[" + w + "]" + w + "}" + w;
      expect_same(text);
      accepted += read_pr_record_text(text).has_value() ? 1 : 0;
    }
  }
  EXPECT_EQ(accepted, 41u); // every run of white space alone, none with an odd byte
}

// Repeated member names are found however many members an object has and
// wherever the repeat is; distinct names that look alike are kept.
TEST(PrRecordReader, AgreesOnRepeatedNamesInObjectsOfEverySize) {
  std::size_t refused = 0;
  for (std::size_t count = 1; count <= 70; ++count) {
    for (std::size_t repeat = 0; repeat <= count; ++repeat) {
      // Names of one length whose first and last bytes agree: "kaak", "kabk".
      std::string text = "{\"x\": {";
      for (std::size_t i = 0; i < count; ++i) {
        text += "\"k" + std::string(1, static_cast<char>('a' + i / 26)) + static_cast<char>('a' + i % 26) +
                "k\": " + std::to_string(i) + ",";
      }
      if (repeat < count) {
        text += "\"k" + std::string(1, static_cast<char>('a' + repeat / 26)) + static_cast<char>('a' + repeat % 26) +
                "k\": 0,";
      }
      text.back() = '}';
      text += "}";
      SCOPED_TRACE(text);
      const bool read = read_pr_record_text(text).has_value();
      EXPECT_EQ(read, repeat == count);
      expect_same(text);
      refused += read ? 0 : 1;
    }
  }
  EXPECT_GT(refused, 0u);
  for (const std::string text : {R"({"": 1, "": 2})", R"({"": 1, "a": 2})", R"({"ab": 1, "ba": 2, "ab": 3})",
                                 R"({"summary": {"state": "OPEN", "title": "t", "state": "OPEN"}})"}) {
    SCOPED_TRACE(text);
    expect_same(text);
  }
}

// Every prefix of a full record, and every one-byte change to it, read alike.
TEST(PrRecordReader, AgreesOnEveryCutAndEveryChangedByte) {
  for (std::size_t n = 0; n <= k_full.size(); ++n) {
    expect_same(std::string_view(k_full).substr(0, n));
  }
  const std::string replacements = "\"\\{}[],:0-e.n \x01\xc3";
  for (std::size_t i = 0; i < k_full.size(); ++i) {
    for (const char r : replacements) {
      std::string changed = k_full;
      changed[i] = r;
      expect_same(changed);
    }
  }
}

// Records as the writer lays them out, whose member names the reader
// compares in place: every cut and changed byte of a record with every
// member set, its members moved out of the writer's order, a member written
// twice, a name spelled with an escape, and short texts that end less than
// a name's width past it.
TEST(PrRecordReader, AgreesOnRecordsAsTheWriterLaysThemOut) {
  PrRecord full = every_member_set();
  full.has_summary = true;
  full.failing[0].annotations = {Annotation{"FAILURE", "a.cc:4", "m"}};
  const std::string written = to_pretty(pr_record_json(full));
  ASSERT_EQ(read_pr_record_text(written), full);
  for (std::size_t n = 0; n <= written.size(); ++n) {
    expect_same(std::string_view(written).substr(0, n));
  }
  for (std::size_t i = 0; i < written.size(); ++i) {
    for (const char r : std::string("\"\\:, x\n")) {
      std::string changed = written;
      changed[i] = r;
      expect_same(changed);
    }
  }
  // Each line of the summary moved to the summary's end, and written twice.
  const std::size_t open = written.find("\"summary\": {\n") + 12; // its first line break
  const std::size_t close = written.find("\n  },\n  \"failing\"");
  ASSERT_LT(open, close);
  std::size_t moved = 0;
  for (std::size_t line = open; line < close;) {
    const std::size_t next = written.find('\n', line + 1);
    std::string member = written.substr(line, next - line); // "\n    \"state\": \"CLOSED\","
    if (member.starts_with("\n    \"") && member.back() == ',') {
      member.pop_back();
      std::string text = written;
      text.erase(line, next - line);
      const std::size_t end = text.find("\n  },\n  \"failing\"");
      text.insert(end, "," + member);
      expect_same(text);
      ++moved;
      std::string twice = written;
      twice.insert(next, written.substr(line, next - line));
      EXPECT_FALSE(read_pr_record_text(twice).has_value()) << twice;
      expect_same(twice);
    }
    line = next;
  }
  EXPECT_GE(moved, 12u);
  for (const std::string text :
       {R"({"ref": "o/r#1", "fetched_at": 1, "r\u0065f": "o/r#2"})", R"({"fetched_at": 1, "ref": "o/r#1"})",
        R"({"ref":"o/r#1","summary":{"state":"OPEN","url":"u","state":"OPEN"}})", R"({"ref":"a"})", R"({"ref" :"a"})",
        R"({"summary":{"url":"u"}})", R"({"summary":{"urls":"u"}})", R"({"summary":{"ur":"u"}})",
        R"({"closed_seen_at": 1, "closed_seen_at": 2})",
        R"({"summary": {"left_merge_queue": "Q", "left_merge_queuf": 1}})", R"({"fetched_at": 123456789012345678})",
        R"({"fetched_at": 1234567890123456789})", R"({"fetched_at": 9999999999999999999})", R"({"fetched_at": 00})",
        R"({"fetched_at": 0})", R"({"fetched_at": 12.5})", R"({"fetched_at": 12e2})", R"({"fetched_at": 12E2})",
        R"({"fetched_at": 12-})"}) {
    SCOPED_TRACE(text);
    expect_same(text);
  }
}

TEST(PrRecordReader, AgreesOnTheFuzzCorpus) {
  const std::filesystem::path corpus = std::filesystem::path(VANTLE_SOURCE_DIR) / "fuzz" / "corpus" / "pr_record";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    SCOPED_TRACE(entry.path().string());
    const std::string text = test::read_file(entry.path());
    expect_same(text);
    ++files;
  }
  EXPECT_GE(files, 6u);
}

} // namespace
} // namespace vantle
