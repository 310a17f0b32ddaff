// Stands where a Wayland compositor would be, and misbehaves as told:
//
//   test_hostile_compositor --socket=PATH MODE
//
// Listens on the Unix socket PATH (made afresh) and serves every client
// that connects by MODE:
//   --silent          accepts, and never reads nor writes;
//   --garbage         answers whatever the client sends (and its arrival)
//                     with bytes that are no Wayland messages;
//   --slow=MS         speaks the protocol (a seat and ext_idle_notifier_v1
//                     among its globals) but answers each sync MS
//                     milliseconds late, and hangs up once it has answered
//                     the second, as the client's connection is made;
//   --flood           speaks the protocol at once, then sends "idled" and
//                     "resumed" on every notification as fast as the
//                     client takes them;
//   --flood-strangers as --flood, but on an object the client never made,
//                     whose events the client's library drops unseen;
//   --error=TEXT      answers the first request with a protocol error
//                     whose message is TEXT (the C escapes n r t e a and
//                     xHH after a backslash taken), then hangs up.
// Writes "ready" on standard output once it listens, and "connected" for
// each client it accepts; ends on SIGTERM.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { silent, garbage, slow, flood, flood_strangers, error };

struct Options {
  std::string socket;
  Mode mode = Mode::silent;
  int slow_ms = 0;
  std::string error_text;
};

// The wire: 32-bit words in the host's order; a message is the object id,
// then its size in bytes (header included) << 16 | the opcode, then the
// arguments; a string is its length with the NUL, then its bytes padded to
// a whole word.
class Message {
 public:
  Message(std::uint32_t object, std::uint16_t opcode) : object_(object), opcode_(opcode) {}
  Message& word(std::uint32_t value) {
    words_.push_back(value);
    return *this;
  }
  Message& string(std::string_view text) {
    word(static_cast<std::uint32_t>(text.size() + 1));
    // The bytes, the NUL and the padding, a word at a time.
    std::string padded(text);
    padded.resize((text.size() + 4) / 4 * 4, '\0');
    for (std::size_t at = 0; at < padded.size(); at += 4) {
      std::uint32_t value;
      std::memcpy(&value, padded.data() + at, sizeof value);
      word(value);
    }
    return *this;
  }
  std::string bytes() const {
    std::vector<std::uint32_t> all{object_,
                                   static_cast<std::uint32_t>((8 + 4 * words_.size()) << 16 | opcode_)};
    all.insert(all.end(), words_.begin(), words_.end());
    return std::string(reinterpret_cast<const char*>(all.data()), all.size() * 4);
  }

 private:
  std::uint32_t object_;
  std::uint16_t opcode_;
  std::vector<std::uint32_t> words_;
};

constexpr std::uint32_t display_id = 1;
// Our globals' names in the registry.
constexpr std::uint32_t seat_name = 1, notifier_name = 2;

struct Client {
  explicit Client(int fd) : fd(fd) {}
  int fd;
  std::string in, out;
  std::uint32_t registry = 0, notifier = 0;
  std::vector<std::uint32_t> notifications;
  // Syncs not yet answered, with when each is due.
  std::vector<std::pair<std::uint32_t, Clock::time_point>> syncs;
  int syncs_answered = 0;
  bool hang_up = false;
  bool idle = false;
  std::uint64_t garbage_seed = 0x9e3779b97f4a7c15u;
};

void done(Client& client, std::uint32_t callback) {
  client.out += Message(callback, 0).word(0).bytes();
  client.out += Message(display_id, 1).word(callback).bytes();  // delete_id
}

void garbage(Client& client) {
  // Not one header a client could take: the ids of objects it never made,
  // sizes that run past what follows.
  for (int i = 0; i < 1024; ++i) {
    client.garbage_seed ^= client.garbage_seed << 13;
    client.garbage_seed ^= client.garbage_seed >> 7;
    client.garbage_seed ^= client.garbage_seed << 17;
    auto word = static_cast<std::uint32_t>(client.garbage_seed);
    client.out.append(reinterpret_cast<const char*>(&word), 4);
  }
}

// One request from the client, by its object and opcode.
void request(const Options& options, Client& client, std::uint32_t object, std::uint16_t opcode,
             const std::uint32_t* args, std::size_t words) {
  if (client.hang_up) return;
  if (options.mode == Mode::error) {
    client.out += Message(display_id, 0).word(display_id).word(0).string(options.error_text).bytes();
    client.hang_up = true;
    return;
  }
  if (object == display_id && opcode == 0 && words >= 1) {  // sync
    auto due =
        Clock::now() + std::chrono::milliseconds(options.mode == Mode::slow ? options.slow_ms : 0);
    client.syncs.emplace_back(args[0], due);
  } else if (object == display_id && opcode == 1 && words >= 1) {  // get_registry
    client.registry = args[0];
    client.out += Message(client.registry, 0).word(seat_name).string("wl_seat").word(7).bytes();
    client.out +=
        Message(client.registry, 0).word(notifier_name).string("ext_idle_notifier_v1").word(1).bytes();
  } else if (object == client.registry && opcode == 0 && words >= 3) {  // bind
    std::uint32_t name = args[0];
    std::uint32_t length_words = (args[1] + 3) / 4;
    if (words < 2 + length_words + 2) return;
    std::uint32_t id = args[2 + length_words + 1];
    if (name == notifier_name) client.notifier = id;
  } else if (client.notifier && object == client.notifier && opcode == 1 && words >= 1) {
    client.notifications.push_back(args[0]);  // get_idle_notification
  }
}

