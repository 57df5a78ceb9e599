// The worker pool on fake jobs: results come back for the object asked
// for, the budget bounds the bytes in flight, and objects that were not
// prepared are left to the caller.
#include "work_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Counts the bytes of jobs that are running at once.
struct Meter {
    std::atomic<int64_t> now{0};
    std::atomic<int64_t> most{0};
};

// Stands in for a real job: Run records how many job bytes are running at once in the shared
// Meter, then sets a result the test can tie back to the object number.
class FakeJob : public PipelineJob {
public:
    FakeJob(int32_t num, Meter *meter) : num_(num), meter_(meter) {}
    void Run() override {
        // The += returns the new total, so running includes this job's own bytes. The loop raises
        // most to running; compare_exchange_weak reloads most when another thread changed it, and
        // the loop stops once most is at least running.
        const int64_t running = meter_->now += bytes;
        int64_t most = meter_->most;
        while (running > most && !meter_->most.compare_exchange_weak(most, running)) {
        }
        // Later objects finish first now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(num_ % 3));
        // result is num * 10, so Take(n) can be checked for returning the job made for n. A job
        // that is never run keeps 0.
        result = num_ * 10;
        meter_->now -= bytes;
    }
    int32_t result = 0;

private:
    int32_t num_;
    Meter *meter_;
};

// Builds the order the pipeline works through, pairing each object number with 0 as the second
// member.
std::vector<std::pair<int32_t, int32_t>> Order(const std::vector<int32_t> &nums) {
    std::vector<std::pair<int32_t, int32_t>> order;
    for (int32_t n : nums)
        order.emplace_back(n, 0);
    return order;
}

// Each case gets its own Meter, set and pipeline, so a failure is reported under the name given to
// SCOPED_TRACE.
TEST(WorkPipeline, ResultsComeBackForTheObjectAskedForWithinTheBudget) {
    struct Case {
        const char *name;
        int threads;
        int64_t budget;
    };
    const Case cases[] = {
        {"one worker", 1, 1000},
        {"four workers, room for all", 4, 100000},
        {"four workers, room for two jobs", 4, 250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Meter meter;
        std::vector<int32_t> nums;
        for (int32_t n = 1; n <= 40; ++n)
            nums.push_back(n);
        std::set<int32_t> prepared;
        int64_t heldAtPrepare = 0; // most bytes the budget had given out when a job was made
        WorkPipeline pipeline(c.threads, c.budget, Order(nums),
                               [&](int32_t num, int32_t, int64_t room, bool *later) -> std::unique_ptr<PipelineJob> {
                                   // Sizes run from 100 to 104 (num 7 gives 102). With a budget of
                                   // 250 only two jobs fit at once: two take at least 200, and a
                                   // third would bring that to at least 300.
                                   const int64_t bytes = 100 + num % 5;
                                   // A job that does not fit the room left is put off through
                                   // *later rather than refused. Every object must still end up
                                   // prepared, so the pipeline has to ask for it again once bytes
                                   // are given back.
                                   if (bytes > room) {
                                       *later = true;
                                       return nullptr;
                                   }
                                   // budget - room is what the budget has already given out, and
                                   // adding this job's bytes gives the total once it is granted.
                                   // Example: budget 250, room 148, so 102 is held; num 6 adds
                                   // 101, giving 203.
                                   heldAtPrepare = std::max(heldAtPrepare, c.budget - room + bytes);
                                   // insert reports false for a number already in the set, so a
                                   // second preparation of one object fails here.
                                   EXPECT_TRUE(prepared.insert(num).second) << "prepared twice: " << num;
                                   auto job = std::make_unique<FakeJob>(num, &meter);
                                   job->bytes = bytes;
                                   return job;
                               });
        // Objects are taken in order, while later ones may finish first (see Run's sleep). A
        // failed ASSERT ends the whole test, not only this case.
        for (int32_t n : nums) {
            std::unique_ptr<PipelineJob> job = pipeline.Take(n);
            ASSERT_NE(job, nullptr) << n;
            EXPECT_EQ(static_cast<FakeJob &>(*job).result, n * 10);
        }
        EXPECT_EQ(prepared.size(), nums.size());
        EXPECT_LE(heldAtPrepare, c.budget);
        // heldAtPrepare checks what was granted, and meter.most checks the bytes that were really
        // running at the same moment.
        EXPECT_LE(meter.most.load(), c.budget);
    }
}

TEST(WorkPipeline, ObjectsNotPreparedAreLeftToTheCaller) {
    Meter meter;
    std::vector<int32_t> made;
    // 3 is too large for the whole budget, 5 settles without a run, 7 is
    // never asked for by the writer.
    WorkPipeline pipeline(2, 1000, Order({2, 3, 5, 7, 9}),
                           [&](int32_t num, int32_t, int64_t, bool *) -> std::unique_ptr<PipelineJob> {
                               made.push_back(num);
                               // Returns null without setting *later, so object 3 is never
                               // prepared and Take(3) hands back null.
                               if (num == 3)
                                   return nullptr;
                               auto job = std::make_unique<FakeJob>(num, &meter);
                               job->bytes = 10;
                               // With needsRun false, object 5 is handed back without Run being
                               // called, so its result stays 0.
                               job->needsRun = num != 5;
                               return job;
                           });
    EXPECT_EQ(pipeline.Take(1), nullptr) << "not an image of the order";
    std::unique_ptr<PipelineJob> two = pipeline.Take(2);
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(static_cast<FakeJob &>(*two).result, 20);
    EXPECT_EQ(pipeline.Take(3), nullptr);
    std::unique_ptr<PipelineJob> five = pipeline.Take(5);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(static_cast<FakeJob &>(*five).result, 0) << "a settled job does not run";
    std::unique_ptr<PipelineJob> nine = pipeline.Take(9);
    ASSERT_NE(nine, nullptr);
    EXPECT_EQ(static_cast<FakeJob &>(*nine).result, 90);
    // Object 7 is prepared even though it is never taken.
    EXPECT_EQ(made, (std::vector<int32_t>{2, 3, 5, 7, 9})) << "each object is prepared once, in order";
}

TEST(WorkPipeline, WorkNotTakenIsDroppedAtTheEnd) {
    Meter meter;
    {
        // The budget of 1 << 20 bytes is far above six one-byte jobs, so the budget holds nothing
        // back.
        WorkPipeline pipeline(2, 1 << 20, Order({1, 2, 3, 4, 5, 6}),
                               [&](int32_t num, int32_t, int64_t, bool *) -> std::unique_ptr<PipelineJob> {
                                   auto job = std::make_unique<FakeJob>(num, &meter);
                                   job->bytes = 1;
                                   return job;
                               });
        // The pipeline is destroyed with five jobs untaken. meter.now can only be 0 afterwards if
        // every Run that started has finished by the time the destructor returns.
        ASSERT_NE(pipeline.Take(1), nullptr);
        // The writer stops here (a failed write): the rest is dropped.
    }
    EXPECT_EQ(meter.now.load(), 0);
}

} // namespace
