/*
 * Turns single lines into whole writes, collects them under a mutex when capturing, and replaces
 * an absent writer with one that discards.
 */
#include "core/progress.hpp"

namespace vorlis {

void Progress::line(std::string_view text) {
  // Text and line feed go out in one `write`, so another thread's output cannot land between them.
  std::string whole(text);
  whole += '\n';
  write(whole);
}

void CapturingProgress::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.append(text);
}

std::string CapturingProgress::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

std::vector<std::string> CapturingProgress::lines() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  std::size_t start = 0;
  // An unfinished tail is left out: "a\nb" yields only "a".
  for (std::size_t nl = text_.find('\n'); nl != std::string::npos; nl = text_.find('\n', start)) {
    out.emplace_back(text_, start, nl - start);
    start = nl + 1;
  }
  return out;
}

std::shared_ptr<Progress> progressOrDiscard(std::shared_ptr<Progress> progress) {
  if (progress) return progress;
  return std::make_shared<DiscardProgress>();
}

}  // namespace vorlis
