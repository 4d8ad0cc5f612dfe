/*
 * Keeps the framework pool behind an atomic pointer that is set once, under startLock, by the
 * first addJob. The other calls read that pointer and, while it is null, answer as an empty pool
 * would.
 */
#include "core/LazyThreadPool.h"

namespace ORV
{
// A count of zero or below still gives one thread.
LazyThreadPool::LazyThreadPool (int numberOfThreads)
    : numThreads (juce::jmax (1, numberOfThreads))
{
}

LazyThreadPool::~LazyThreadPool() = default;

juce::ThreadPool& LazyThreadPool::startedPool()
{
    // Fast path without the lock once started; under the lock the null check makes a racing second
    // caller reuse the pool the first one built.
    if (auto* p = started.load())
        return *p;

    const std::lock_guard<std::mutex> guard (startLock);

    if (pool == nullptr)
    {
        pool = std::make_unique<juce::ThreadPool> (numThreads);
        // Published only after construction, so lock-free readers never see a half-built pool.
        started.store (pool.get());
    }

    return *pool;
}

void LazyThreadPool::addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished)
{
    startedPool().addJob (job, deleteJobWhenFinished);
}

void LazyThreadPool::addJob (std::function<juce::ThreadPoolJob::JobStatus()> job)
{
    startedPool().addJob (std::move (job));
}

void LazyThreadPool::addJob (std::function<void()> job)
{
    startedPool().addJob (std::move (job));
}

bool LazyThreadPool::removeJob (juce::ThreadPoolJob* job, bool interruptIfRunning, int timeOutMilliseconds)
{
    auto* p = started.load();
    // On an unstarted pool, removing and waiting report success, since no job can be there.
    return p == nullptr || p->removeJob (job, interruptIfRunning, timeOutMilliseconds);
}

bool LazyThreadPool::removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds, juce::ThreadPool::JobSelector* selectedJobsToRemove)
{
    auto* p = started.load();
    return p == nullptr || p->removeAllJobs (interruptRunningJobs, timeOutMilliseconds, selectedJobsToRemove);
}

int LazyThreadPool::getNumJobs() const noexcept
{
    auto* p = started.load();
    return p == nullptr ? 0 : p->getNumJobs();
}

bool LazyThreadPool::contains (const juce::ThreadPoolJob* job) const noexcept
{
    auto* p = started.load();
    return p != nullptr && p->contains (job);
}

bool LazyThreadPool::isJobRunning (const juce::ThreadPoolJob* job) const noexcept
{
    auto* p = started.load();
    return p != nullptr && p->isJobRunning (job);
}

bool LazyThreadPool::waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMilliseconds) const
{
    auto* p = started.load();
    return p == nullptr || p->waitForJobToFinish (job, timeOutMilliseconds);
}
} // namespace ORV
