// serve's advice panel: advise's own document for the page's settings, solved in the background one
// base unit at a time (a shard of the grid each, merged by merge's own code), so the page shows the
// rows as they come and a newer question stops the solve where it is.

#include "backtest/serve/serve.h"

#include <new>

#include "backtest/analyses/exact.h"

namespace zarn::backtest::serve {

using nlohmann::json;

// Shared between the advisor and one worker thread; the thread's copy of the pointer keeps it
// alive after another job replaces it.
struct Advisor::Job {
    std::string page;
    std::int64_t seq = 0;
    AdviseTexts texts;
    // Set from the grid's base units before the thread starts; shard k of them is "k/of".
    std::int64_t of = 0;  // base units, one shard each
    std::int64_t memory_gib = 0;
    std::shared_ptr<std::atomic<bool>> page_cancel;
    // replaced is set by a newer start or by stop; ended is set last by the worker, so reap joins
    // only threads that no longer run their work.
    std::atomic<bool> replaced{false}, ended{false};
    // Under the advisor's lock:
    std::vector<json> parts;
    json doc;
    // "solving" until the worker writes "done", "cancelled" or "refused".
    std::string state = "solving", error;

    bool cancelled() const { return replaced.load() || (page_cancel && page_cancel->load()); }
};

namespace {

// What a page is shown of a job; under the advisor's lock.
json snapshot(const Advisor::Job& job) {
    // A cancelled job shows an empty error. While solving, the rows of every shard solved so far
    // are concatenated, and settings stay null until the first shard is in.
    if (job.state == "done") return {{"state", "done"}, {"doc", job.doc}};
    if (job.state != "solving") return {{"state", job.state}, {"error", job.error}};
    json rows = json::array();
    for (const json& part : job.parts)
        for (const json& r : part.at("rows")) rows.push_back(r);
    return {{"state", "solving"},
            {"done", job.parts.size()},
            {"of", job.of},
            {"rows", std::move(rows)},
            {"settings", job.parts.empty() ? json(nullptr) : job.parts.front().at("settings")}};
}

}  // namespace

AdviseTexts advice_texts(const OptionTexts& page) {
    AdviseTexts t;
    t.run = page;
    // The page's intersection flag travels as advise's mode text and is cleared, so advise reads
    // the mode once.
    t.run.mode = page.intersection ? "old" : "new";
    t.run.intersection = false;
    return t;
}

json Advisor::start(const std::string& page, std::int64_t seq, const OptionTexts& texts,
                    std::shared_ptr<std::atomic<bool>> page_cancel, std::int64_t memory_gib) {
    auto job = std::make_shared<Job>();
    job->page = page;
    job->seq = seq;
    job->texts = advice_texts(texts);
    job->memory_gib = memory_gib;
    job->page_cancel = std::move(page_cancel);
    try {
        // advise's own refusals for the table's chips, before any thread starts.
        job->of = static_cast<std::int64_t>(advice_grid(job->texts).settings.at("base_units").size());
    } catch (const BadInput& e) {
        return {{"state", "refused"}, {"error", e.what()}};
    }
    std::lock_guard lock(mutex_);
    // The older job stops at its next poll; reap then joins only threads that already ended, so
    // holding the lock never blocks on a solve.
    if (job_) job_->replaced = true;
    reap();
    job_ = job;
    threads_.emplace_back(std::thread([this, job] {
                              std::vector<MergePart> parts;
                              std::string state = "done", error;
                              json doc;
                              try {
                                  for (std::int64_t k = 1; k <= job->of; ++k) {
                                      AdviseTexts t = job->texts;
                                      t.run.shard = std::to_string(k) + "/" + std::to_string(job->of);
                                      // Each shard polls the job's cancel flags; its part is
                                      // pushed under the lock at once so state() shows its rows
                                      // while the next shard solves.
                                      json part = advise_document(t, [&job] { return job->cancelled(); });
                                      {
                                          std::lock_guard l(mutex_);
                                          job->parts.push_back(part);
                                      }
                                      parts.push_back({"base unit " + std::to_string(k), std::move(part)});
                                  }
                                  // The merged document exists only once every shard is solved; a
                                  // throw on any shard leaves doc null.
                                  doc = merge_advice(parts);
                              } catch (const ExactCancelled&) {
                                  state = "cancelled";
                              } catch (const std::bad_alloc&) {
                                  state = "refused";
                                  error = "advise: a solve needs more memory than serve's bound of " +
                                          std::to_string(job->memory_gib) + " GiB (--memory)";
                              } catch (const std::exception& e) {
                                  state = "refused";
                                  error = e.what();
                              } catch (...) {
                                  state = "refused";
                                  error = "advise: the advice failed";
                              }
                              {
                                  std::lock_guard l(mutex_);
                                  job->state = state;
                                  job->error = error;
                                  job->doc = std::move(doc);
                              }
                              // Set after the final state is written, so a thread reap finds ended
                              // has nothing left to store.
                              job->ended = true;
                          }),
                          job);
    // Still under the lock taken above; most often the worker has not finished a shard yet, giving
    // "solving" with done 0.
    return snapshot(*job);
}

// Called with mutex_ held.
void Advisor::reap() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->second->ended.load()) {
            it->first.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

std::optional<json> Advisor::state(const std::string& page, std::int64_t seq) {
    std::lock_guard lock(mutex_);
    if (!job_ || job_->page != page || job_->seq != seq) return std::nullopt;
    return snapshot(*job_);
}

void Advisor::stop() {
    std::vector<std::pair<std::thread, std::shared_ptr<Job>>> threads;
    {
        std::lock_guard lock(mutex_);
        // Workers take mutex_ to push their parts, so the list is swapped out and the joins happen
        // after the lock is released; joining under it could deadlock.
        for (auto& [thread, job] : threads_) job->replaced = true;
        threads.swap(threads_);
    }
    for (auto& [thread, job] : threads) thread.join();
}

}  // namespace zarn::backtest::serve
