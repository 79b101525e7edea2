#pragma once
// The answers that aliases of one read share within an operation. A query may ask the same
// root field with the same arguments under many aliases; each would have the store compute
// the same rows and hold its own copy of the same records. Instead the first alias asks, the
// others wait for its answer and write theirs from the same records, which the operation owns
// for all of them alike.
//
// A resolver may read less for a selection that asks for less (no pictures unless they are
// selected, say), so an answer serves another alias only where that alias's selection answers
// every question the resolver asked of the first one's alike; any other alias asks anew.
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/generated/context.h"

namespace generated {

class SharedAnswers {
 public:
  // The answer to `question` for an alias selecting `selection`: the one an earlier alias got
  // when it fits, otherwise `ask(selection)`'s (which `ask` gives with a selection that takes
  // note of what the resolver asked). A failure of `ask` is rethrown to every alias it serves.
  template <class V, class Ask>
  support::Result<V> answer(const std::string& question, const Selection& selection, Ask ask) {
    const Claim claim = claimFor(question, selection);
    if (!claim.mine) {
      if (claim.entry->failure) std::rethrow_exception(claim.entry->failure);
      return *static_cast<const support::Result<V>*>(claim.entry->answer.get());
    }
    NotedSelection noted(selection);
    try {
      auto answer = std::make_shared<const support::Result<V>>(ask(static_cast<const Selection&>(noted)));
      finish(*claim.entry, noted.taken(), answer, nullptr);
      return *answer;
    } catch (...) {
      finish(*claim.entry, noted.taken(), nullptr, std::current_exception());
      throw;
    }
  }

 private:
  struct Question {
    std::string type;
    std::string field;
    bool selected;
  };

  // Passes the questions on and notes them with their answers.
  class NotedSelection final : public Selection {
   public:
    explicit NotedSelection(const Selection& inner) : inner_(inner) {}
    bool selects(std::string_view type, std::string_view field) const override;
    std::vector<Question> taken() const;

   private:
    const Selection& inner_;
    mutable std::mutex mutex_;
    mutable std::vector<Question> questions_;
  };

  struct Entry {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    // Set before `done`, then read only:
    std::vector<Question> questions;
    std::shared_ptr<const void> answer;  // a support::Result of the field's value
    std::exception_ptr failure;

    bool fits(const Selection& selection) const;
  };

  struct Claim {
    std::shared_ptr<Entry> entry;
    bool mine;  // the caller asks, and must finish the entry
  };
  // A finished entry that fits, waiting for those still being answered; or a new one.
  Claim claimFor(const std::string& question, const Selection& selection);
  void finish(Entry& entry, std::vector<Question> questions, std::shared_ptr<const void> answer,
              std::exception_ptr failure);

  std::mutex mutex_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<Entry>>> entries_;  // by question
};

}  // namespace generated
