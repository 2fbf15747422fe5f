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
#include "store/summary_rules.h"
#include "util/text.h"
#include "wait/fresh_record.h"
#include "wait/pr_display.h"

namespace vantle {
namespace {

constexpr std::size_t k_title_scalars = 60;

// A PR GitHub has no such thing for is never listed, not even with --all,
// and neither is one GitHub refused before it ever answered for it.
bool kept(const PrRecord& record, const ListArgs& args, const Config& config) {
  return !record.missing && !record.refused_only() &&
         (!args.ready || ready_by_required(record.summary, config.merge_states)) &&
         (args.all || record.summary.state == "OPEN");
}

// Where a record goes in a listing: by repository ("owner/name" without
// regard to ASCII case, then by its bytes), then by PR number as a number
// (#2, #12, #100). A ref without a number after its last "#" comes after the
// numbered ones of its repository; the whole ref breaks any tie.
struct ListingKey {
  std::string folded_repo;
  std::string ref;
  std::size_t repo_size = 0; // "owner/name" is the start of `ref`
  bool unnumbered = false;
  std::uint64_t number = 0;

  std::string_view repo() const { return std::string_view(ref).substr(0, repo_size); }

  bool operator<(const ListingKey& other) const {
    return std::tuple(std::string_view(folded_repo), repo(), unnumbered, number, std::string_view(ref)) <
           std::tuple(std::string_view(other.folded_repo), other.repo(), other.unnumbered, other.number,
                      std::string_view(other.ref));
  }
};

ListingKey listing_key(std::string_view ref) {
  const std::size_t hash = ref.rfind('#');
  ListingKey key;
  key.ref = ref;
  key.repo_size = std::min(hash, ref.size());
  key.folded_repo = to_lower_ascii(key.repo());
  const std::string_view digits = hash == std::string_view::npos ? std::string_view() : ref.substr(hash + 1);
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key.number);
  key.unnumbered = digits.empty() || error != std::errc() || end != digits.data() + digits.size();
  if (key.unnumbered) {
    key.number = 0;
  }
  return key;
}

// The kept records' entries, each made as its record is read (a listing
// holds one record at a time), then put in listing order: the key and the
// place of its text in one buffer.
class Listing {
public:
  void add(std::string_view ref, std::size_t begin, std::size_t end) {
    m_keys.push_back(listing_key(ref));
    m_spans.emplace_back(begin, end);
  }

  // The texts in listing order, `separator` between them.
  std::string joined(const std::string& texts, std::string_view separator) const {
    std::vector<std::uint32_t> order(m_keys.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
      order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](std::uint32_t a, std::uint32_t b) { return m_keys[a] < m_keys[b]; });
    std::string out;
    out.reserve(texts.size() + separator.size() * order.size() + 2);
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i > 0) {
        out += separator;
      }
      const auto [begin, end] = m_spans[order[i]];
      out.append(texts, begin, end - begin);
    }
    return out;
  }

private:
  std::vector<ListingKey> m_keys;
  std::vector<std::pair<std::size_t, std::size_t>> m_spans;
};

} // namespace

CommandResult cmd_list(const ListArgs& args, const Config& config, Io& io) {
  // Each kept record's line (or JSON object) goes into one buffer as the
  // record is read; the listing is assembled in order at the end and
  // written at once: a thousand small writes would cost more than reading
  // the records.
  std::string texts;
  std::string line;
  Listing listing;
  for_each_pr_record(
      [&](const PrRecord& record) {
        if (!kept(record, args, config)) {
          return;
        }
        const std::size_t begin = texts.size();
        if (args.json) {
          texts += to_compact(pr_json(record, false));
        } else {
          // Titles and check names come from GitHub: nothing in them may
          // reach the terminal as a control sequence or break the line.
          line.clear();
          append_pr_summary_line(line, record.ref, record.summary, record.failing);
          append_terminal_safe(texts, line);
          texts += "  ";
          append_terminal_safe(
              texts, first_scalars(record.summary.title ? *record.summary.title : std::string_view(), k_title_scalars));
          texts += '\n';
        }
        listing.add(record.ref, begin, texts.size());
      },
      [&](const std::string& problem) { io.err.print("{}\n", problem); });
  if (args.json) {
    io.out.write("[" + listing.joined(texts, ",") + "]\n");
    note_unhealthy_daemon(io);
    return 0;
  }
  io.out.write(listing.joined(texts, ""));
  note_unhealthy_daemon(io);
  return 0;
}

} // namespace vantle
