// What the real servers that tests start have in common: ending the server's
// process and reading and writing the files it serves.
#pragma once

#include <string>
#include <sys/types.h>

namespace ServerProcess {

// Ends the server (SIGTERM, then waits for it) when APid is set, then sets
// APid to -1 and removes ADir (when not empty) with everything in it.
void Stop(pid_t& APid, const std::string& ADir);
// As Stop, for a server that leaves processes of its own behind when it
// ends (sshd's sessions, started in sessions of their own): ends them too
// (SIGTERM, then SIGKILL after a bound).
void StopTree(pid_t& APid, const std::string& ADir);
// Writes AContent as ARoot/AName. Throws std::runtime_error when it cannot.
void PutFile(const std::string& ARoot, const std::string& AName, const std::string& AContent);
// The contents of ARoot/AName. Throws std::runtime_error when it cannot be read.
std::string GetFile(const std::string& ARoot, const std::string& AName);
// A file of /proc (APath); empty when its process has gone meanwhile (a
// stream would raise an exception for such a read).
std::string ReadProcFile(const std::string& APath);

}  // namespace ServerProcess
