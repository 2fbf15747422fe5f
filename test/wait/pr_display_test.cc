/*
 * Pins the exact text a pull request is shown as, in one summary line and in JSON, and the rule by
 * which it counts as done. Fixed expected strings cover the special cases. Broader sweeps then
 * compare each append-style writer with a second way of building the same text: the summary line
 * with a plain reference builder, the JSON with the compact dump of the document. The tests share
 * no mutable state, so their order does not matter.
 */
#include "wait/pr_display.h"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace vantle {
namespace {

// The baseline that done() accepts with k_merge_states. Tests change a copy one member at a time,
// so a rejected copy points at the member that was changed. If done() comes to look at another
// member, give it a passing value here, or the spoiled cases would be rejected for the wrong
// reason.
Summary ready_summary() {
  Summary s;
  s.state = "OPEN";
  s.checks = "SUCCESS";
  s.review = "APPROVED";
  s.approved_head = true;
  s.merge_state = "CLEAN";
  s.head = "3f2a9c1b0d";
  return s;
}

const std::vector<std::string> k_merge_states = {"CLEAN", "HAS_HOOKS"};

TEST(PrSummaryLine, Words) {
  Summary s;
  // The head is a plain string, so an empty one leaves a bare "head=", while an absent state or
  // merge state prints "?" and absent checks or review print "none".
  s.head = "";
  EXPECT_EQ(pr_summary_line("acme/web#12", s, {}), "acme/web#12 ? checks=none review=none merge=? head=");

  s = ready_summary();
  s.checks = "FAILURE";
  s.review = std::nullopt;
  s.merge_state = "BLOCKED";
  // Only the names of the failing checks reach the line; the conclusion, given for one and absent
  // for the other, makes no difference.
  EXPECT_EQ(pr_summary_line("acme/web#12", s, {Failing{"lint", "FAILURE", {}}, Failing{"unit-tests", {}, {}}}),
            "acme/web#12 OPEN checks=FAILURE review=none merge=BLOCKED head=3f2a9c1b0d failing: lint, unit-tests");

  s = ready_summary();
  s.draft = true;
  // An empty review is present, not absent: it prints "review=" and not "review=none".
  s.review = "";
  EXPECT_EQ(pr_summary_line("a/b#1", s, {}), "a/b#1 OPEN draft checks=SUCCESS review= merge=CLEAN head=3f2a9c1b0d");
}

TEST(PrSummaryLine, StaleApprovalAndSixFailingNames) {
  Summary s = ready_summary();
  s.approved_head = false;
  std::vector<Failing> failing;
  for (const char* name : {"f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8"}) {
    failing.push_back(Failing{name, "FAILURE", {}});
  }
  // Eight names go in and the first six come out; f7 and f8 are dropped with no mark that the list
  // was cut.
  EXPECT_EQ(pr_summary_line("a/b#1", s, failing),
            "a/b#1 OPEN checks=SUCCESS review=APPROVED(stale: no approval of this head) merge=CLEAN head=3f2a9c1b0d "
            "failing: f1, f2, f3, f4, f5, f6");
  // approved_head is still false here, but the stale note belongs to APPROVED alone. The spaces
  // around the searched text make sure nothing is attached to the word.
  s.review = "CHANGES_REQUESTED";
  EXPECT_NE(pr_summary_line("a/b#1", s, {}).find(" review=CHANGES_REQUESTED "), std::string::npos);
}

TEST(Done, EveryConditionMatters) {
  EXPECT_TRUE(done(ready_summary(), k_merge_states));
  Summary hooks = ready_summary();
  hooks.merge_state = "HAS_HOOKS";
  EXPECT_TRUE(done(hooks, k_merge_states));
  // The accepted merge states come from the caller, so an empty list accepts none, not even CLEAN.
  EXPECT_FALSE(done(ready_summary(), {}));

  const std::vector<std::pair<const char*, std::function<void(Summary&)>>> spoilers = {
      {"merged", [](Summary& s) { s.state = "MERGED"; }},
      {"no state", [](Summary& s) { s.state.reset(); }},
      {"draft", [](Summary& s) { s.draft = true; }},
      {"review required", [](Summary& s) { s.review = "REVIEW_REQUIRED"; }},
      {"stale approval", [](Summary& s) { s.approved_head = false; }},
      {"pending", [](Summary& s) { s.checks = "PENDING"; }},
      {"blocked", [](Summary& s) { s.merge_state = "BLOCKED"; }},
      {"lower-case merge state", [](Summary& s) { s.merge_state = "clean"; }},
      {"no merge state", [](Summary& s) { s.merge_state.reset(); }},
  };
  for (const auto& [what, spoil] : spoilers) {
    Summary s = ready_summary();
    spoil(s);
    EXPECT_FALSE(done(s, k_merge_states)) << what;
  }
}

TEST(PrJson, KeysSortedAndAbsentTextsNull) {
  PrRecord r;
  r.ref = "acme/web#12";
  r.fetched_at = 1700000000;
  r.summary = ready_summary();
  r.summary.reviews = {"alice:APPROVED@t"};
  r.summary.title = "Title \"q\"";
  r.failing = {Failing{"lint", std::nullopt, "https://ci/1"}};
  r.closed_seen_at = 5;
  // base, mergeable and url are unset and come out as null, but the unset required and merge queue
  // members get no key at all. closed_seen_at is set and still does not appear.
  EXPECT_EQ(to_compact(pr_json(r, true)),
            R"({"approved_head":true,"base":null,"checks":"SUCCESS","draft":false,)"
            R"("failing":[{"conclusion":null,"name":"lint","url":"https://ci/1"}],"fetched_at":1700000000,)"
            R"("head":"3f2a9c1b0d","merge_state":"CLEAN","mergeable":null,"ref":"acme/web#12","review":"APPROVED",)"
            R"("reviews":["alice:APPROVED@t"],"state":"OPEN","title":"Title \"q\"","url":null})");
  EXPECT_EQ(to_compact(pr_json(PrRecord{}, false)),
            R"({"approved_head":false,"base":null,"checks":null,"draft":false,"failing":[],"head":"",)"
            R"("merge_state":null,"mergeable":null,"ref":"","review":null,"reviews":[],"state":null,"title":null,)"
            R"("url":null})");
}

