// `vantle list`: every tracked PR from its record file, one line or one JSON
// object each, by repository and then by PR number.
#include "cli/commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <unordered_map>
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
// numbered ones of its repository; the whole ref breaks any tie. The ref
// lies in the listing's buffer of refs: a key is a few words, and a listing
// of thousands of PRs touches few pages for them.
struct ListingKey {
  std::size_t ref_begin = 0; // in the refs buffer
  std::uint32_t ref_size = 0;
  std::uint32_t repo_size = 0; // "owner/name" is the start of the ref
  bool unnumbered = false;
  std::uint64_t number = 0;
  std::size_t text_begin = 0; // the entry's text in the texts buffer
  std::size_t text_end = 0;
};

// The kept records' entries, each made as its record is read (a listing
// holds one record at a time), then put in listing order.
class Listing {
public:
  // Room for `count` entries with refs of a usual length.
  void reserve(std::size_t count) {
    m_keys.reserve(count);
    m_refs.reserve(count * 24);
  }

  void add(std::string_view ref, std::size_t text_begin, std::size_t text_end) {
    const std::size_t hash = ref.rfind('#');
    ListingKey key;
    key.ref_begin = m_refs.size();
    key.ref_size = static_cast<std::uint32_t>(ref.size());
    key.repo_size = static_cast<std::uint32_t>(std::min(hash, ref.size()));
    const std::string_view digits = hash == std::string_view::npos ? std::string_view() : ref.substr(hash + 1);
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), key.number);
    key.unnumbered = digits.empty() || error != std::errc() || end != digits.data() + digits.size();
    if (key.unnumbered) {
      key.number = 0;
    }
    key.text_begin = text_begin;
    key.text_end = text_end;
    m_refs += ref;
    m_keys.push_back(key);
  }

  // Writes the texts in listing order, `separator` between them and `before`
  // and `after` around them all, gathered where they lie: a copy of the
  // whole listing would cost its every page a fault.
  void write(Output& out, const std::string& texts, std::string_view separator, std::string_view before,
             std::string_view after) const {
    std::vector<std::string_view> pieces;
    pieces.reserve(2 * m_order.size() + 2);
    pieces.push_back(before);
    for (std::size_t i = 0; i < m_order.size(); ++i) {
      if (i > 0) {
        pieces.push_back(separator);
      }
      const ListingKey& key = m_keys[m_order[i]];
      pieces.push_back(std::string_view(texts).substr(key.text_begin, key.text_end - key.text_begin));
    }
    pieces.push_back(after);
    out.write_pieces(pieces);
  }

  // Puts the entries in listing order.
  void sort() {
    // A listing holds few repositories: each is ranked once, and the
    // entries are ordered by rank, then number, then ref, which compares
    // whole numbers where comparing the repositories' names again and again
    // would cost the most.
    std::unordered_map<std::string_view, std::uint32_t> repo_index;
    std::vector<std::string_view> repos; // each repository once
    std::vector<std::uint32_t> rank(m_keys.size());
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      const auto [place, added] = repo_index.try_emplace(repo(m_keys[i]), static_cast<std::uint32_t>(repos.size()));
      if (added) {
        repos.push_back(place->first);
      }
      rank[i] = place->second;
    }
    std::vector<std::string> folded;
    folded.reserve(repos.size());
    for (const std::string_view name : repos) {
      folded.push_back(to_lower_ascii(name));
    }
    std::vector<std::uint32_t> by_name(repos.size());
    for (std::uint32_t r = 0; r < by_name.size(); ++r) {
      by_name[r] = r;
    }
    std::sort(by_name.begin(), by_name.end(), [&](std::uint32_t a, std::uint32_t b) {
      return std::tuple(std::string_view(folded[a]), repos[a]) < std::tuple(std::string_view(folded[b]), repos[b]);
    });
    std::vector<std::uint32_t> repo_rank(repos.size());
    for (std::uint32_t r = 0; r < by_name.size(); ++r) {
      repo_rank[by_name[r]] = r;
    }
    // Rank and unnumbered in one word, the number in another: two integer
    // comparisons decide all but equal numbers.
    std::vector<std::uint64_t> first(m_keys.size());
    for (std::size_t i = 0; i < m_keys.size(); ++i) {
      first[i] = std::uint64_t{repo_rank[rank[i]]} << 1 | (m_keys[i].unnumbered ? 1u : 0u);
    }
    m_order.resize(m_keys.size());
    for (std::uint32_t i = 0; i < m_order.size(); ++i) {
      m_order[i] = i;
    }
    // Entries of one ref (two files naming the same PR) keep the order in
    // which they were read.
    std::sort(m_order.begin(), m_order.end(), [&](std::uint32_t a, std::uint32_t b) {
      if (first[a] != first[b]) {
        return first[a] < first[b];
      }
      const ListingKey& x = m_keys[a];
      const ListingKey& y = m_keys[b];
      if (x.number != y.number) {
        return x.number < y.number;
      }
      return std::tuple(ref(x), a) < std::tuple(ref(y), b);
    });
  }

private:
  std::string_view ref(const ListingKey& key) const {
    return std::string_view(m_refs).substr(key.ref_begin, key.ref_size);
  }
  std::string_view repo(const ListingKey& key) const { return ref(key).substr(0, key.repo_size); }

  std::string m_refs;
  std::vector<ListingKey> m_keys;
  std::vector<std::uint32_t> m_order;
};

} // namespace

CommandResult cmd_list(const ListArgs& args, const Config& config, Io& io) {
  // Each kept record's line (or JSON object) goes into one buffer as the
  // record is read; the listing is assembled in order at the end and
  // written at once: a thousand small writes would cost more than reading
  // the records.
  std::string texts;
  // Address space, not memory: only the pages the texts fill are ever
  // touched, and the buffer never grows by copying for a listing of
  // thousands of PRs.
  texts.reserve(std::size_t{4} << 20);
  std::string line;
  Listing listing;
  for_each_pr_record(
      [&](const PrRecord& record) {
        if (!kept(record, args, config)) {
          return;
        }
        const std::size_t begin = texts.size();
        if (args.json) {
          append_pr_json(texts, record, false);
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
      [&](const std::string& problem) { io.err.print("{}\n", problem); },
      [&](std::size_t count) { listing.reserve(count); });
  listing.sort();
  if (args.json) {
    listing.write(io.out, texts, ",", "[", "]\n");
  } else {
    listing.write(io.out, texts, "", "", "");
  }
  note_unhealthy_daemon(io);
  return 0;
}

} // namespace vantle
