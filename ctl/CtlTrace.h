#pragma once

#include <signal.h>

#include <array>
#include <string>
#include <vector>

#include "app/model/Kinematics.h"
#include "app/model/Trace.h"
#include "ctl/CtlSession.h"

// tarnvikctl trace: what the controller does, sampled as fast as the line
// allows, against the program it holds.
namespace ctl {

// The longest recording --seconds asks for.
inline constexpr double MaxTraceSeconds = 86400;
// Why Text is no --seconds (a number, point decimals, more than 0 up to
// MaxTraceSeconds), or empty.
std::string SecondsProblem(const std::string& Text);

// The four motions' values out of the program read in the model's order
// (all of it read).
std::array<motion::TMotionValues, 4> PlanOf(const std::vector<TReading>& Program);

// One recording: the samples taken, and why it stopped early when a read
// failed (empty otherwise). What was taken before the failure is kept.
struct TRecording {
  motion::TTrace Trace;
  double Seconds = 0;  // from the start to the last sample, on the monotonic clock
  std::string Failure;
  bool Interrupted = false;  // SIGINT or SIGTERM ended it
};

// SIGINT and SIGTERM held back while it lives, in this thread and in the
// threads started meanwhile (the port's), so that an operator's Ctrl-C ends
// a recording with what it took instead of ending the process. Made before
// the session, so that no thread of the port takes them either.
class TInterruptHold {
 public:
  TInterruptHold();
  ~TInterruptHold();
  TInterruptHold(const TInterruptHold&) = delete;
  TInterruptHold& operator=(const TInterruptHold&) = delete;

  // Whether one of them has come; it is taken.
  bool Interrupted();

 private:
#ifndef _WIN32
  sigset_t FHeld, FOld;
#endif
  bool FSeen = false;
};

// Reads the pulse counter and the five lamps over and over for Seconds, or
// until the trace is full, or Hold (if any) sees an interrupt. The lamps are
// one request when their addresses lie together, as the controller's do.
void Record(TCtlSession& Session, double Seconds, TRecording& Out, TInterruptHold* Hold = nullptr);

// Samples per second over the recording; 0 with fewer than two.
double SampleRate(const TRecording& R);

// The summary lines: how many samples at what rate, then each motion found
// with its measured time and travel against the plan.
std::vector<std::string> TraceSummary(const TRecording& R,
                                      const std::vector<motion::TMeasuredMotion>& Motions);

// A number with Decimals decimals and a point, whatever the locale.
std::string Fixed(double V, int Decimals);

// A file written whole or not at all: the text goes to a temporary file
// beside it, renamed over it at the end, so that a recording that cannot be
// written is known before it begins and an old file is never left half
// overwritten.
class TOutputFile {
 public:
  TOutputFile() = default;
  ~TOutputFile();
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Empty when the temporary file was made, else why not (naming Path).
  std::string Open(const std::string& Path);
  // Writes Text and puts the file in place; empty, or why it failed (the
  // old file, if any, is left as it was).
  std::string Commit(const std::string& Text);

 private:
  std::string FPath, FTemp;
  int FFd = -1;
};

}  // namespace ctl
