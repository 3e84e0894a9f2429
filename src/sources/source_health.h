#pragma once
// Whether a video source is giving a live picture, and when to try to connect it again. Plain
// logic on millisecond times, so the video control and tests drive it alike.

#include <cstdint>

namespace movarix {

enum class SourceState {
  Waiting,  // no picture yet since the source was chosen (the camera is being connected)
  Live,     // frames are coming
  Lost,     // it had a picture, then reported an error or went silent
};

class SourceHealth {
 public:
  // A source counts as lost after this long without a new frame.
  static constexpr std::int64_t kSilenceLimitMs = 2000;
  // Local cameras are tried again at a steady pace, as at start-up.
  static constexpr std::int64_t kSteadyRetryMs = 500;
  // Network sources back off from the first delay, doubling, up to the longest.
  static constexpr std::int64_t kFirstBackOffMs = 500;
  static constexpr std::int64_t kLongestBackOffMs = 5000;

  SourceState state() const { return state_; }

  // Starts over for a newly chosen source: waiting, nothing tried yet.
  void reset();
  // An attempt to connect was made at nowMs; failedAtOnce when it could not even start.
  // backOff: the source is on the network and later attempts back off.
  void attempted(std::int64_t nowMs, bool failedAtOnce, bool backOff);
  void frameArrived(std::int64_t nowMs);
  // The source reported an error (or a live stream ended).
  void failed(std::int64_t nowMs);
  // Moves a live source to lost once it has been silent too long.
  void check(std::int64_t nowMs);
  // True when the next attempt to connect should be made now.
  bool reconnectDue(std::int64_t nowMs) const;
  // The wait before the next attempt, after the attempts made since the source was last live
  // (none: at once).
  std::int64_t retryDelayMs() const;
  // When the latest attempt to connect was made.
  std::int64_t lastAttemptMs() const { return attemptAtMs_; }

 private:
  SourceState state_ = SourceState::Waiting;
  bool everTried_ = false;
  bool failed_ = false;
  bool backOff_ = false;
  int attemptsSinceLive_ = 0;
  std::int64_t attemptAtMs_ = 0;
  std::int64_t lastFrameAtMs_ = 0;
};

}  // namespace movarix
