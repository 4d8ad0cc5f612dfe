#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace ORV
{
/** A thread pool whose threads start with its first job.

    Every plug-in instance owns a few pools (the knob sender's, the connection jobs', the
    broadcast discovery's), and most instances never use some of them: a host's scanner makes an
    instance only to read its properties, and an instance that never shows an editor never
    searches for a unit. The framework's pool starts all its threads in its constructor, and each
    idle thread wakes twice a second; this one costs nothing until it has work. Once started it is
    the framework's pool with the given number of threads, and it stays so until it is destroyed.

    Threading: every member may be called from any thread, as on the framework's pool. The first
    addJob() starts the threads under a lock; the other calls on a pool not yet started return at
    once with what an empty pool would answer.
*/
class LazyThreadPool
{
public:
    /** Threads of default stack size and normal priority, started with the first job. */
    explicit LazyThreadPool (int numberOfThreads);

    /** Removes the jobs and stops the threads as the framework's pool does. */
    ~LazyThreadPool();

    void addJob (juce::ThreadPoolJob* job, bool deleteJobWhenFinished);
    void addJob (std::function<juce::ThreadPoolJob::JobStatus()> job);
    void addJob (std::function<void()> job);

    bool removeJob (juce::ThreadPoolJob* job, bool interruptIfRunning, int timeOutMilliseconds);
    bool removeAllJobs (bool interruptRunningJobs, int timeOutMilliseconds, juce::ThreadPool::JobSelector* selectedJobsToRemove = nullptr);

    int getNumJobs() const noexcept;
    int getNumThreads() const noexcept { return numThreads; }
    bool contains (const juce::ThreadPoolJob* job) const noexcept;
    bool isJobRunning (const juce::ThreadPoolJob* job) const noexcept;
    bool waitForJobToFinish (const juce::ThreadPoolJob* job, int timeOutMilliseconds) const;

    /** Whether the threads have been started. */
    bool isStarted() const noexcept { return started.load() != nullptr; }

private:
    juce::ThreadPool& startedPool();

    const int numThreads;
    std::mutex startLock;
    std::unique_ptr<juce::ThreadPool> pool;
    std::atomic<juce::ThreadPool*> started { nullptr };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LazyThreadPool)
};
} // namespace ORV
