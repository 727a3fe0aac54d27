#pragma once

// tarnvikctl run as a script runs it, for the command-line tests: the Linux
// build, or tarnvikctl.exe through Wine when TARNVIKCTL_WINE and
// TARNVIKCTL_EXE are set (tests/wine/ctl_cases.sh sets them). Paths and
// ports given to the tool go through ToolPath and ToolPort, so that one case
// reads the same on both systems.

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace ctltest {

struct TRun {
  int Status = -1;
  std::vector<std::string> Out;
  std::string Err;
};

// True when the tool runs through Wine.
bool OnWine();
// A Linux path as the tool is given it: itself, or Z:\... under Wine (CLI11
// on Windows takes /WORD for an option).
std::string ToolPath(const std::string& Path);
// A serial device as the tool is given it: itself, or the COM name Wine maps
// to it (mapped on first use).
std::string ToolPort(const std::string& Device);

// The command line that runs the tool with Args.
std::vector<std::string> ToolCommand(const std::vector<std::string>& Args);
// What a run printed, as the Linux side reads it: Wine's console ends lines
// with a carriage return too.
std::string WithoutCarriageReturns(const std::string& Text);

// The tool with Args; its standard output as lines, its standard error,
// its exit status.
TRun Ctl(const std::vector<std::string>& Args);
// A shell line with $T the Linux tool, run as Ctl runs the tool.
TRun Shell(const std::string& Line);

// A directory of this run's own for the files the tests write, so that two
// trees tested at once never share one; removed when the run ends.
const std::string& Scratch();
std::string InScratch(const std::string& Name);
std::string Demo();

std::string Slurp(const std::string& Path);
std::string ShellQuote(const std::string& S);
std::string Joined(const std::vector<std::string>& Lines);
std::vector<std::string> LinesOf(const std::string& Text);
// What Python prints of Expr over d, a run's JSON object (empty when the
// object does not parse or lacks what Expr asks for).
std::string FromJson(const TRun& R, const std::string& Expr);

// Runs status on Sim with Args and answers the requests Sim served before
// it: the simulator logs in the order it serves, so once status's first
// request (a read of the version) is in the log, all earlier ones are too.
std::size_t RequestsBeforeStatus(testsupport::TSimulator& Sim, const std::vector<std::string>& Args = {});

}  // namespace ctltest
