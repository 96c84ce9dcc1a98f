#pragma once
// The server text of the connect dialog: a host name or address, optionally
// followed by ":port".

#include <string>

struct TServerAddress {
  std::string Host;
  int Port = 21;
};

// Splits "host:port" (port 1 to 65535, host without ":") into its parts;
// any other text is taken whole as the host, with the FTP port 21.
TServerAddress ParseServerText(const std::string& text);
