// One pool of threads for the process: started as steps need them, up to
// the cap less the calling thread, and kept. A step (ParallelParts) hands the
// pool a team of parts: the calling thread runs parts itself and every idle
// thread of the pool joins in, so that the step ends as soon as its parts
// are done, whoever ran them. Threads of the pool run their parts as
// nested steps inline. The threads are detached and wait on a condition
// when idle: they keep no process from exiting; a forked child starts with
// an empty pool of its own (the parent's threads do not exist there).
#include "cff/runtime/Threads.h"

#include "cff/runtime/Interrupt.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <exception>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace cff {

namespace {

// At most this many threads, whatever a cap asks for.
constexpr unsigned kMostThreads = 1024;

unsigned AffinityCount()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

// The whole number from 1 up that `text` holds alone, or 0.
unsigned PositiveCount(const char* text)
{
    if (text == nullptr || *text == '\0') return 0;
    char* end = nullptr;
    errno = 0;
    const long long n = std::strtoll(text, &end, 10);
    while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\n')) ++end;
    if (errno != 0 || end == nullptr || *end != '\0' || n < 1) return 0;
    return static_cast<unsigned>(std::min<long long>(n, kMostThreads));
}

bool ReadText(const std::string& path, std::string& text)
{
    std::ifstream in(path);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

bool ReadNumber(const std::string& path, long long& value)
{
    std::string text;
    if (!ReadText(path, text)) return false;
    std::istringstream in(text);
    return static_cast<bool>(in >> value);
}

// The cgroup's quota, read once per process (the child of a fork reads its
// own): 0 for none.
std::atomic<int> cgroupLimit{-1};

unsigned CgroupLimit()
{
    int limit = cgroupLimit.load();
    if (limit < 0) {
        std::string self;
        limit = ReadText("/proc/self/cgroup", self)
                    ? static_cast<int>(detail::CgroupCpuLimit("/sys/fs/cgroup", self))
                    : 0;
        cgroupLimit = limit;
    }
    return static_cast<unsigned>(limit);
}

std::atomic<unsigned> capSet{0};  // by SetThreadCap; 0: none

// The cap and where it comes from.
unsigned Cap(const char** source)
{
    const char* from = "set_num_threads";
    unsigned cap = capSet.load();
    if (cap == 0) {
        from = "CASGRID_NUM_THREADS";
        cap = PositiveCount(std::getenv("CASGRID_NUM_THREADS"));
    }
    if (cap == 0) {
        from = "affinity";
        cap = AffinityCount();
        const unsigned quota = CgroupLimit();
        if (quota > 0 && quota < cap) {
            from = "cgroup";
            cap = quota;
        }
    }
    if (source != nullptr) *source = from;
    return std::min(cap, kMostThreads);
}

// True on the pool's threads, and on a calling thread while it runs the parts
// of a step: a step started there runs inline.
thread_local bool insideStep = false;
// True on a thread inside a read (ReadingThread).
thread_local bool reading = false;

// One call of ParallelParts: its parts, taken in increasing order by every
// thread that joins it.
struct Team {
    const std::function<void(size_t)>* part = nullptr;
    size_t parts = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> failedAt{0};
    std::exception_ptr first;
    std::mutex firstMutex;
    unsigned cap = 1;   // the cap when the step began
    // For a helper: true when more threads are busy than the cap allows (a
    // thread began to read since it joined); it leaves between parts.
    std::function<bool()> crowded;
    size_t wanted = 0;  // helpers that may still join (under the pool's lock)
    size_t inside = 0;  // helpers running its parts (under the pool's lock)
    std::condition_variable helpersLeft;

    // Runs parts until none is left or one below the next has failed. When
    // some fail, the one whose exception is kept is the lowest: every part
    // below it runs to its end, those above it are skipped, so the caller
    // sees what one thread running the parts in order would have thrown. The
    // calling thread asks whether to stop before each part it takes (the
    // pool's threads have no one to ask), so that a long step ends on Ctrl-C
    // whichever thread runs the records it would have asked at.
    void Run(bool helper = false) noexcept
    {
        for (;;) {
            if (helper && crowded()) return;
            const size_t p = next.fetch_add(1);
            if (p >= parts || p > failedAt.load()) return;
            try {
                PollInterrupt();
                (*part)(p);
            } catch (...) {
                std::lock_guard<std::mutex> lock(firstMutex);
                if (p < failedAt.load()) {
                    first = std::current_exception();
                    failedAt = p;
                }
                return;
            }
        }
    }
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Team*> teams;                   // teams that want helpers
    std::deque<std::function<void()>> tasks;  // work handed aside
    unsigned alive = 0;                        // threads started and not left
    unsigned idle = 0;
    // Changed under the lock; read without it by helpers between parts.
    std::atomic<unsigned> callers{0};          // threads outside a read in a step they handed to the pool
    std::atomic<unsigned> readers{0};          // threads inside a read (ReadingThread)
    std::atomic<unsigned> helping{0};          // threads of the pool running a step's parts
    uint64_t started = 0;
};

// Never destroyed: its threads may outlive every static of the process.
// A forked child leaves the parent's pool behind (its lock may be held by a
// thread that does not exist there) and makes one of its own.
std::atomic<Pool*> pool{nullptr};
std::once_flag forkHandlers;

void LockBeforeFork()
{
    if (Pool* p = pool.load()) p->mutex.lock();
}

void UnlockInParent()
{
    if (Pool* p = pool.load()) p->mutex.unlock();
}

void ForgetInChild()
{
    pool = nullptr;
    cgroupLimit = -1;
    insideStep = false;
    reading = false;  // the read that forked (if any) is the parent's
}

Pool& ThePool()
{
    Pool* p = pool.load();
    if (p != nullptr) return *p;
    std::call_once(forkHandlers, [] { pthread_atfork(LockBeforeFork, UnlockInParent, ForgetInChild); });
    auto* made = new Pool;
    Pool* expected = nullptr;
    if (!pool.compare_exchange_strong(expected, made)) {
        delete made;
        return *expected;
    }
    return *made;
}

// The helpers the cap allows beside the calling thread.
unsigned Helpers() { return WorkerCount() - 1; }

void Work(Pool& p)
{
    insideStep = true;
    pthread_setname_np(pthread_self(), "casgrid-pool");  // as top and /proc show it
    std::unique_lock<std::mutex> lock(p.mutex);
    for (;;) {
        // A step's parts are joined only while the threads reading, the
        // callers and the helpers of every step are fewer than the cap: two
        // Python threads reading at once share the cap rather than each
        // taking it.
        if (!p.teams.empty() && p.readers + p.callers + p.helping < WorkerCount()) {
            Team* team = p.teams.front();
            ++team->inside;
            ++p.helping;
            if (--team->wanted == 0) p.teams.pop_front();
            lock.unlock();
            team->Run(true);
            lock.lock();
            --p.helping;
            if (--team->inside == 0) team->helpersLeft.notify_all();
            continue;
        }
        if (!p.tasks.empty()) {
            std::function<void()> task = std::move(p.tasks.front());
            p.tasks.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // a task hands its failures to whoever waits for it
            }
            task = nullptr;
            lock.lock();
            continue;
        }
        if (p.alive > Helpers()) break;  // the cap went down
        ++p.idle;
        p.wake.wait(lock);
        --p.idle;
    }
    --p.alive;
}

// Starts threads until `wanted` are idle or the pool holds the cap's
// helpers; under the pool's lock.
void Grow(Pool& p, unsigned wanted)
{
    const unsigned most = Helpers();
    unsigned starting = 0;
    while (p.idle + starting < wanted && p.alive < most) {
        try {
            std::thread([&p] { Work(p); }).detach();
        } catch (const std::system_error&) {
            return;  // the threads that run do the rest
        }
        ++p.alive;
        ++p.started;
        ++starting;
    }
}

}  // namespace

