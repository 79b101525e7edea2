#pragma once
// Work that a command splits into independent tasks, run side by side on threads of its own.
#include <cstddef>
#include <functional>

namespace devmongo {

// The most threads one command uses. A command alone may take all the cores: its client waits
// for the whole answer; commands at once share them (see CommandInProgress).
inline constexpr unsigned kMaxCommandThreads = 8;

// Counts a command as in progress for as long as it lives. Commands in progress share the
// cores: with several clients at once, splitting each command's work further only adds the
// cost of handing documents between threads (eight clients of the company page get more
// answers per second, at less CPU per answer, with one thread per command than with four).
class CommandInProgress {
 public:
  CommandInProgress();
  ~CommandInProgress();
  CommandInProgress(const CommandInProgress&) = delete;
  CommandInProgress& operator=(const CommandInProgress&) = delete;
};

// How many commands are in progress now.
unsigned commandsUnderway();

// How many threads `tasks` tasks are worth: at most kMaxCommandThreads, and at most this
// command's share of the cores among the commands in progress.
unsigned usefulThreads(size_t tasks);

// Runs task(0) to task(count - 1), each on a thread (task 0 on the calling one), and returns
// once all have ended. When tasks fail, the failure of the lowest-numbered one is rethrown,
// so that a command fails as it would have failed doing the tasks in turn. A thread that
// cannot be started leaves its task to the calling thread.
void runSideBySide(size_t count, const std::function<void(size_t task)>& task);

// Runs `job` later on one of at most kMaxCommandThreads threads that the server keeps for
// work a command leaves behind once it has replied; jobs start in the order they came.
void runInBackground(std::function<void()> job);

}  // namespace devmongo