// The summary line as it was first written, word by word through fmt: the
// line built in place must match it on every combination.
std::string reference_summary_line(std::string_view ref, const Summary& summary, const std::vector<Failing>& failing) {
  // Optional words are simply not added, so the final join leaves no double space for them. An
  // empty ref is still a word: with state OPEN the line starts with " OPEN".
  std::vector<std::string> words;
  words.emplace_back(ref);
  words.push_back(summary.state.value_or("?"));
  if (summary.draft) {
    words.emplace_back("draft");
  }
  std::string review = summary.review.value_or("none");
  // An absent review compares unequal to the text, so it keeps "none" and never gets the stale
  // note.
  if (summary.review == "APPROVED" && !summary.approved_head) {
    review = "APPROVED(stale: no approval of this head)";
  }
  words.push_back(fmt::format("checks={}", summary.checks.value_or("none")));
  words.push_back(fmt::format("review={}", review));
  words.push_back(fmt::format("merge={}", summary.merge_state.value_or("?")));
  words.push_back(fmt::format("head={}", summary.head));
  if (!failing.empty()) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < failing.size() && i < 6; ++i) {
      names.push_back(failing[i].name);
    }
    words.push_back(fmt::format("failing: {}", fmt::join(names, ", ")));
  }
  return fmt::format("{}", fmt::join(words, " "));
}

