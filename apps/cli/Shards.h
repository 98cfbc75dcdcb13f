// A job file shared out over many machines: `corvane batch JOB --shard K/N`
// runs the tasks whose index modulo N is K, so that N processes started by a
// cluster's own scheduler run each task exactly once. Without --shard, K and
// N come from the indexed jobs of the schedulers people use for this:
// Kubernetes Indexed Jobs (JOB_COMPLETION_INDEX, the count given with
// --shard-count) and Slurm job arrays (SLURM_ARRAY_TASK_ID and
// SLURM_ARRAY_TASK_COUNT, with SLURM_ARRAY_TASK_MIN and _STEP for arrays that
// do not count 0, 1, 2 ...).
//
// Outputs that a task has not finished carry a mark beside them,
// ".NAME.unfinished", from before the task starts until it has completed; a
// stopped task, a failed one or a lost machine leaves it. With
// --skip-existing an output that is there without such a mark is complete and
// its task is skipped, while one with the mark is made again.
#pragma once

#include <functional>
#include <string>

namespace corvane::cli {

struct TShard {
    int Index = 0;  // K: this process runs the tasks whose index modulo Count is Index
    int Count = 1;  // N
    std::string
        Source;  // what set it: "--shard", "JOB_COMPLETION_INDEX", "SLURM_ARRAY_TASK_ID"; empty: no sharding
    bool Has(size_t Task) const { return int(Task % size_t(Count)) == Index; }
};

// Reads the shard from --shard ("K/N"; empty when not given), --shard-count (0
// when not given) and the environment (Env returns null for a variable that is
// not set). Empty on success, else what is wrong with the command line or the
// scheduler's settings.
std::string ResolveShard(const std::string& ShardOption, int CountOption,
                         const std::function<const char*(const char*)>& Env, TShard& Shard);

// The mark of an unfinished output: ".NAME.unfinished" in its folder.
std::string UnfinishedMark(const std::string& OutputPath);
// Sets the mark (its text says who set it); false with the reason.
bool MarkUnfinished(const std::string& OutputPath, const std::string& Who, std::string& Error);
// Takes the mark away once the output is complete.
void MarkFinished(const std::string& OutputPath);
// Whether an output is there and complete: a file without the mark.
bool OutputComplete(const std::string& OutputPath);

}  // namespace corvane::cli
