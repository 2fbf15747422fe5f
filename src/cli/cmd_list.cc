// `vantle list`: every tracked PR from its record file, one line or one JSON
// object each.
#include "cli/commands.h"

#include <string>

#include "cli/pr_display.h"
#include "store/pr_record.h"
#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_title_scalars = 60;

// A PR GitHub has no such thing for is never listed, not even with --all.
bool kept(const PrRecord& record, const ListArgs& args, const Config& config) {
  return !record.missing && (!args.ready || done(record.summary, config.merge_states)) &&
         (args.all || record.summary.state == "OPEN");
}

} // namespace

CommandResult cmd_list(const ListArgs& args, const Config& config, Io& io) {
  const std::vector<PrRecord> records = load_all_pr_records();
  if (args.json) {
    Json array = Json::array();
    for (const PrRecord& record : records) {
      if (kept(record, args, config)) {
        array.push_back(pr_json(record, false));
      }
    }
    io.out.print("{}\n", to_compact(array));
    return 0;
  }
  // One write for the whole listing: a thousand small writes would cost more
  // than reading the records.
  std::string text;
  for (const PrRecord& record : records) {
    if (kept(record, args, config)) {
      text += pr_summary_line(record.ref, record.summary, record.failing);
      text += "  ";
      text += first_scalars(record.summary.title ? *record.summary.title : std::string_view(), k_title_scalars);
      text += '\n';
    }
  }
  io.out.write(text);
  return 0;
}

} // namespace vantle