TEST(PrSummaryLine, MatchesTheWordByWordFormOnEveryCombination) {
  const std::vector<std::optional<std::string>> texts = {std::nullopt, "", "OPEN", "APPROVED", "x y"};
  std::vector<std::vector<Failing>> failings;
  // The sizes surround the limit of six names: no list, no separator, one separator, exactly full,
  // one over and well over.
  for (std::size_t n : {0, 1, 2, 6, 7, 9}) {
    std::vector<Failing> failing;
    for (std::size_t i = 0; i < n; ++i) {
      // The second name is empty, so two failures must give "failing: check-0, " with the
      // separator kept at the end.
      failing.push_back(Failing{i == 1 ? "" : "check-" + std::to_string(i), {}, {}});
    }
    failings.push_back(failing);
  }
  std::size_t lines = 0;
  for (const auto& state : texts) {
    for (const auto& review : texts) {
      for (const bool approved_head : {false, true}) {
        for (const bool draft : {false, true}) {
          for (const auto& failing : failings) {
            Summary s;
            s.state = state;
            s.review = review;
            s.approved_head = approved_head;
            s.draft = draft;
            // Reusing the review and state texts here varies three more members without three more
            // loops.
            s.checks = review; // every kind of text in these too
            s.merge_state = state;
            s.head = state.value_or("");
            for (const std::string_view ref : {"", "acme/web#12"}) {
              ASSERT_EQ(pr_summary_line(ref, s, failing), reference_summary_line(ref, s, failing));
              // Text already in the buffer must survive: the writer appends and does not clear.
              std::string out = "kept ";
              append_pr_summary_line(out, ref, s, failing);
              ASSERT_EQ(out, "kept " + reference_summary_line(ref, s, failing));
              ++lines;
            }
          }
        }
      }
    }
  }
  // Five states, five reviews, two flags of two values, six failing lists and two refs make 1200
  // lines; the count shows that no loop was silently empty.
  EXPECT_EQ(lines, 5u * 5 * 2 * 2 * 6 * 2);
}

// The direct JSON writer against the document's compact text: the same
// bytes for every member present or absent, every escape, Unicode, and
// (through the document's own replacement) a text that is not UTF-8.
TEST(PrJson, TheDirectWriterWritesTheDocumentsBytes) {
  std::vector<PrRecord> records;
  records.emplace_back(); // everything at its default
  PrRecord full;
  full.ref = "acme/web#12";
  full.fetched_at = 1'700'000'000;
  full.summary = ready_summary();
  full.summary.draft = true;
  full.summary.base = "main";
  // The title mixes short escapes, other control characters and UTF-8 sequences of two, three and
  // four bytes. The NUL is added as a string of length one, because a literal would be cut there;
  // "end" after it catches a writer that stops at NUL.
  full.summary.title = std::string("quote \" backslash \\ controls \b\f\n\r\t\x01\x1f\x7f slash / ") +
                       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80" + std::string(1, '\0') + "end";
  full.summary.url = "https://github.com/acme/web/pull/12";
  full.summary.mergeable = "MERGEABLE";
  full.summary.reviews = {"amy:APPROVED@2024-01-01T00:00:00Z", "b\"ob:COMMENTED@x"};
  full.summary.required = "PENDING";
  full.summary.merge_queue = MergeQueueEntry{"QUEUED", 3, std::nullopt, "2024-01-01T00:00:00Z"};
  full.summary.left_merge_queue = "UNMERGEABLE";
  full.failing = {Failing{"unit \"tests\"", "FAILURE", std::nullopt},
                  Failing{"lint", std::nullopt, "https://x/2", false, "Title", "One line", {}, 42},
                  Failing{"e2e",
                          "ERROR",
                          "https://x/3",
                          true,
                          std::nullopt,
                          std::nullopt,
                          {Annotation{"failure", "src/a.cc:3", "expected \t 1"}, Annotation{"warning", "b", ""}},
                          std::nullopt}};
  records.push_back(full);
  PrRecord queue_only = full;
  // A queue entry that is present with only default members differs from an absent one, and both
  // writers must agree on it.
  queue_only.summary.merge_queue = MergeQueueEntry{};
  queue_only.summary.left_merge_queue.reset();
  queue_only.summary.required.reset();
  queue_only.failing.clear();
  records.push_back(queue_only);
  PrRecord ill_formed = full;
  // The byte ff never occurs in UTF-8, and c3 opens a two-byte sequence that the text ends before
  // completing, so both a wrong byte and a truncated one are covered.
  ill_formed.summary.title = "bad \xff byte \xc3";
  records.push_back(ill_formed);

  for (const PrRecord& record : records) {
    for (const bool with_fetched_at : {false, true}) {
      // The opening bracket stands for output already written, which the direct writer must leave
      // in place.
      std::string direct = "[";
      append_pr_json(direct, record, with_fetched_at);
      EXPECT_EQ(direct, "[" + to_compact(pr_json(record, with_fetched_at))) << record.ref;
    }
  }
}

} // namespace
} // namespace vantle
