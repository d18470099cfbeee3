// thread_rows.cpp -- k threads against one (MeasureThreads): WriteLog with
// all threads on one channel or each on its own, and floor A on k files as
// the system's own bound.
#include "rows.h"
#include "utils.h"

#include "zarnqlog_api.h"

#include <memory>
#include <pthread.h>
#include <sched.h>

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

namespace {

bool PinTo(int nCpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(nCpu, &set);
    return pthread_setaffinity_np(pthread_self(), sizeof(set), &set) == 0;
}

} // namespace

// What handing a cache line to another processor and back costs here, the
// step every record written by another thread's write takes at least
// twice: the first processor this process may use and each other one in
// turn bounce one counter, n round trips per pair. Prints the median over
// the pairs as ns, and their fastest and slowest (on a virtual machine,
// processors that share a cache answer several times faster than the
// others); nothing where fewer than two processors may be used.
int RowPingPong(long n)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return 0;
    std::vector<int> ayCpu;
    for (int c = 0; c < CPU_SETSIZE && ayCpu.size() < 64; ++c)
        if (CPU_ISSET(c, &allowed))
            ayCpu.push_back(c);
    std::vector<double> ay;
    for (size_t k = 1; k < ayCpu.size(); ++k) {
        alignas(64) std::atomic<long> nTurn{0};
        std::atomic<bool> bPinned{true};
        std::thread th([&] {
            if (!PinTo(ayCpu[k]))
                bPinned = false;
            for (long i = 0; i < n && bPinned; ++i) {
                while (nTurn.load(std::memory_order_acquire) != 2 * i + 1)
                    if (!bPinned.load(std::memory_order_relaxed))
                        return;
                nTurn.store(2 * i + 2, std::memory_order_release);
            }
        });
        const bool bMine = PinTo(ayCpu[0]);
        const double t0 = NowNs();
        for (long i = 0; i < n && bMine && bPinned; ++i) {
            nTurn.store(2 * i + 1, std::memory_order_release);
            while (nTurn.load(std::memory_order_acquire) != 2 * i + 2 && bPinned) {
            }
        }
        const double ns = (NowNs() - t0) / double(n);
        bPinned = bPinned && bMine; // a thread still waiting gives up
        th.join();
        if (bPinned)
            ay.push_back(ns);
    }
    sched_setaffinity(0, sizeof(allowed), &allowed);
    if (ay.empty())
        return 0;
    Out("ns", Median(ay));
    Out("min_ns", *std::min_element(ay.begin(), ay.end()));
    Out("max_ns", *std::max_element(ay.begin(), ay.end()));
    Out("pairs", double(ay.size()));
    return 0;
}

} // namespace zqlbench
