#pragma once
// A Python peer script on a free port: it prints the port on its first
// line and ends when its standard input closes.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace ovik::test {

class TScriptPeer {
public:
  TScriptPeer(const std::string& Script, const std::string& Argument) {
    int in[2], out[2];
    if (::pipe(in) != 0) return;
    if (::pipe(out) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execl("/usr/bin/python3", "python3", Script.c_str(), Argument.c_str(), (char*)nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    FInput = in[1];
    FILE* f = ::fdopen(out[0], "r");
    char line[32] = {};
    if (f && std::fgets(line, sizeof line, f)) Port = std::atoi(line);
    if (f) std::fclose(f);
  }
  ~TScriptPeer() {
    if (FInput >= 0) ::close(FInput);
    if (FPid > 0) ::waitpid(FPid, nullptr, 0);
  }
  TScriptPeer(const TScriptPeer&) = delete;
  TScriptPeer& operator=(const TScriptPeer&) = delete;
  int Port = 0;

private:
  pid_t FPid = -1;
  int FInput = -1;
};

}  // namespace ovik::test
