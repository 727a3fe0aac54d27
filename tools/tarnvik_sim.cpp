// tarnvik-sim: a stand-in for the pulse motion controller on a virtual
// serial line. See tools/README.md.
#include <modbus/modbus.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "SimController.h"
#include "SimEepromFile.h"
#include "SimLink.h"
#include "SimRelay.h"

namespace {

// Guards stdout: the console loop and the server thread both print, and without it the text and
// newline of two messages could interleave.
std::mutex OutLock;

// Prints one line whole. It is also handed to the controller and the fault log as their output
// callback, so it may be called from outside the console loop. The flush matters when stdout is a
// pipe, where buffering would hold back lines such as READY that a waiting program needs to see.
void Say(const std::string& Line) {
  std::lock_guard<std::mutex> L(OutLock);
  std::fputs(Line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The settings as they stand before the command line is read; main overwrites single fields. An
// empty Link or Eeprom switches that feature off.
struct TOptions {
  std::string Link = "/tmp/tarnvik-controller";
  std::string Eeprom;  // empty: the factory values, for this run only
  bool Pace = false;
  bool ReadStdin = true;
  bool Verbose = false;
  int Station = 247;
  int Faults = 0;
  std::uint32_t FaultSeed = 0;
  // A separate flag, because 0 is a seed the user may ask for and so cannot mean "none given".
  bool SeedGiven = false;
};

const char* Usage =
    "Usage: tarnvik-sim [options]\n"
    "Simulates the pulse motion controller (Modbus RTU station 247, 9600 8N1) on a\n"
    "virtual serial pair and prints the port to open.\n"
    "\n"
    "Options:\n"
    "  --link PATH     keep a symbolic link to the port at PATH\n"
    "                  (default /tmp/tarnvik-controller; --link '' for none); a\n"
    "                  link another running simulator keeps is refused\n"
    "  --pace          deliver bytes at the line's real speed (about 1.04 ms each)\n"
    "  --no-stdin      do not read commands; keep running until SIGINT/SIGTERM\n"
    "  --station N     answer as station N instead of 247\n"
    "  --faults P      spoil P% (0..100) of the answers at random: drop them,\n"
    "                  garble them (a byte flipped, cut short, junk in front) or\n"
    "                  hold them back 1.2 to 3.5 s\n"
    "  --fault-seed N  seed of the faults' random choices (default: a random one)\n"
    "  --eeprom FILE   keep the permanent memory in FILE across runs: read at start\n"
    "                  when it exists, rewritten on every store (default: the\n"
    "                  factory values, kept for this run only)\n"
    "  --verbose       log every request (and every fault)\n"
    "  --help          show this text\n"
    "\n"
    "Without --no-stdin the simulator ends when its input closes.\n";

// No newline at the end: Say and puts, which print it, each add their own.
const char* Commands =
    "Commands:\n"
    "  in N on|off|toggle   switch input N (1..4): 1 starts, 2 stops, 3 and 4 select the motion\n"
    "  start | stop         start the selected program / stop the motion\n"
    "  set ADDR VALUE       put VALUE in holding register ADDR (0..255), a working value\n"
    "  status               show the mode, inputs, output, counter and profiles, and the\n"
    "                       permanent memory where it differs from them\n"
    "  power-cycle          switch the controller off and on: the motion stops, the counter\n"
    "                       reads 0, the motions and the mode come from the permanent memory\n"
    "  stuck ADDR on|off    holding register ADDR answers writes but keeps its value / takes them\n"
    "  busy on|off          refuse every request (exception 6, device busy) / serve them again\n"
    "  mute on|off          drop every answer from now on (a silent controller) / answer again\n"
    "  delay MS             hand each answer on MS (0..10000) milliseconds late\n"
    "  help | quit";

// Accepts S only if the whole text is one number within Min..Max. Base 0 lets the prefix choose
// the base: "16" and "0x10" both give 16, while "010" gives 8. Empty text, trailing characters
// ("5x") and overflow, which strtol reports through errno, are refused. Out is written only on
// success, so callers may read it only after a true result.
bool ParseInt(const std::string& S, long Min, long Max, long& Out) {
  char* End = nullptr;
  errno = 0;
  const long V = std::strtol(S.c_str(), &End, 0);
  if (S.empty() || *End || errno || V < Min || V > Max) return false;
  Out = V;
  return true;
}

// Returns false when the command asks to quit.
bool Command(sim::TController& C, sim::TRelay& Relay, const std::string& Line) {
  // Splits at white space; words that are absent stay empty. Rest takes a fourth word only so that
  // the longer commands can refuse surplus input, as in "in 1 on now".
  std::istringstream In(Line);
  std::string Verb, A, B, Rest;
  In >> Verb >> A >> B >> Rest;
  long N, V;
  if (Verb.empty()) return true;
  if (Verb == "quit" || Verb == "exit") return false;
  if (Verb == "help") {
    Say(Commands);
  } else if (Verb == "status") {
    Say(C.Status());
  } else if (Verb == "power-cycle" && A.empty()) {
    C.PowerCycle();
    Say("power cycled: the motions and the mode are the permanent memory's");
  } else if (Verb == "start" && A.empty()) {
    C.Start();
  } else if (Verb == "stop" && A.empty()) {
    C.Stop();
  } else if (Verb == "in" && ParseInt(A, 1, 4, N) && (B == "on" || B == "off" || B == "toggle") &&
             Rest.empty()) {
    // Toggle reads the input's present state from its coil. Inputs count from 1 and coils from
    // CoilInput1, hence the -1: input 3 is coil CoilInput1 + 2.
    const bool On = B == "on" || (B == "toggle" && !C.GetCoil(sim::CoilInput1 + static_cast<int>(N) - 1));
    C.SetInput(static_cast<int>(N), On);
    Say("input " + A + (On ? " on" : " off"));
  } else if (Verb == "stuck" && ParseInt(A, 0, sim::RegisterCount - 1, N) && (B == "on" || B == "off") &&
             Rest.empty()) {
    C.SetStuck(static_cast<int>(N), B == "on");
    Say("register " + A + (B == "on" ? " stuck" : " takes writes"));
  } else if (Verb == "busy" && (A == "on" || A == "off") && B.empty()) {
    C.SetBusy(A == "on");
    Say(A == "on" ? "requests refused" : "requests served");
  } else if (Verb == "mute" && (A == "on" || A == "off") && B.empty()) {
    Relay.SetMute(A == "on");
    Say(A == "on" ? "answers muted" : "answers on");
  } else if (Verb == "delay" && ParseInt(A, 0, 10000, N) && B.empty()) {
    Relay.SetAnswerDelay(static_cast<int>(N));
    Say("answers " + A + " ms late");
  } else if (Verb == "set" && ParseInt(A, 0, sim::RegisterCount - 1, N) && ParseInt(B, -32768, 65535, V) &&
             Rest.empty()) {
    // The accepted range covers both signed and unsigned 16-bit notation, and the cast folds them
    // together: -1 and 65535 store the same bits. The reply shows the unsigned form, so "set 5 -1"
    // answers "register 5 = 65535".
    C.SetRegister(static_cast<int>(N), static_cast<std::uint16_t>(V));
    Say("register " + A + " = " + std::to_string(static_cast<std::uint16_t>(V)));
  } else {
    // Argument checks are part of each condition above, so a known verb with bad arguments, such
    // as "in 5 on", also ends up here and changes nothing.
    Say("unknown command: " + Line + " (try help)");
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions O;
  // An option with a value looks ahead to the next argument and steps over it only once it is
  // accepted. A missing or out-of-range value therefore falls through to the final branch and is
  // reported as a bad option. An empty value is accepted for --link, where it means no link, but
  // not for --eeprom.
  for (int I = 1; I < argc; ++I) {
    const std::string Arg = argv[I];
    long N;
    if (Arg == "--help" || Arg == "-h") {
      std::fputs(Usage, stdout);
      std::puts(Commands);
      return 0;
    } else if (Arg == "--pace") {
      O.Pace = true;
    } else if (Arg == "--no-stdin") {
      O.ReadStdin = false;
    } else if (Arg == "--verbose") {
      O.Verbose = true;
    } else if (Arg == "--link" && I + 1 < argc) {
      O.Link = argv[++I];
    } else if (Arg == "--eeprom" && I + 1 < argc && *argv[I + 1]) {
      O.Eeprom = argv[++I];
    } else if (Arg == "--faults" && I + 1 < argc && ParseInt(argv[I + 1], 0, 100, N)) {
      O.Faults = static_cast<int>(N);
      ++I;
    } else if (Arg == "--fault-seed" && I + 1 < argc && ParseInt(argv[I + 1], 0, 4294967295L, N)) {
      O.FaultSeed = static_cast<std::uint32_t>(N);
      O.SeedGiven = true;
      ++I;
    } else if (Arg == "--station" && I + 1 < argc && ParseInt(argv[I + 1], 1, 247, N)) {
      O.Station = static_cast<int>(N);
      ++I;
    } else {
      std::fprintf(stderr, "tarnvik-sim: bad option %s\n%s", Arg.c_str(), Usage);
      // Status 2 marks a wrong command line; failures while starting or running give 1.
      return 2;
    }
  }

  // A bad file stops the start, untouched, before anything else is set up.
  std::optional<sim::TEepromFile> Eeprom;
  // Stays without a value when no file is named or Load returns nothing; the controller then keeps
  // its factory values.
  std::optional<std::vector<std::uint16_t>> Stored;
  if (!O.Eeprom.empty()) {
    Eeprom.emplace(O.Eeprom);
    try {
      Stored = Eeprom->Load();
    } catch (const std::exception& E) {
      std::fprintf(stderr, "tarnvik-sim: %s\n", E.what());
      return 1;
    }
    if (const std::string Why = Eeprom->CheckWritable(); !Why.empty()) {
      std::fprintf(stderr, "tarnvik-sim: %s: %s\n", O.Eeprom.c_str(), Why.c_str());
      return 1;
    }
  }

  // Before anything is set up: a link another simulator keeps stays its own.
  sim::TLinkClaim Claim;
  // The link is set up in two steps: claimed here, before the port exists, and pointed at the port
  // further down, once the Modbus side is connected.
  if (std::string Why; !O.Link.empty() && !Claim.Claim(O.Link, Why)) {
    std::fprintf(stderr, "tarnvik-sim: %s\n", Why.c_str());
    return 1;
  }

  // Signals arrive as readable data on the console loop, never mid-call.
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  // Must come before the threads are started, since a new thread inherits the mask. A thread with
  // these signals unblocked could take them in the default way and end the process instead of
  // leaving them for signalfd.
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);
  // Writing to a pipe whose reader has gone then fails with an error instead of killing the
  // simulator.
  signal(SIGPIPE, SIG_IGN);
  const int SigFd = signalfd(-1, &Signals, SFD_CLOEXEC);

  // 10 bits per character at 9600 baud.
  sim::TRelay Relay(O.Pace ? std::chrono::nanoseconds(1000000000LL * 10 / 9600)
                           : std::chrono::nanoseconds(0));
  if (O.Faults > 0) {
    // The random seed is put back into the options so that the start-up message shows it; passing
    // it to --fault-seed makes the same choices available to a later run.
    if (!O.SeedGiven) O.FaultSeed = std::random_device()();
    Relay.SetFaults(O.Faults, O.FaultSeed, O.Verbose ? sim::TAnswerFaults::TLog(Say) : nullptr);
  }
  std::string Error;
  if (SigFd < 0 || !Relay.Open(Error)) {
    std::fprintf(stderr, "tarnvik-sim: %s\n", Error.c_str());
    return 1;
  }
  Relay.Start();

  modbus_t* Ctx = modbus_new_rtu(Relay.DevicePath().c_str(), 9600, 'N', 8, 1);
  // A garbled request is flushed whole rather than misframing the next one.
  if (!Ctx || modbus_set_slave(Ctx, O.Station) != 0 ||
      modbus_set_error_recovery(Ctx, MODBUS_ERROR_RECOVERY_PROTOCOL) != 0 || modbus_connect(Ctx) != 0) {
    std::fprintf(stderr, "tarnvik-sim: cannot serve %s: %s\n", Relay.DevicePath().c_str(),
                 modbus_strerror(errno));
    if (Ctx) modbus_free(Ctx);
    return 1;
  }
  bool Replaced = false;
  if (std::string Why; !O.Link.empty() && !Claim.Point(Relay.UserPath(), Replaced, Why)) {
    std::fprintf(stderr, "tarnvik-sim: %s\n", Why.c_str());
    modbus_close(Ctx);
    modbus_free(Ctx);
    return 1;
  }

  int Result = 0;
  {
    // The controller lives in an inner block so that it is gone before the Modbus context is
    // freed, yet outlives the server thread, which is joined at the block's end.
    sim::TController Controller(Say);
    // Done before the server thread starts, so no request is answered from factory values when a
    // file was read.
    if (Stored) Controller.SetPermanent(*Stored);
    if (Eeprom)
      Controller.SetStore([&Eeprom](const std::vector<std::uint16_t>& Values) {
        // An empty string means the values were saved. Otherwise the reason is printed and also
        // returned to the controller. Eeprom is captured by reference and is declared outside this
        // block, so it outlives the callback.
        const std::string Why = Eeprom->Save(Values);
        if (!Why.empty()) std::fprintf(stderr, "tarnvik-sim: %s\n", Why.c_str());
        return Why;
      });
    // Wakes the server thread, which otherwise waits in poll without a time limit.
    const int Stop = eventfd(0, EFD_CLOEXEC);
    std::thread Server([&] {
      std::uint8_t Req[MODBUS_RTU_MAX_ADU_LENGTH];
      pollfd Fds[2] = {{modbus_get_socket(Ctx), POLLIN, 0}, {Stop, POLLIN, 0}};
      for (;;) {
        if (poll(Fds, 2, -1) < 0 && errno != EINTR) break;
        // Checked before the serial line, so a request that arrives together with the stop is left
        // unserved. The event is not read, so it stays signalled.
        if (Fds[1].revents) break;
        if (!(Fds[0].revents & POLLIN)) continue;
        // The length is 0 for a request addressed to another station, which is passed over
        // silently, and negative for a failed one, which is logged only with --verbose.
        const int Len = modbus_receive(Ctx, Req);
        if (Len > 0)
          Controller.Serve(Ctx, Req, Len, O.Verbose);
        else if (Len < 0 && O.Verbose)
          Say(std::string("bad request: ") + modbus_strerror(errno));
      }
    });

    Say("tarnvik-sim: controller at station " + std::to_string(O.Station) + ", firmware ver. 1.2" +
        (O.Pace ? ", paced at 9600 baud" : ""));
    Say("Port: " + Relay.UserPath());
    if (!O.Link.empty()) Say("Link: " + O.Link + (Replaced ? " (a stale link replaced)" : ""));
    if (Eeprom)
      Say("EEPROM: " + O.Eeprom + (Stored ? " (read)" : " (new: the factory values until the first store)"));
    if (O.Faults > 0)
      Say("Faults: " + std::to_string(O.Faults) + "% of answers, seed " + std::to_string(O.FaultSeed));
    // Printed last, with the server thread started and the link in place, so a script can wait for
    // this line before it opens the port.
    Say(O.ReadStdin ? "READY (type help for commands)" : "READY");

    // Input may arrive in pieces: after "busy on\nsta" the first command runs and "sta" waits here
    // until "tus\n" completes it.
    std::string Pending;
    bool Running = true;
    while (Running) {
      // poll ignores a negative descriptor, so with --no-stdin only a signal ends the wait. The
      // array is rebuilt on each pass.
      pollfd Fds[2] = {{SigFd, POLLIN, 0}, {O.ReadStdin ? 0 : -1, POLLIN, 0}};
      if (poll(Fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        Result = 1;
        break;
      }
      if (Fds[0].revents) {
        signalfd_siginfo Info;
        if (read(SigFd, &Info, sizeof Info) > 0)
          Say(std::string("tarnvik-sim: ") + strsignal(static_cast<int>(Info.ssi_signo)));
        break;
      }
      // Tests for any event, not just POLLIN, because a closed pipe may report only a hang-up; the
      // read then returns 0 and ends the loop. An unfinished last line is dropped.
      if (Fds[1].revents) {
        char Buf[1024];
        const ssize_t N = read(0, Buf, sizeof Buf);
        if (N <= 0) break;  // input closed
        Pending.append(Buf, static_cast<std::size_t>(N));
        std::size_t Eol;
        // One read can hold several lines. Running is tested first so that lines after "quit" are
        // not carried out.
        while (Running && (Eol = Pending.find('\n')) != std::string::npos) {
          std::string Line = Pending.substr(0, Eol);
          Pending.erase(0, Eol + 1);
          // Input with CR LF line ends would otherwise leave the CR on the last word, though only
          // commands compared without splitting would notice.
          if (!Line.empty() && Line.back() == '\r') Line.pop_back();
          Running = Command(Controller, Relay, Line);
        }
      }
    }

    // An eventfd takes exactly eight bytes, hence the 64-bit type.
    const std::uint64_t One = 1;
    if (write(Stop, &One, sizeof One) < 0) {
    }
    // The thread uses Stop, the controller and the Modbus context, so it has to finish before any
    // of them is closed or destroyed.
    Server.join();
    close(Stop);
  }
  modbus_close(Ctx);
  modbus_free(Ctx);
  Relay.Stop();
  if (!O.Link.empty()) Claim.Release(Relay.UserPath());
  close(SigFd);
  return Result;
}
