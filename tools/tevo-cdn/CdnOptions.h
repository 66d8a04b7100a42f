#pragma once
// What tevo-cdn is told on its command line: the folder it serves, where it listens, the faults it
// injects and the bounds it holds its clients to. CdnServer, CdnResponder and Http2Connection read
// it; nothing changes it once the server runs.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tevo::cdn {

struct CdnOptions {
  std::filesystem::path root;
  std::string host = "127.0.0.1";
  int port = 0;                              // 0: the system picks a free port
  int latencyMs = 0;                         // added before every response (every stream's, on HTTP/2)
  uint64_t bandwidth = 0;                    // bytes per second over all connections; 0: no cap
  double errorRate = 0;                      // share of requests answered with errorStatus
  int errorStatus = 503;
  double cutRate = 0;                        // share of bodies cut off after half of them
  double resetRate = 0;                      // share of connections reset at their first request
                                             // (on HTTP/2: of streams reset at their request)
  std::vector<std::string> failPaths;        // path prefixes always answered with errorStatus
  std::vector<std::string> stallPaths;       // path prefixes read and never answered
  uint64_t seed = 1;
  int headTimeoutSeconds = 5;                // a request head must be complete this long after the
                                             // connection's start or the previous response
  int sendTimeoutSeconds = 30;               // a response that cannot move for this long ends its connection
  bool quiet = false;                        // no per-request log
  bool http2 = true;                         // a connection that opens with the HTTP/2 preface speaks HTTP/2
  std::filesystem::path receiverFile;        // set: accept analytics batches and append their events here
  std::string receiverProject;               // the project id batches must carry; empty: any
  uint64_t receiverMaxBody = 1 << 20;        // the largest batch accepted, in bytes
};

}  // namespace tevo::cdn
