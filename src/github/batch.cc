#include "github/batch.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "util/text.h"

namespace vantle {
namespace {

constexpr std::size_t k_extra_workers = 3;
// The fifth transient failure in a row fails the call.
constexpr int k_transient_tolerance = 4;
// Documents GitHub rejects as a whole are halved until the failing items are
// alone: about 2·log2(batch size) extra requests for each failing item, and
// never more than this many extra requests in one call.
constexpr std::size_t k_split_cap = 32;

using Batch = std::vector<std::size_t>; // input positions

// One call's shared state. The mutex is released only while a request is
// under way.
class BatchRun {
public:
  BatchRun(const BatchPlan& plan, const BatchSender& send) : m_plan(plan), m_send(send) {}

  void enqueue(Batch batch) { m_queue.push_back(std::move(batch)); }

  // The worker loop, never throwing: an exception is kept for the caller and
  // stops every other worker.
  void work() noexcept {
    try {
      loop();
    } catch (...) {
      crash(std::current_exception());
    }
  }

  void crash(std::exception_ptr exception) noexcept {
    {
      std::lock_guard lock(m_mutex);
      if (!m_crash) {
        m_crash = std::move(exception);
      }
    }
    m_wake.notify_all();
  }

  // Called once every worker has ended.
  ApiResult<BatchAnswers> finish() {
    if (m_crash) {
      std::rethrow_exception(m_crash);
    }
    if (m_error) {
      return fail(std::move(*m_error));
    }
    if (!m_succeeded && m_unsplit) {
      // Nothing of this call was answered and a rejected document could not
      // be narrowed down: the fault is not one item's.
      return fail(std::move(*m_unsplit));
    }
    for (auto& [position, words, timed_out] : m_lone) {
      // A time-out is pinned on its item only when GitHub answered others;
      // otherwise the item is skipped, as for any transient failure.
      if (!timed_out || m_succeeded) {
        m_refused.emplace_back(position, GraphqlError{"", std::move(words)});
      }
    }
    const auto by_position = [](const auto& a, const auto& b) { return a.first < b.first; };
    std::sort(m_results.begin(), m_results.end(), by_position);
    std::sort(m_refused.begin(), m_refused.end(), by_position);
    return BatchAnswers{std::move(m_results), std::move(m_refused), std::move(m_not_found), std::move(m_rate)};
  }

private:
  void loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (m_error || m_crash) {
        return;
      }
      if (!m_queue.empty()) {
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        ++m_in_flight;
        lock.unlock();
        ApiResult<GraphqlAnswer> answer = m_send(document(batch));
        lock.lock();
        settle(std::move(batch), answer);
        --m_in_flight;
        m_wake.notify_all();
      } else if (m_in_flight == 0) {
        return;
      } else {
        // Another worker may still put split halves back.
        m_wake.wait(lock);
      }
    }
  }

  std::string document(const Batch& batch) const {
    std::vector<std::string> parts;
    parts.reserve(batch.size());
    for (std::size_t index = 0; index < batch.size(); ++index) {
      parts.push_back(m_plan.part(batch[index], index));
    }
    return alias_document(parts);
  }

  void settle(Batch batch, const ApiResult<GraphqlAnswer>& answer) {
    if (answer) {
      accept(batch, *answer);
    } else {
      reject(std::move(batch), answer.error());
    }
  }

  void accept(const Batch& batch, const GraphqlAnswer& answer) {
    m_transient_in_row = 0;
    m_succeeded = true;
    const Json& data = answer.data;
    if (const Json& rate = json_at(data, {"rateLimit"}); truthy(rate)) {
      m_rate = rate;
    }
    static const std::vector<GraphqlError> k_none;
    for (std::size_t index = 0; index < batch.size(); ++index) {
      const std::string alias = m_plan.alias_prefix + std::to_string(index);
      const auto found = answer.alias_errors.find(alias);
      const std::vector<GraphqlError>& errors = found == answer.alias_errors.end() ? k_none : found->second;
      if (std::optional<GraphqlError> refusal = refusal_of(errors)) {
        m_refused.emplace_back(batch[index], std::move(*refusal));
        continue;
      }
      if (says_transient(errors)) {
        continue; // a part of the answer timed out: read again next time
      }
      const Json& value = m_plan.member.empty() ? json_at(data, {alias}) : json_at(data, {alias, m_plan.member});
      if (value.is_null() && says_not_found(errors)) {
        m_not_found.insert(batch[index]);
      }
      m_results.emplace_back(batch[index], value);
    }
  }

