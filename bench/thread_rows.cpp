// thread_rows.cpp -- k threads against one (MeasureThreads): WriteLog with
// all threads on one channel or each on its own, and floor A on k files as
// the system's own bound.
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <memory>

namespace zqlbench {

// nThreads threads at once, thread t on channel t % nChannels, total ns
// per record; in turn with batches of one thread alone on the first
// channel (pair_ns). With one channel per thread, the lone thread keeps
// the other files open but idle: four files in use cost the kernel more
// per write than one, so the pairing isolates what the lock adds.
int RowThreads(long n, int nThreads, int nChannels)
{
    std::vector<std::string> ayName;
    for (int c = 0; c < nChannels; ++c) {
        ayName.push_back("Thread" + std::to_string(c));
        InitialEx(ayName.back().c_str(), 0);
    }
    std::atomic<int> nFail{0};
    const ThreadTimes times = MeasureThreads(n, nThreads, [&](int t, long) {
        if (WriteLog(ayName[size_t(t % nChannels)].c_str(), kType, kText) != 1)
            ++nFail;
    });
    Out("ns", times.nsAll);
    Out("pair_ns", times.nsOne);
    Out("fail", nFail.load());
    return nFail.load() ? 1 : 0;
}

// What four threads cost the system itself: floor A on four files, the
// writes serialised by a spin lock, in turn with one thread on one of them.
int RowFloorThreads(long n, int nThreads)
{
    std::vector<std::unique_ptr<FloorA>> ayFloor;
    for (int t = 0; t < nThreads; ++t) {
        ayFloor.emplace_back(new FloorA(g_strExeDir + "/floor_a" + std::to_string(t) + ".log"));
        if (ayFloor.back()->fd < 0)
            return 1;
    }
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    const ThreadTimes times = MeasureThreads(n, nThreads, [&](int t, long i) {
        while (lock.test_and_set(std::memory_order_acquire)) {
        }
        (*ayFloor[size_t(t)])(i);
        lock.clear(std::memory_order_release);
    });
    Out("ns", times.nsAll);
    Out("pair_ns", times.nsOne);
    return 0;
}

} // namespace zqlbench
