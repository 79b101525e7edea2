/*
 * Keeps a list of entries per question, each holding one answer and the questions its resolver
 * asked. claimFor walks that list under the map lock but waits on each entry's own lock, so
 * waiting never blocks other questions. finish fills an entry and wakes everyone waiting on it.
 */
#include "graph/generated/shared_answers.h"

#include <utility>

namespace generated {

bool SharedAnswers::NotedSelection::selects(std::string_view type, std::string_view field) const {
  // The inner selection is asked outside the lock, so only the note itself is serialized between
  // concurrent resolver calls.
  const bool selected = inner_.selects(type, field);
  std::lock_guard lock(mutex_);
  questions_.push_back({std::string(type), std::string(field), selected});
  return selected;
}

std::vector<SharedAnswers::Question> SharedAnswers::NotedSelection::taken() const {
  std::lock_guard lock(mutex_);
  return questions_;
}

bool SharedAnswers::Entry::fits(const Selection& selection) const {
  for (const Question& question : questions)
    if (selection.selects(question.type, question.field) != question.selected) return false;
  return true;
}

SharedAnswers::Claim SharedAnswers::claimFor(const std::string& question, const Selection& selection) {
  // Entries are only ever added, so the ones found not to fit stay behind this count.
  for (std::size_t unfit = 0;; ++unfit) {
    std::shared_ptr<Entry> entry;
    {
      std::lock_guard lock(mutex_);
      auto& entries = entries_[question];
      // Reached when every earlier entry failed to fit, or at once for a new question (unfit 0,
      // empty list); the caller then owns the new entry and must finish it.
      if (unfit == entries.size()) return {entries.emplace_back(std::make_shared<Entry>()), true};
      entry = entries[unfit];
    }
    {
      std::unique_lock lock(entry->mutex);
      // Waiting is needed because fit can only be judged from the questions a finished entry
      // recorded.
      entry->finished.wait(lock, [&] { return entry->done; });
    }
    // A failed entry fits like any other, so its failure is rethrown to matching aliases.
    if (entry->fits(selection)) return {entry, false};
  }
}

void SharedAnswers::finish(Entry& entry, std::vector<Question> questions, std::shared_ptr<const void> answer,
                           std::exception_ptr failure) {
  std::lock_guard lock(entry.mutex);
  entry.questions = std::move(questions);
  entry.answer = std::move(answer);
  entry.failure = std::move(failure);
  // done is set last and under the lock, so a waiter that sees it also sees the questions, answer
  // and failure.
  entry.done = true;
  entry.finished.notify_all();
}

}  // namespace generated