namespace detail {

unsigned QuotaCpus(long long quota, long long period)
{
    if (quota < 1 || period < 1) return 0;
    const long long cpus = (quota + period - 1) / period;
    return static_cast<unsigned>(std::min<long long>(std::max<long long>(cpus, 1), kMostThreads));
}

unsigned CgroupCpuLimit(const std::string& root, const std::string& selfCgroup)
{
    unsigned lowest = 0;
    auto take = [&](unsigned cpus) {
        if (cpus > 0 && (lowest == 0 || cpus < lowest)) lowest = cpus;
    };
    // Each line: hierarchy-id:controllers:path ("0::/path" for v2).
    std::istringstream lines(selfCgroup);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        if (path.empty() || path[0] != '/') continue;
        std::vector<std::string> dirs;
        bool v2 = controllers.empty();
        if (v2) {
            dirs.push_back(root);
        } else {
            std::istringstream names(controllers);
            std::string name;
            bool cpu = false;
            while (std::getline(names, name, ','))
                if (name == "cpu") cpu = true;
            if (!cpu) continue;
            dirs = {root + "/" + controllers, root + "/cpu", root + "/cpu,cpuacct"};
        }
        for (const std::string& dir : dirs) {
            // The cgroup and each of its ancestors, up to the root.
            for (std::string at = path;;) {
                const std::string base = dir + (at == "/" ? "" : at);
                if (v2) {
                    std::string text;
                    if (ReadText(base + "/cpu.max", text)) {
                        std::istringstream in(text);
                        std::string quota;
                        long long period = 0;
                        if (in >> quota >> period && quota != "max") take(QuotaCpus(std::atoll(quota.c_str()), period));
                    }
                } else {
                    long long quota = 0, period = 0;
                    if (ReadNumber(base + "/cpu.cfs_quota_us", quota) && ReadNumber(base + "/cpu.cfs_period_us", period))
                        take(QuotaCpus(quota, period));
                }
                if (at == "/") break;
                const size_t slash = at.find_last_of('/');
                at = slash == 0 ? "/" : at.substr(0, slash);
            }
        }
    }
    return lowest;
}

}  // namespace detail

