// WorkPipeline: work on objects done by worker threads ahead of the writer,
// which stays one thread and writes objects in order (images decoded,
// resampled and encoded; streams compressed).
//
// The writer asks for object num with Take. Before it waits for num, the
// pipeline prepares the objects that follow in the writer's order on the
// writer's thread (everything that reads the input happens there: the
// reading core is not thread-safe) and queues them for the workers, as long
// as the bytes they hold stay within the budget. A job's Run does only work
// that needs no input and no output: decoding from bytes read beforehand,
// resampling, compressing into memory.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// One object's work. Prepared on the writer's thread, run on a worker,
// taken back on the writer's thread.
class PipelineJob {
public:
    virtual ~PipelineJob() = default;
    // The work for a worker; never touches the input, the output or the
    // run's callbacks and report directly.
    virtual void Run() = 0;
    // Bytes the job holds at most while in flight, counted in the budget.
    int64_t bytes = 0;
    // False when preparing already settled the result (nothing to run).
    bool needsRun = true;
};

class WorkPipeline {
public:
    // Makes the job for object num/gen, or null when it is to be processed
    // on the writer's thread when its turn comes. room is what the budget
    // has left: a job that would hold more sets *later and returns null,
    // and is asked for again once jobs were taken (a job that would hold
    // more than the whole budget is not made). Called on the writer's
    // thread.
    using Prepare = std::function<std::unique_ptr<PipelineJob>(int32_t num, int32_t gen, int64_t room, bool *later)>;

    // threads workers (at least 1); order lists the objects (number,
    // generation, ascending numbers) in the order the writer reaches them;
    // budget is the most bytes jobs hold at once; ahead is the most jobs
    // prepared and not yet taken (0: twice the workers and one more).
    WorkPipeline(int threads, int64_t budget, std::vector<std::pair<int32_t, int32_t>> order, Prepare prepare,
                 size_t ahead = 0);
    ~WorkPipeline(); // drops what was not taken and joins the workers
    WorkPipeline(const WorkPipeline &) = delete;
    WorkPipeline &operator=(const WorkPipeline &) = delete;

    // The finished job of object num, or null when num was not prepared
    // (it is then processed on the caller's thread). First prepares and
    // queues the objects after num within the budget.
    std::unique_ptr<PipelineJob> Take(int32_t num);

    // The number of workers for a Threads setting: 0 is one per core.
    static int WorkersFor(int32_t threads);

private:
    struct Slot {
        std::unique_ptr<PipelineJob> job;
        bool done = false;
    };
    void Worker();
    // Prepares objects from the cursor while the budget allows.
    void FillAhead();

    const int64_t budget_;
    const std::vector<std::pair<int32_t, int32_t>> order_;
    const Prepare prepare_;
    size_t cursor_ = 0;   // next entry of order_ to prepare
    int64_t inFlight_ = 0; // bytes held by prepared jobs not yet taken
    size_t maxJobs_ = 0;   // jobs prepared ahead at most

    std::mutex mutex_;
    std::condition_variable workReady_;
    std::condition_variable jobDone_;
    std::deque<Slot *> queue_;                        // prepared, not yet started
    std::map<int32_t, std::unique_ptr<Slot>> slots_; // prepared, not yet taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};
