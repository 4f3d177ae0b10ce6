// Links over the network. Each LAN link has a thread of its own with a small
// queue of commands (connect, send, receive, disconnect, quit); every call
// of the TCP library for that link runs there. The exports hand a command to
// the thread and wait on the link's states, which the thread sets when the
// command is done. Each link has its own connection.
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "lib/QvWKL766Comm/DebugLog.h"
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/QvTcpCom766/QvTcpCom766.h"

namespace quorvel::wkl766 {

// Runs one link's network commands one after another on its own thread. An export fills the
// record, sets a running state and posts a command; the thread does the work, stores the outcome
// in the record and wakes the export. The queue has its own mutex, apart from the record's, so
// posting does not wait for a command in progress.
class LanWorker {
 public:
  enum class Command { Connect, Send, Receive, Disconnect, Quit };

  explicit LanWorker(LinkRecord& link) : link_(link) {}
  ~LanWorker() { Stop(); }

  // Starts the thread; false when it cannot be started.
  bool Start() {
    try {
      // The thread keeps a pointer to this object, so the worker must stay at one address; the
      // record holds it by unique_ptr for that.
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  void Post(Command command) {
    {
      std::lock_guard<std::mutex> lock(m_);
      queue_.push_back(command);
    }
    wake_.notify_one();
  }

  // Quit goes to the back of the queue, so commands posted earlier are finished first. The caller
  // must not hold the record's lock, since Quit's Disconnect takes it and the join would wait
  // forever. After the join the thread is no longer joinable, and a second call returns at once.
  void Stop() {
    if (!thread_.joinable()) return;
    Post(Command::Quit);
    thread_.join();
  }

 private:
  void Run() {
    for (;;) {
      Command command;
      {
        std::unique_lock<std::mutex> lock(m_);
        // The test on the queue catches a command posted before the thread began to wait, and
        // wakeups without a command.
        wake_.wait(lock, [this] { return !queue_.empty(); });
        command = queue_.front();
        queue_.pop_front();
      }
      switch (command) {
        case Command::Connect:
          Connect();
          break;
        case Command::Send:
          Send();
          break;
        case Command::Receive:
          Receive();
          break;
        case Command::Disconnect:
          Disconnect();
          // Set here and not in Disconnect, which also serves a failed connect and Quit, where no
          // close is waiting.
          link_.SetState(link_.closeState, kDone);
          break;
        case Command::Quit:
          Disconnect();
          return;
      }
    }
  }

  int32_t Handle() const {
    std::lock_guard<std::mutex> lock(link_.m);
    return link_.tcpHandle;
  }

  // Takes the handle out of the record under the lock and closes it after letting go. The 0 left
  // behind makes a repeated call do nothing, as when an open fails and LanClose posts another
  // disconnect.
  void Disconnect() {
    int32_t handle = 0;
    {
      std::lock_guard<std::mutex> lock(link_.m);
      handle = link_.tcpHandle;
      link_.tcpHandle = 0;
    }
    if (handle != 0) QvTcpCom_DisConnect(handle);
  }

  // Reads until `expected` has arrived whole, what arrived already differs
  // from it, or the step's time (bounded by the connect's) ran out: what
  // arrived, empty when nothing did. A prompt split by the network is joined.
  std::string ReadReply(int32_t handle, const std::string& expected, int64_t stepEnd, int64_t connectEnd) {
    std::string got;
    const int64_t end = stepEnd < connectEnd ? stepEnd : connectEnd;
    // Goes on while what arrived is a proper beginning of the expected text. For "login", "lo"
    // reads on, "lx" stops at once, and "login:" stops because it is long enough. The empty string
    // counts as a match, so the first read takes place.
    while (got.size() < expected.size() && got.compare(0, got.size(), expected, 0, got.size()) == 0) {
      const int64_t left = end - NowMs();
      if (left <= 0) break;
      // Waits in slices of at most 50 ms, and less near the end: with 30 ms left it asks for 30.
      if (QvTcpCom_WaitRecv(handle, static_cast<int32_t>(left < 50 ? left : 50)) < 0) break;
      char buffer[16];
      const int32_t n = QvTcpCom_Recv(handle, reinterpret_cast<uint8_t*>(buffer), 16);
      if (n < 0) break;
      got.append(buffer, static_cast<size_t>(n));
    }
    return got;
  }

  // The login exchange: "login" prompt, the password with its carriage
  // return, "OK". 0, -29 refused, other negative: failed.
  int32_t Login(int32_t handle, int64_t connectEnd) {
    const Limits& limits = LibraryLimits();
    // Each step has its own limit, but the connect's end caps it. With 20000 ms for the whole and
    // 10000 for a step, a connection that took 15000 ms leaves the prompt about 5000.
    const std::string prompt = ReadReply(handle, "login", NowMs() + limits.loginStepMs, connectEnd);
    if (prompt.empty()) return QVWKL766_ERR_TIMEOUT;
    if (prompt.compare(0, 5, "login") != 0) return QVWKL766_ERR_RECVDATA;
    Pause(100);
    std::string password;
    {
      // The password is copied so that the lock is not held while sending.
      std::lock_guard<std::mutex> lock(link_.m);
      password = link_.password;
    }
    const int32_t sent = QvTcpCom_Send(handle, reinterpret_cast<const uint8_t*>(password.data()),
                                       static_cast<int32_t>(password.size()));
    // Overwrites the characters but keeps the string's length, which the next test still needs.
    std::fill(password.begin(), password.end(), '\0');
    if (sent < static_cast<int32_t>(password.size())) return QVWKL766_ERR_SEND;
    const std::string answer = ReadReply(handle, "OK", NowMs() + limits.loginStepMs, connectEnd);
    if (answer.empty()) return QVWKL766_ERR_TIMEOUT;
    return answer.compare(0, 2, "OK") == 0 ? 0 : QVWKL766_ERR_LOGIN;
  }

  // Opens the connection, logs in and reports through connectState and the result. The opener
  // waits on the result, so that is set last.
  void Connect() {
    std::string host;
    uint16_t port = 0;
    {
      std::lock_guard<std::mutex> lock(link_.m);
      host = link_.host;
      port = link_.tcpPort;
    }
    const int64_t connectEnd = NowMs() + LibraryLimits().connectMs;
    int32_t handle = 0;
    int32_t outcome = QVWKL766_ERR_CONNECT;
    if (QvTcpCom_Connect(host.c_str(), port, LibraryLimits().connectMs, &handle) == 0) {
      {
        // Stored before the login starts, so that Disconnect finds the handle if the login fails.
        std::lock_guard<std::mutex> lock(link_.m);
        link_.tcpHandle = handle;
      }
      const int32_t login = Login(handle, connectEnd);
      if (login == 0) {
        link_.SetState(link_.connectState, kDone);
        outcome = 1;
      } else if (NowMs() >= connectEnd) {
        link_.SetState(link_.connectState, kConnectFailed);
        outcome = QVWKL766_ERR_CONNECT;  // no login outcome within the connect's time
      } else if (login == QVWKL766_ERR_LOGIN) {
        link_.SetState(link_.connectState, kLoginRefused);
        outcome = QVWKL766_ERR_LOGIN;
      } else {
        link_.SetState(link_.connectState, kLoginFailed);
        outcome = QVWKL766_ERR_LOGIN_TR;
      }
    } else {
      link_.SetState(link_.connectState, kConnectFailed);
    }
    // The failed connection is closed before the result wakes the opener, which then releases the
    // id for reuse.
    if (outcome != 1) Disconnect();
    link_.SetResult(outcome);
  }

  void Send() {
    Bytes data;
    {
      std::lock_guard<std::mutex> lock(link_.m);
      // Works on its own copy, so the lock is free during the sending.
      data = link_.sendCopy;
    }
    const int32_t handle = Handle();
    const int64_t end = NowMs() + LibraryLimits().sendMs;
    size_t done = 0;
    // An empty copy fails without a call to the TCP library.
    int32_t outcome = data.empty() ? -1 : 0;
    while (outcome == 0) {
      const int32_t n = QvTcpCom_Send(handle, data.data() + done, static_cast<int32_t>(data.size() - done));
      if (n < 0) {
        LogLine("<!>QvTcpCom_Send Err(%08x)", link_.id);
        // The sum is updated inside the test. Of 1000 bytes, a first call that takes 600 leaves
        // done at 600, and the next one offers the remaining 400 from there.
        outcome = -1;
      } else if ((done += static_cast<size_t>(n)) == data.size()) {
        outcome = 1;
      } else if (NowMs() >= end) {
        LogLine("<!>LAN Send TimeOut(%08x)", link_.id);
        outcome = -1;
      } else if (n == 0) {
        Pause(1);
      }
    }
    {
      std::lock_guard<std::mutex> lock(link_.m);
      link_.sendCopy.clear();
      link_.sendCopy.shrink_to_fit();
      // Result and state change under one lock, so LanSend, which waits on the state, finds the
      // matching result when it wakes.
      link_.result.store(outcome);
      link_.sendState.store(kDone);
    }
    link_.changed.notify_all();
  }

  void Receive() {
    const int32_t handle = Handle();
    // A closed or failed connection never delivers again: the receive ends
    // at once instead of looking at it until its time runs out.
    const ReadFn read = [handle](uint8_t* buffer, int32_t count) {
      const int32_t n = QvTcpCom_Recv(handle, buffer, count);
      // ReceiveTFrame treats other negative values as a read to try again, so a failure has to be
      // turned into kLinkGone to end the receive.
      return n < 0 ? kLinkGone : n;
    };
    const IdleFn idle = [handle](int32_t ms) { QvTcpCom_WaitRecv(handle, ms); };
    const int32_t got = ReceiveTFrame(link_, read, idle);
    {
      std::lock_guard<std::mutex> lock(link_.m);
      // After a success the buffer must stay, because RecvComm still copies the frame out of it;
      // after a failure there is nothing to copy.
      if (got < 0) {
        link_.sendCopy.clear();
        link_.recvBuffer.Free();
      }
      link_.recvState.store(kDone);
    }
    link_.changed.notify_all();
  }

  LinkRecord& link_;
  std::mutex m_;
  std::condition_variable wake_;
  std::deque<Command> queue_;
  std::thread thread_;
};

LinkRecord::LinkRecord(uint32_t linkId) : id(linkId) {}
// Defined here, where LanWorker is complete, as the unique_ptr needs that to delete it. The worker
// is the record's last field and so is destroyed first, which joins the thread while the mutex and
// states it uses still exist.
LinkRecord::~LinkRecord() = default;

void StopLanWorker(LinkRecord& link) {
  std::unique_ptr<LanWorker> worker;
  {
    std::lock_guard<std::mutex> lock(link.m);
    // The worker is moved out under the lock and stopped after it is let go, because the thread
    // needs the same lock to disconnect before it ends.
    worker = std::move(link.worker);
  }
  if (worker) worker->Stop();
}

namespace {

// Gives a LAN id back: states cleared, transport none, secrets wiped.
void Release(LinkRecord& link) {
  // Transport none and an idle connect state are what TakeLanId looks for, so the id may be handed
  // out again once this lock is released. The worker and its thread stay for the next open.
  std::lock_guard<std::mutex> lock(link.m);
  std::fill(link.password.begin(), link.password.end(), '\0');
  link.password.clear();
  link.connectState.store(kIdle);
  link.sendState.store(kIdle);
  link.recvState.store(kIdle);
  link.closeState.store(kIdle);
  link.transport.store(kNone);
}

// Returns a plain pointer; the record keeps ownership, and it stays valid until StopLanWorker
// takes the worker away.
LanWorker* WorkerOf(LinkRecord& link) {
  std::lock_guard<std::mutex> lock(link.m);
  return link.worker.get();
}

}  // namespace

int32_t LanSend(LinkRecord& link, const uint8_t* data, int32_t length) {
  if (LogOn()) LogLine("LAN Send Start(%08x) %s...", link.id, HexHead(data, length).c_str());
  LanWorker* worker = WorkerOf(link);
  if (worker == nullptr) {
    LogLine("<!>Dlg NULL(%08x)", link.id);
    return QVWKL766_ERR_SERIALNUM;
  }
  if (data == nullptr || length <= 0) {
    LogLine("LAN Send Result(%08x)=%d", link.id, QVWKL766_ERR_SEND);
    return QVWKL766_ERR_SEND;
  }
  try {
    std::lock_guard<std::mutex> lock(link.m);
    // The bytes are copied, so the thread does not read the caller's memory. The running state
    // must be set before the post: set afterwards, it could overwrite the thread's kDone, and the
    // wait below would not end.
    link.sendCopy.assign(data, data + length);
    link.result.store(0);
    link.sendState.store(kRunning);
  } catch (const std::bad_alloc&) {
    return QVWKL766_ERR_SEND;
  }
  worker->Post(LanWorker::Command::Send);
  // Has no time limit of its own; the thread's send limit ends it.
  link.WaitUntil([&] { return link.sendState.load() != kRunning; });
  link.SetState(link.sendState, kIdle);
  const int32_t result = link.result.load() < 0 ? QVWKL766_ERR_SEND : 0;
  LogLine("LAN Send Result(%08x)=%d", link.id, result);
  return result;
}

// Expects RecvComm to have armed the buffer and set the result to 0. The frame stays in the
// record, and the answer is 1 for success, not the length.
int32_t LanReceive(LinkRecord& link) {
  LanWorker* worker = WorkerOf(link);
  if (worker == nullptr) {
    LogLine("<!>Dlg NULL(%08x)", link.id);
    return QVWKL766_ERR_SERIALNUM;
  }
  link.SetState(link.recvState, kRunning);
  worker->Post(LanWorker::Command::Receive);
  link.WaitUntil([&] { return link.recvState.load() != kRunning; });
  link.SetState(link.recvState, kIdle);
  return link.result.load();
}

int32_t LanClose(LinkRecord& link) {
  LogLine("Close Start(%08x)", link.id);
  // A close during a transfer is refused, not queued behind it, where it could wait for the whole
  // send or receive time.
  if (link.sendState.load() == kRunning || link.recvState.load() == kRunning) {
    LogLine("<!>CloseComm LAN Comminucation in Progress(%08x)", link.id);
    return QVWKL766_ERR_IN_PROGRESS;
  }
  if (LanWorker* worker = WorkerOf(link)) {
    link.SetState(link.closeState, kRunning);
    worker->Post(LanWorker::Command::Disconnect);
    link.WaitUntil([&] { return link.closeState.load() != kRunning; });
  }
  // Comes after the thread has disconnected, so the id cannot be taken by a new open while its old
  // connection is still up.
  Release(link);
  LogLine("LAN Close Complete(%08x)", link.id);
  return 0;
}

}  // namespace quorvel::wkl766

using namespace quorvel::wkl766;

extern "C" int32_t QvWKL766_OpenLANComm(const char* host, uint32_t port, const char* password,
                                        int32_t lanFlag, int32_t* linkId) {
  if (linkId == nullptr) return QVWKL766_ERR_ARGUMENT;
  *linkId = 0;
  // Takes the id before the arguments are checked, so each refusal below has to release it.
  const auto link = LinkTable::Instance().TakeLanId();
  if (!link) {
    LogLine("<!>Sb_Set_MngTable Err(%08x)=%d", 0u, QVWKL766_ERR_MEMORY_CREATE);
    return QVWKL766_ERR_MEMORY_CREATE;
  }
  *linkId = static_cast<int32_t>(link->id);
  LogLine("Connect Start(%08x %s[%d]", link->id, host != nullptr ? host : "",
          static_cast<int>(port & 0xFFFF));
  // The null tests stand first because strlen must not see a null pointer. A host of 127
  // characters and a password of 64 still pass.
  if (lanFlag == 0 || host == nullptr || password == nullptr || std::strlen(host) > 127 ||
      std::strlen(password) > 64 || !LanPasswordAcceptable(password)) {
    LogLine("<!>Argument Err(%08x)", link->id);
    Release(*link);
    return QVWKL766_ERR_ARGUMENT;
  }
  if (link->connectState.load() != kIdle || link->sendState.load() != kIdle ||
      link->recvState.load() != kIdle || link->closeState.load() != kIdle) {
    LogLine("<!>Comminucation in Progress(%08x)", link->id);
    Release(*link);
    return QVWKL766_ERR_IN_PROGRESS;
  }
  LanWorker* worker = nullptr;
  {
    std::lock_guard<std::mutex> lock(link->m);
    link->lanFlag = lanFlag;
    link->host = host;
    link->tcpPort = static_cast<uint16_t>(port);
    link->password = std::string(password) + "\r";
    link->connectState.store(kRunning);
    link->result.store(0);
    // A reopened id keeps its worker. A new thread may be started under the lock because it first
    // waits on its own queue; if the start fails, there is no thread to join and the reset returns
    // at once.
    if (!link->worker) {
      link->worker = std::make_unique<LanWorker>(*link);
      if (!link->worker->Start()) link->worker.reset();
    }
    worker = link->worker.get();
  }
  if (worker == nullptr) {
    LogLine("<!>Create Thread Err(%08x)", link->id);
    Release(*link);
    return QVWKL766_ERR_CREATE_THD;
  }
  worker->Post(LanWorker::Command::Connect);
  // Waits on the result and not on connectState, which is set earlier, before a failed connection
  // has been closed.
  link->WaitUntil([&] { return link->result.load() != 0; });
  const int32_t result = link->result.load();
  if (result == 1) {
    LogLine("Connect Success(%08x)", link->id);
    return 0;
  }
  LogLine("<!>Connect Result=%d(%08x)", result, link->id);
  // Also returns the id: the handle is already 0, so the disconnect does nothing and the release
  // does the rest.
  LanClose(*link);
  return result;
}
