#include "store/housekeeping.h"

#include <system_error>

#include <sys/stat.h>

#include "store/json_file.h"
#include "store/paths.h"
#include "store/pr_record.h"
#include "util/files.h"

namespace vantle {
namespace {

constexpr double k_temporary_life = 3600;
constexpr double k_commit_record_life = 172800;
constexpr double k_closed_record_life = 86400;
// A PR GitHub refused before it ever answered for it keeps its record a day
// after the refusal.
constexpr double k_refused_record_life = 86400;

void remove_old_commit_records(double cycle) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(commits_dir(), ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::optional<double> modified = file_mtime(it->path());
    if (modified && cycle - *modified > k_commit_record_life) {
      std::filesystem::remove(it->path(), ec);
    }
  }
}

void remove_old_pr_records(double cycle, const PrOfRef& pr_of) {
  std::error_code ec;
  for (const PrRecord& record : load_all_pr_records()) {
    const bool closed_long_ago =
        record.closed_seen_at && cycle - static_cast<double>(*record.closed_seen_at) > k_closed_record_life;
    const bool refusal_long_ago =
        record.refused_only() && cycle - static_cast<double>(record.refused->at) > k_refused_record_life;
    if (closed_long_ago || refusal_long_ago) {
      if (std::optional<PrRef> ref = pr_of(record.ref)) {
        std::filesystem::remove(pr_record_path(*ref), ec);
      }
    }
  }
}

} // namespace

void remove_stale_temporaries(const std::filesystem::path& dir, double cycle) {
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    // lstat, not the entry's status: a link's own time says when the killed
    // write made it.
    struct stat st {};
    if (!is_temporary_name(it->path().filename().native()) || ::lstat(it->path().c_str(), &st) != 0 ||
        S_ISDIR(st.st_mode)) {
      continue;
    }
    if (cycle - stat_mtime(st) > k_temporary_life) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

void housekeeping(double cycle, const PrOfRef& pr_of) {
  remove_old_commit_records(cycle);
  remove_old_pr_records(cycle, pr_of);
  const std::filesystem::path home = state_home();
  for (const std::filesystem::path& dir : {home, home / "prs", home / "commits", home / "waiters"}) {
    remove_stale_temporaries(dir, cycle);
  }
}

} // namespace vantle
