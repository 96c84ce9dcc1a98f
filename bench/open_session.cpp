// Time of OpenSession (connect, greeting, USER, PASS, TYPE, SYST) against the
// local scripted server, with and without the anti-freeze in use (the timed
// connect and the plain blocking connect). Prints the median of many runs.
//
//   open_session [ITERATIONS]
#include "IdAntiFreeze.h"
#include "IdFTP.h"
#include "ScriptedFtpServer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

struct TFigures {
  double Median, P90, Min, Max;
};

TFigures Measure(TScriptedFtpServer& AServer, int AIterations) {
  std::vector<double> ms;
  ms.reserve(static_cast<size_t>(AIterations));
  TIdFTP ftp;
  ftp.Host = AServer.Address();
  ftp.Port = AServer.Port();
  ftp.Username = "bench";
  ftp.Password = "bench";
  for (int i = 0; i < AIterations; ++i) {
    auto start = std::chrono::steady_clock::now();
    ftp.OpenSession(true, -1);
    auto stop = std::chrono::steady_clock::now();
    ftp.CloseSession();
    ms.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.front(), ms.back()};
}

void Print(const char* AWhat, const TFigures& AFigures) {
  std::printf("%-40s median %.3f ms  p90 %.3f ms  min %.3f ms  max %.3f ms\n", AWhat, AFigures.Median, AFigures.P90,
              AFigures.Min, AFigures.Max);
}

}  // namespace

int main(int argc, char** argv) {
  const int iterations = argc > 1 ? std::max(1, std::atoi(argv[1])) : 500;
  TScriptedFtpServer server;
  std::printf("OpenSession against the scripted server on 127.0.0.1, %d runs each\n", iterations);
  Print("blocking connect (no anti-freeze)", Measure(server, iterations));
  {
    TIdAntiFreeze antiFreeze;
    antiFreeze.OnProcess = [](bool) {};
    Print("timed connect (anti-freeze active)", Measure(server, iterations));
  }
  return 0;
}