void read_requests(const Options& options, Client& client) {
  char buffer[4096];
  ssize_t got = recv(client.fd, buffer, sizeof buffer, MSG_DONTWAIT);
  if (got == 0) {
    client.hang_up = true;
    client.out.clear();
    return;
  }
  if (got < 0) return;
  if (options.mode == Mode::garbage) return garbage(client);
  client.in.append(buffer, static_cast<std::size_t>(got));
  while (client.in.size() >= 8) {
    std::uint32_t header[2];
    std::memcpy(header, client.in.data(), 8);
    std::size_t size = header[1] >> 16;
    if (size < 8 || size % 4) {
      client.hang_up = true;
      return;
    }
    if (client.in.size() < size) break;
    std::vector<std::uint32_t> args((size - 8) / 4);
    std::memcpy(args.data(), client.in.data() + 8, size - 8);
    request(options, client, header[0], static_cast<std::uint16_t>(header[1] & 0xffff), args.data(),
            args.size());
    client.in.erase(0, size);
  }
}

void answer_due(const Options& options, Client& client) {
  auto now = Clock::now();
  for (auto it = client.syncs.begin(); it != client.syncs.end();) {
    if (it->second > now) {
      ++it;
      continue;
    }
    done(client, it->first);
    it = client.syncs.erase(it);
    if (++client.syncs_answered == 2 && options.mode == Mode::slow) client.hang_up = true;
  }
  if (options.mode == Mode::flood && client.out.size() < 65536)
    for (int i = 0; i < 256; ++i)
      for (auto notification : client.notifications) {
        client.out += Message(notification, client.idle ? 1 : 0).bytes();
        client.idle = !client.idle;
      }
  // An id far above any the client has made; sent once the client's
  // notification is there, as a flood would come.
  constexpr std::uint32_t stranger = 0x00f00000;
  if (options.mode == Mode::flood_strangers && !client.notifications.empty() &&
      client.out.size() < 65536)
    for (int i = 0; i < 256; ++i) {
      client.out += Message(stranger, client.idle ? 1 : 0).bytes();
      client.idle = !client.idle;
    }
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--socket="))
      options.socket = arg.substr(9);
    else if (arg == "--silent")
      options.mode = Mode::silent;
    else if (arg == "--garbage")
      options.mode = Mode::garbage;
    else if (arg == "--flood")
      options.mode = Mode::flood;
    else if (arg == "--flood-strangers")
      options.mode = Mode::flood_strangers;
    else if (arg.starts_with("--slow=")) {
      options.mode = Mode::slow;
      options.slow_ms = std::stoi(std::string(arg.substr(7)));
    } else if (arg.starts_with("--error=")) {
      options.mode = Mode::error;
      std::string_view text = arg.substr(8);
      for (std::size_t j = 0; j < text.size(); ++j) {
        if (text[j] != '\\' || j + 1 == text.size()) {
          options.error_text += text[j];
          continue;
        }
        char c = text[++j];
        if (c == 'n')
          options.error_text += '\n';
        else if (c == 'r')
          options.error_text += '\r';
        else if (c == 't')
          options.error_text += '\t';
        else if (c == 'e')
          options.error_text += '\x1b';
        else if (c == 'a')
          options.error_text += '\a';
        else if (c == 'x' && j + 2 < text.size()) {
          options.error_text +=
              static_cast<char>(std::stoi(std::string(text.substr(j + 1, 2)), nullptr, 16));
          j += 2;
        } else
          options.error_text += c;
      }
    } else
      return false;
  }
  return !options.socket.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: test_hostile_compositor --socket=PATH "
                 "--silent|--garbage|--slow=MS|--flood|--flood-strangers|--error=TEXT\n");
    return 2;
  }
  unlink(options.socket.c_str());
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (options.socket.size() >= sizeof address.sun_path) return 1;
  std::strcpy(address.sun_path, options.socket.c_str());
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener, 16) != 0) {
    std::perror("test_hostile_compositor");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<int, Client> clients;
  for (;;) {
    std::vector<pollfd> fds{{listener, POLLIN, 0}};
    for (auto& [fd, client] : clients) {
      short events = options.mode == Mode::silent ? 0 : POLLIN;
      if (!client.out.empty() || options.mode == Mode::flood || options.mode == Mode::flood_strangers)
        events |= POLLOUT;
      fds.push_back({fd, events, 0});
    }
    int timeout = -1;
    for (auto& [fd, client] : clients)
      for (auto& [id, due] : client.syncs) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
        int ms = left < 0 ? 0 : static_cast<int>(left) + 1;
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
    if (poll(fds.data(), fds.size(), timeout) < 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        std::printf("connected\n");
        std::fflush(stdout);
        auto& client = clients.emplace(fd, Client(fd)).first->second;
        if (options.mode == Mode::garbage) garbage(client);
      }
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      auto& client = clients.at(fds[i].fd);
      if (options.mode == Mode::silent) {
        if (fds[i].revents & (POLLHUP | POLLERR)) client.hang_up = true;
      } else if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        read_requests(options, client);
      }
      answer_due(options, client);
      if (!client.out.empty()) {
        ssize_t sent =
            send(client.fd, client.out.data(), client.out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0)
          client.out.erase(0, static_cast<std::size_t>(sent));
        else if (sent < 0 && errno != EAGAIN) {
          client.hang_up = true;
          client.out.clear();
        }
      }
      if (client.hang_up && client.out.empty()) {
        close(client.fd);
        clients.erase(fds[i].fd);
      }
    }
  }
}
