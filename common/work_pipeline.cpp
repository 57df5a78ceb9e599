/*
 * Runs per-object jobs on worker threads ahead of a single writer thread. FillAhead calls prepare_
 * on the writer's thread in order_'s sequence, records each job in slots_ by object number and
 * queues the ones that need running. Workers pop queue_, run the job outside the lock, then mark
 * its slot done and signal jobDone_. Take drops slots the writer skipped, refills, waits for the
 * slot of num and hands the job back, releasing its bytes from inFlight_. mutex_ guards the
 * cursor, the byte count, the queue, the slots and the stop flag. prepare_ and Run are called
 * without holding it.
 */
#include "work_pipeline.h"

#include <algorithm>
#include <utility>

int WorkPipeline::WorkersFor(int32_t threads) {
    if (threads > 0) {
        return threads;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may report 0 when it cannot tell. One worker is used then.
    return cores == 0 ? 1 : static_cast<int>(cores);
}

WorkPipeline::WorkPipeline(int threads, int64_t budget, std::vector<std::pair<int32_t, int32_t>> order,
                           Prepare prepare, size_t ahead)
    : budget_(budget), order_(std::move(order)), prepare_(std::move(prepare)) {
    const int count = std::max(threads, 1);
    // By default enough prepared work to keep every worker busy while the
    // writer writes the object before.
    maxJobs_ = ahead > 0 ? ahead : 2 * static_cast<size_t>(count) + 1;
    workers_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        workers_.emplace_back([this] { Worker(); });
    }
}

WorkPipeline::~WorkPipeline() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Clearing the queue and setting stopping_ makes each worker return at its next wake
        // without starting queued jobs. Jobs already running finish before join returns.
        queue_.clear();
    }
    workReady_.notify_all();
    for (std::thread &t : workers_) {
        t.join();
    }
}

void WorkPipeline::Worker() {
    for (;;) {
        Slot *slot = nullptr;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            workReady_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
            if (stopping_) {
                return;
            }
            slot = queue_.front();
            queue_.pop_front();
        }
        slot->job->Run();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // done is set under the lock so that the predicate in Take, which runs under the same
            // lock, sees it.
            slot->done = true;
        }
        jobDone_.notify_all();
    }
}

void WorkPipeline::FillAhead() {
    for (;;) {
        std::pair<int32_t, int32_t> next;
        int64_t room = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (cursor_ >= order_.size() || slots_.size() >= maxJobs_) {
                return;
            }
            next = order_[cursor_];
            // The room is read under the lock but used after it. Only the writer's thread changes
            // inFlight_, so the value stays correct while prepare_ runs.
            room = budget_ - inFlight_;
        }
        bool later = false;
        std::unique_ptr<PipelineJob> job = prepare_(next.first, next.second, room, &later);
        // The cursor is not advanced, so the same object is offered again on the next FillAhead,
        // after Take has released bytes.
        if (later) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        ++cursor_;
        // A null job still advances the cursor but leaves no slot. Take then returns null for it,
        // and the writer processes it itself.
        if (!job) {
            continue;
        }
        auto slot = std::make_unique<Slot>();
        inFlight_ += job->bytes;
        const bool run = job->needsRun;
        slot->job = std::move(job);
        // A job that needs no run is done at once and is never queued.
        slot->done = !run;
        if (run) {
            queue_.push_back(slot.get());
        }
        slots_[next.first] = std::move(slot);
        lock.unlock();
        if (run) {
            workReady_.notify_one();
        }
    }
}

std::unique_ptr<PipelineJob> WorkPipeline::Take(int32_t num) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Objects before num that the writer did not ask for: their work is
        // dropped once done (a queued one is taken off the queue).
        for (auto it = slots_.begin(); it != slots_.end() && it->first < num;) {
            Slot *slot = it->second.get();
            const auto queued = std::find(queue_.begin(), queue_.end(), slot);
            if (queued != queue_.end()) {
                queue_.erase(queued);
            } else if (!slot->done) {
                ++it;
                continue; // running: dropped by a later Take or at the end
            }
            inFlight_ -= slot->job->bytes;
            it = slots_.erase(it);
        }
        // The cursor also skips past objects below num that were never prepared, so they are not
        // prepared now.
        while (cursor_ < order_.size() && order_[cursor_].first < num) {
            ++cursor_;
        }
    }
    // Refilling before the wait gives the workers more jobs while the writer waits for num.
    FillAhead();
    std::unique_ptr<PipelineJob> job;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto it = slots_.find(num);
        if (it == slots_.end()) {
            return nullptr;
        }
        Slot *slot = it->second.get();
        jobDone_.wait(lock, [slot] { return slot->done; });
        job = std::move(slot->job);
        inFlight_ -= job->bytes;
        slots_.erase(it);
    }
    // The room it held goes to the next images while the writer writes it.
    FillAhead();
    return job;
}
