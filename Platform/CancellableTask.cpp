/*
 * Queues a job with a fresh stop token; a task cancelled before its turn never runs the job.
 */
#include "CancellableTask.h"

CancellableTask CancellableTask::start(SerialExecutor& executor, std::function<void(std::stop_token)> job)
{
    CancellableTask task;
    task.stop_ = std::stop_source();
    executor.async([token = task.stop_.get_token(), job = std::move(job)] {
        if (!token.stop_requested())
            job(token);
    });
    return task;
}
