#include "sources/source_health.h"

#include <algorithm>

namespace movarix {

void SourceHealth::reset() { *this = SourceHealth(); }

void SourceHealth::attempted(std::int64_t nowMs, bool failedAtOnce, bool backOff) {
  everTried_ = true;
  failed_ = failedAtOnce;
  backOff_ = backOff;
  attemptAtMs_ = nowMs;
  ++attemptsSinceLive_;
}

void SourceHealth::frameArrived(std::int64_t nowMs) {
  state_ = SourceState::Live;
  failed_ = false;
  attemptsSinceLive_ = 0;
  lastFrameAtMs_ = nowMs;
}

void SourceHealth::failed(std::int64_t) {
  failed_ = true;
  if (state_ == SourceState::Live) state_ = SourceState::Lost;
}

void SourceHealth::check(std::int64_t nowMs) {
  if (state_ == SourceState::Live && nowMs - lastFrameAtMs_ >= kSilenceLimitMs) {
    state_ = SourceState::Lost;
  }
}

std::int64_t SourceHealth::retryDelayMs() const {
  // A source that was live until now is tried again at once.
  if (attemptsSinceLive_ == 0) return 0;
  if (!backOff_) return kSteadyRetryMs;
  std::int64_t delay = kFirstBackOffMs;
  for (int i = 1; i < attemptsSinceLive_ && delay < kLongestBackOffMs; ++i) delay *= 2;
  return std::min(delay, kLongestBackOffMs);
}

bool SourceHealth::reconnectDue(std::int64_t nowMs) const {
  if (!everTried_) return true;
  if (state_ == SourceState::Live) return false;
  if (failed_) return nowMs - attemptAtMs_ >= retryDelayMs();
  // Still connecting, or silent without an error: a source that is slow to start gets the
  // whole silence limit before it is started again, so a camera that needs a second to
  // start is not restarted every half second.
  const std::int64_t since = std::max(attemptAtMs_, lastFrameAtMs_);
  return nowMs - since >= std::max(retryDelayMs(), kSilenceLimitMs);
}

}  // namespace movarix