unsigned WorkerCount() { return Cap(nullptr); }

void SetThreadCap(unsigned n)
{
    capSet = std::min(n, kMostThreads);
    Pool& p = ThePool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    p.wake.notify_all();  // threads beyond the cap leave
}

const char* ThreadCapSource()
{
    const char* source = nullptr;
    Cap(&source);
    return source;
}

PoolCounts PoolThreads()
{
    Pool& p = ThePool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    return {p.alive, p.started};
}

ReadingThread::ReadingThread() : counted_(!reading)
{
    if (!counted_) return;  // a read inside a read counts once
    reading = true;
    Pool& p = ThePool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    ++p.readers;
}

ReadingThread::~ReadingThread()
{
    if (!counted_) return;
    reading = false;
    Pool& p = ThePool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    --p.readers;
    if (!p.teams.empty()) p.wake.notify_all();  // threads held back by the cap may join another step
}

bool RunAside(std::function<void()> task)
{
    Pool& p = ThePool();
    const std::lock_guard<std::mutex> lock(p.mutex);
    Grow(p, static_cast<unsigned>(p.tasks.size()) + 1);
    if (p.alive == 0 || Helpers() == 0) return false;
    p.tasks.push_back(std::move(task));
    p.wake.notify_one();
    return true;
}

size_t PartCount(size_t n, size_t grain)
{
    const size_t most = (n + std::max<size_t>(grain, 1) - 1) / std::max<size_t>(grain, 1);
    const size_t wanted = size_t{4} * WorkerCount();
    return std::max<size_t>(1, std::min(most, wanted));
}

void ParallelParts(size_t parts, const std::function<void(size_t)>& part)
{
    if (parts == 0) return;
    const size_t helpers = insideStep ? 0 : std::min<size_t>(WorkerCount(), parts) - 1;
    if (helpers == 0) {
        for (size_t p = 0; p < parts; ++p) {
            PollInterrupt();
            part(p);
        }
        return;
    }
    Team team;
    team.part = &part;
    team.parts = parts;
    team.failedAt = parts;
    team.cap = WorkerCount();
    Pool& p = ThePool();
    team.crowded = [&p, &team] { return p.readers + p.callers + p.helping > team.cap; };
    bool handed = false;
    {
        const std::lock_guard<std::mutex> lock(p.mutex);
        Grow(p, static_cast<unsigned>(helpers));
        if (p.alive > 0) {
            if (!reading) ++p.callers;
            team.wanted = helpers;
            p.teams.push_back(&team);
            handed = true;
            if (p.idle >= helpers)
                for (size_t i = 0; i < helpers; ++i) p.wake.notify_one();
            else
                p.wake.notify_all();
        }
    }
    insideStep = true;
    team.Run();
    insideStep = false;
    if (handed) {
        std::unique_lock<std::mutex> lock(p.mutex);
        auto at = std::find(p.teams.begin(), p.teams.end(), &team);
        if (at != p.teams.end()) p.teams.erase(at);
        team.helpersLeft.wait(lock, [&] { return team.inside == 0; });
        if (!reading) --p.callers;
        if (!p.teams.empty()) p.wake.notify_all();  // threads held back by the cap may join another step
    }
    if (team.first) std::rethrow_exception(team.first);
}

std::vector<uint64_t> PartStarts(size_t parts, const std::function<uint64_t(size_t)>& size)
{
    std::vector<uint64_t> starts(parts + 1, 0);
    ParallelParts(parts, [&](size_t p) { starts[p + 1] = size(p); });
    for (size_t p = 0; p < parts; ++p) starts[p + 1] += starts[p];
    return starts;
}

void ParallelFor(size_t n, size_t grain, const std::function<void(size_t, size_t)>& body)
{
    if (n == 0) return;
    const size_t parts = PartCount(n, grain);
    if (parts == 1) {
        body(0, n);
        return;
    }
    ParallelParts(parts, [&](size_t p) {
        const Range r = PartOf(n, parts, p);
        body(r.begin, r.end);
    });
}

}  // namespace cff
