/*
 * Raises a thread's scheduling, or pins several threads to one processor, and keeps the earlier
 * state so that it can be put back. boostThread returns a record whose boost field tells
 * restoreThread what to undo. ProcessorHold stores each thread's affinity mask before pinning it,
 * and release() writes the masks back. The stop flag and processor number are atomic because the
 * spinner and other threads may read them, but the list of saved masks has no lock, so calls that
 * use it must not overlap.
 */
#include "platform/sys/thread_priority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace plat {

namespace {

// Above ordinary real-time helpers of the desktop, well below the kernel's
// own threads (50 and up on a real-time kernel).
constexpr int BoostRealTimePriority = 20;
// First value tried; boostThread then steps by 5 towards the thread's own nice. From nice 0 it
// tries -10, then -5, and gives up.
constexpr int BoostNice = -10;

bool setPolicy(long thread, int policy, int priority) {
    sched_param p{};
    p.sched_priority = priority;
    return ::sched_setscheduler(static_cast<pid_t>(thread), policy, &p) == 0;
}

} // namespace

long currentThreadId() {
    return static_cast<long>(::syscall(SYS_gettid));
}

ThreadScheduling boostThread(long thread) {
    ThreadScheduling saved;
    saved.thread = thread;
    // The scheduling calls take 0 as the calling thread, so an unset id is refused here rather
    // than raising the caller. With boost still None, restoreThread does nothing.
    if (thread <= 0) return saved;
    const int policy = ::sched_getscheduler(static_cast<pid_t>(thread));
    if (policy < 0) return saved;
    saved.policy = policy;
    sched_param p{};
    if (::sched_getparam(static_cast<pid_t>(thread), &p) == 0) saved.priority = p.sched_priority;
    // -1 is a valid nice value as well as the error result, so only errno, cleared beforehand,
    // tells them apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    saved.nice = errno == 0 ? nice : 0;
    // Already real-time (a caller that boosts twice): leave it alone.
    if (policy == SCHED_FIFO || policy == SCHED_RR) return saved;
    if (setPolicy(thread, SCHED_FIFO, BoostRealTimePriority)) {
        saved.boost = ThreadBoost::Fifo;
    } else if (setPolicy(thread, SCHED_RR, BoostRealTimePriority)) {
        saved.boost = ThreadBoost::RoundRobin;
    } else {
        // Not permitted to go real-time: the best nice value the limits allow.
        for (int n = BoostNice; n < saved.nice; n += 5)
            if (::setpriority(PRIO_PROCESS, static_cast<id_t>(thread), n) == 0) {
                saved.boost = ThreadBoost::Nice;
                break;
            }
    }
    return saved;
}

void restoreThread(const ThreadScheduling& saved) {
    switch (saved.boost) {
    case ThreadBoost::None:
        return;
    case ThreadBoost::Nice:
        // The policy was never changed in this case, so only the nice value after the switch is
        // put back.
        break;
    case ThreadBoost::Fifo:
    case ThreadBoost::RoundRobin:
        (void)setPolicy(saved.thread, saved.policy, saved.priority);
        break;
    }
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(saved.thread), saved.nice);
}

struct ProcessorHold::Saved {
    long thread = 0;
    cpu_set_t mask{};
};

namespace {

cpu_set_t onlyProcessor(int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return one;
}

} // namespace

bool ProcessorHold::hold(const std::vector<long>& threads) {
    release();
    const int cpu = ::sched_getcpu();
    if (cpu < 0) return false;
    // Must be stored before the loop, since add() reads the processor from here and refuses when
    // it is negative.
    processor_.store(cpu);
    for (const long t : threads)
        if (t > 0 && !add(t)) {
            // Gives the threads already pinned by this call their old masks back.
            release();
            return false;
        }
    // release() above left the flag set; uncleared, the spinner would end at once.
    stop_.store(false);
    // Without the spinner the threads stay pinned: the hold still keeps them
    // together, only a halted processor wakes later.
    (void)spinner_.start([this, cpu] {
        const cpu_set_t one = onlyProcessor(cpu);
        (void)::sched_setaffinity(0, sizeof one, &one);
        // The zeroed priority is the only one SCHED_IDLE accepts.
        sched_param p{};
        (void)::sched_setscheduler(0, SCHED_IDLE, &p);
        while (!stop_.load(std::memory_order_relaxed)) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        return 0;
    });
    return true;
}

// With a saved mask of processors 0 to 3 and processor 2 held, the thread may run on 0, 1 and 3.
// If the mask was processor 2 alone, nothing is left and the call fails.
bool ProcessorHold::keepAway(long thread) const {
    const int held = processor_.load();
    if (held < 0 || saved_.empty() || thread <= 0) return false;
    cpu_set_t mask = saved_.front()->mask;
    CPU_CLR(held, &mask);
    return CPU_COUNT(&mask) > 0 && ::sched_setaffinity(static_cast<pid_t>(thread), sizeof mask, &mask) == 0;
}

bool ProcessorHold::add(long thread) {
    const int cpu = processor_.load();
    if (cpu < 0 || thread <= 0) return false;
    const cpu_set_t one = onlyProcessor(cpu);
    auto s = std::make_shared<Saved>();
    s->thread = thread;
    // The old mask is read before the new one is set, and the record is kept only when both
    // succeed.
    if (::sched_getaffinity(static_cast<pid_t>(thread), sizeof s->mask, &s->mask) != 0 ||
        ::sched_setaffinity(static_cast<pid_t>(thread), sizeof one, &one) != 0)
        return false;
    saved_.push_back(std::move(s));
    return true;
}

void ProcessorHold::release() {
    // Set before the join, because the spinner's loop ends only on this flag.
    stop_.store(true);
    (void)spinner_.joinFor(-1);
    for (const auto& s : saved_)
        (void)::sched_setaffinity(static_cast<pid_t>(s->thread), sizeof s->mask, &s->mask);
    saved_.clear();
    processor_.store(-1);
}

const char* threadBoostName(ThreadBoost boost) {
    switch (boost) {
    case ThreadBoost::Fifo:
        return "SCHED_FIFO";
    case ThreadBoost::RoundRobin:
        return "SCHED_RR";
    case ThreadBoost::Nice:
        return "nice";
    case ThreadBoost::None:
        break;
    }
    return "normal";
}

} // namespace plat