  void reject(Batch batch, const ApiError& error) {
    if (error.document) {
      reject_document(std::move(batch), error);
      return;
    }
    if (error.transient && ++m_transient_in_row <= k_transient_tolerance) {
      // A single item that keeps failing is left out of this call.
      if (batch.size() > 1) {
        const auto middle = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
        m_queue.emplace_back(batch.begin(), middle);
        m_queue.emplace_back(middle, batch.end());
      }
      return;
    }
    m_error = error;
  }

  // GitHub rejected the document as a whole: halve it while the extra
  // requests allow, until the item it fails for is alone. Until GitHub has
  // answered some batch of the call, a time-out also counts in the transient
  // failures in a row, so that a GitHub that answers nothing still fails the
  // call after five.
  void reject_document(Batch batch, const ApiError& error) {
    if (error.transient && !m_succeeded && ++m_transient_in_row > k_transient_tolerance) {
      m_error = error;
      return;
    }
    if (batch.size() == 1) {
      m_lone.push_back({batch.front(), github_words(error), error.transient});
      return;
    }
    if (m_split_requests + 2 > k_split_cap) {
      m_unsplit = error; // these items are left out of this call
      return;
    }
    m_split_requests += 2;
    const auto middle = batch.begin() + static_cast<std::ptrdiff_t>(batch.size() / 2);
    m_queue.emplace_back(batch.begin(), middle);
    m_queue.emplace_back(middle, batch.end());
  }

  // An item whose document GitHub rejected when it was alone.
  struct Lone {
    std::size_t position;
    std::string words;
    bool timed_out;
  };

  const BatchPlan& m_plan;
  const BatchSender& m_send;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Batch> m_queue;
  std::size_t m_in_flight = 0;
  int m_transient_in_row = 0;
  std::vector<std::pair<std::size_t, Json>> m_results;
  std::vector<std::pair<std::size_t, GraphqlError>> m_refused;
  std::set<std::size_t> m_not_found;
  std::optional<ApiError> m_error;
  bool m_succeeded = false;          // some batch of the call was answered
  std::size_t m_split_requests = 0;  // extra requests of halved rejected documents
  std::vector<Lone> m_lone;          // rejected alone, in the order seen
  std::optional<ApiError> m_unsplit; // a rejected document left whole
  std::exception_ptr m_crash;
  Json m_rate = nullptr;
};

constexpr std::string_view k_not_found = "NOT_FOUND";

} // namespace

bool is_transient_alias_error(const GraphqlError& error) {
  if (error.type.empty()) {
    return true;
  }
  const std::string words = to_lower_unicode(error.message);
  for (const std::string_view sign : {"timeout", "timed out", "time out", "time-out"}) {
    if (words.find(sign) != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::optional<GraphqlError> refusal_of(const std::vector<GraphqlError>& errors) {
  for (const GraphqlError& error : errors) {
    if (error.type != k_not_found && !is_transient_alias_error(error)) {
      return error;
    }
  }
  return std::nullopt;
}

bool says_transient(const std::vector<GraphqlError>& errors) {
  return std::any_of(errors.begin(), errors.end(), is_transient_alias_error);
}

bool says_not_found(const std::vector<GraphqlError>& errors) {
  return std::any_of(errors.begin(), errors.end(), [](const GraphqlError& error) { return error.type == k_not_found; });
}

std::string json_literal(std::string_view text) { return to_compact(Json(std::string(text))); }

std::string alias_document(const std::vector<std::string>& parts) {
  std::string document = "query { rateLimit { cost remaining resetAt }";
  for (const std::string& part : parts) {
    document += '\n';
    document += part;
  }
  document += "\n}";
  return document;
}

ApiResult<BatchAnswers> run_batches(std::size_t count, const BatchPlan& plan, const BatchSender& send) {
  BatchRun run(plan, send);
  const std::size_t size = std::max<std::size_t>(plan.batch_size, 1);
  std::size_t batches = 0;
  for (std::size_t start = 0; start < count; start += size, ++batches) {
    Batch batch;
    for (std::size_t position = start; position < std::min(count, start + size); ++position) {
      batch.push_back(position);
    }
    run.enqueue(std::move(batch));
  }
  std::vector<std::thread> threads;
  try {
    const std::size_t extra = std::min(k_extra_workers, batches > 0 ? batches - 1 : 0);
    for (std::size_t i = 0; i < extra; ++i) {
      threads.emplace_back([&run] { run.work(); });
    }
  } catch (...) {
    // A thread that cannot start: the ones already running stop too.
    run.crash(std::current_exception());
  }
  run.work();
  for (std::thread& thread : threads) {
    thread.join();
  }
  return run.finish();
}

} // namespace vantle
