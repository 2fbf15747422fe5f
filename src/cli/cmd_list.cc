// `vantle list`: every tracked PR from its record file, one line or one JSON
// object each, by repository and then by PR number.
#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "store/pr_record.h"
#include "util/text.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

constexpr std::size_t k_title_scalars = 60;

// A PR GitHub has no such thing for is never listed, not even with --all,
// and neither is one GitHub refused before it ever answered for it.
bool kept(const PrRecord& record, const ListArgs& args, const Config& config) {
  return !record.missing && !record.refused_only() && (!args.ready || done(record.summary, config.merge_states)) &&
         (args.all || record.summary.state == "OPEN");
}

// Where a record goes in a listing: by repository ("owner/name" without
// regard to ASCII case, then by its bytes), then by PR number as a number
// (#2, #12, #100). A ref without a number after its last "#" comes after the
// numbered ones of its repository; the whole ref breaks any tie.
struct ListingKey {
  std::string folded_repo;
  std::string_view repo;
  bool unnumbered = false;
  std::uint64_t number = 0;
  std::string_view ref;

  bool operator<(const ListingKey& other) const {
    return std::tie(folded_repo, repo, unnumbered, number, ref) <
           std::tie(other.folded_repo, other.repo, other.unnumbered, other.number, other.ref);
  }
};

ListingKey listing_key(std::string_view ref) {
  const std::size_t hash = ref.rfind('#');
  ListingKey key;
  key.ref = ref;
  key.repo = ref.substr(0, hash);
  key.folded_repo = to_lower_ascii(key.repo);
  const std::string_view digits = hash == std::string_view::npos ? std::string_view() : ref.substr(hash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key.number);
  key.unnumbered = digits.empty() || error != std::errc() || end != digits.data() + digits.size();
  if (key.unnumbered) {
    key.number = 0;
  }
  return key;
}

// The kept records in listing order; the keys are computed once each, and
// what is sorted is their places, which move cheaply.
std::vector<const PrRecord*> listed(const std::vector<PrRecord>& records, const ListArgs& args, const Config& config) {
  std::vector<const PrRecord*> kept_records;
  std::vector<ListingKey> keys;
  kept_records.reserve(records.size());
  keys.reserve(records.size());
  for (const PrRecord& record : records) {
    if (kept(record, args, config)) {
      kept_records.push_back(&record);
      keys.push_back(listing_key(record.ref));
    }
  }
  std::vector<std::uint32_t> order(keys.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) {
    order[i] = i;
  }
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return keys[a] < keys[b]; });
  std::vector<const PrRecord*> out;
  out.reserve(order.size());
  for (const std::uint32_t i : order) {
    out.push_back(kept_records[i]);
  }
  return out;
}

} // namespace

CommandResult cmd_list(const ListArgs& args, const Config& config, Io& io) {
  const std::vector<PrRecord> records =
      load_all_pr_records([&](const std::string& problem) { io.err.print("{}\n", problem); });
  const std::vector<const PrRecord*> shown = listed(records, args, config);
  if (args.json) {
    Json array = Json::array();
    for (const PrRecord* record : shown) {
      array.push_back(pr_json(*record, false));
    }
    io.out.print("{}\n", to_compact(array));
    return 0;
  }
  // One write for the whole listing: a thousand small writes would cost more
  // than reading the records.
  std::string text;
  std::string line;
  for (const PrRecord* record : shown) {
    // Titles and check names come from GitHub: nothing in them may reach
    // the terminal as a control sequence or break the line.
    line.clear();
    append_pr_summary_line(line, record->ref, record->summary, record->failing);
    append_terminal_safe(text, line);
    text += "  ";
    append_terminal_safe(
        text, first_scalars(record->summary.title ? *record->summary.title : std::string_view(), k_title_scalars));
    text += '\n';
  }
  io.out.write(text);
  return 0;
}

} // namespace vantle
