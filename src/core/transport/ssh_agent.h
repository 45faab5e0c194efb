#pragma once
// A small ssh-agent client (the key list and signing requests) and a
// filtering agent that shows libssh only the keys a hop may offer.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/task.h"

namespace bexlune::transport {

struct AgentKey {
  std::string blob;  // public key in SSH wire form
  std::string comment;
};

class AgentClient {
 public:
  // Connects to the agent's Unix socket.
  static Result<std::shared_ptr<AgentClient>> Dial(const std::string& path);
  ~AgentClient();
  AgentClient(const AgentClient&) = delete;
  AgentClient& operator=(const AgentClient&) = delete;

  Result<std::vector<AgentKey>> List();
  // One request/answer exchange of raw agent messages (type byte first).
  Result<std::string> Call(const std::string& request);

 private:
  explicit AgentClient(int fd) : fd_(fd) {}
  int fd_;
  std::mutex mu_;
};

// Serves the agent protocol on one end of a socketpair: lists only `keys`
// and passes signing requests for them to the real agent. The other end is
// handed to libssh. Stops and joins on destruction.
class FilteringAgent {
 public:
  static Result<std::unique_ptr<FilteringAgent>> Start(std::shared_ptr<AgentClient> agent,
                                                       std::vector<AgentKey> keys);
  ~FilteringAgent();
  // The socket for libssh (libssh closes it when its session is freed).
  int TakeClientFd();

 private:
  FilteringAgent() = default;
  void serve();
  std::shared_ptr<AgentClient> agent_;
  std::vector<AgentKey> keys_;
  int serverFd_ = -1;
  int clientFd_ = -1;
  int stopFd_ = -1;
  TaskGroup thread_;
};

}  // namespace bexlune::transport
