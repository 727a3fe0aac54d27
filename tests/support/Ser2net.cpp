/*
 * Sets up the network peers that tests connect to on the loopback address: a listener that stays
 * mute, and a ser2net child process bridging two serial devices to TCP. The ser2net constructor
 * picks its ports, writes a configuration into a fresh temporary directory, starts the child and
 * returns once both ports show as listening in the kernel's socket table. The destructor drops the
 * child first and then the directory.
 */
#include "tests/support/Ser2net.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace testsupport {

// Binding to port 0 makes the kernel choose a free port, which getsockname then reads back. The
// socket is closed before the return, so the number is not reserved. The result is 0 when either
// call fails.
std::uint16_t FreeTcpPort() {
  const int Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  std::uint16_t Port = 0;
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0 &&
      ::getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L) == 0)
    Port = ntohs(A.sin_port);
  ::close(Fd);
  return Port;
}

bool TcpListening(std::uint16_t Port) {
  char Local[32];
  std::snprintf(Local, sizeof Local, "0100007F:%04X", Port);
  std::ifstream Table("/proc/net/tcp");
  std::string Line;
  while (std::getline(Table, Line)) {
    std::istringstream Fields(Line);
    std::string Slot, Address, Remote, State;
    if (Fields >> Slot >> Address >> Remote >> State && Address == Local && State == "0A") return true;
  }
  return false;
}

TMuteTcpServer::TMuteTcpServer() {
  FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  // The kernel completes connections in the backlog without an accept.
  if (::bind(FFd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 || ::listen(FFd, 16) != 0 ||
      ::getsockname(FFd, reinterpret_cast<sockaddr*>(&A), &L) != 0)
    throw std::runtime_error("no listening socket");
  FPort = ntohs(A.sin_port);
}

TMuteTcpServer::~TMuteTcpServer() { ::close(FFd); }

bool TSer2net::Installed() { return ::access(Program, X_OK) == 0; }

TSer2net::TSer2net(const std::string& RawDevice, const std::string& ComPortDevice, std::uint16_t RawPort,
                   std::uint16_t ComPortPort, bool Prompt) {
  char Template[] = "/tmp/tarnvik-ser2net-XXXXXX";
  // mkdtemp replaces the X's in place, so the template must be a writable array.
  if (::mkdtemp(Template) == nullptr) throw std::runtime_error("mkdtemp failed");
  FDir = Template;
  FRaw = RawPort != 0 ? RawPort : FreeTcpPort();
  FComPort = ComPortPort != 0 ? ComPortPort : FreeTcpPort();
  const std::string Config = FDir + "/ser2net.yaml";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // child starts.
  std::ofstream(Config) << "%YAML 1.1\n---\n"
                        << "connection: &raw\n"
                        << "  accepter: " << (Prompt ? "tcp(nodelay)" : "tcp") << ",127.0.0.1," << FRaw
                        << "\n"
                        << "  connector: serialdev," << RawDevice << ",9600n81,local\n"
                        << (Prompt ? "  options:\n    chardelay: false\n" : "") << "connection: &rfc2217\n"
                        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << FComPort << "\n"
                        << "  connector: serialdev," << ComPortDevice << ",9600n81,local\n";
  // -d: in the foreground, its log on stdout; -u: no UUCP lock files.
  FChild = std::make_unique<TChildProcess>(std::vector<std::string>{Program, "-d", "-u", "-c", Config},
                                           TChildProcess::TOptions{.ReadyText = "", .MergeStderr = true});
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!(TcpListening(FRaw) && TcpListening(FComPort))) {
    // A child that has exited ends the wait at once, without sitting out the 15 seconds.
    if (std::chrono::steady_clock::now() >= Deadline || !FChild->Running())
      throw std::runtime_error("ser2net did not start:\n" + Output());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

TSer2net::~TSer2net() {
  FChild.reset();
  std::filesystem::remove_all(FDir);
}

std::string TSer2net::Output() const {
  std::string All;
  for (const auto& L : FChild->Lines()) All += L + "\n";
  return All;
}

}  // namespace testsupport
