// The floor: the least a server can do for paced players, as a yardstick for
// the game server's output. No game logic: it accepts loopback connections,
// answers each echo (method 202) to its sender and relays each movement to
// every other connection of the sender's group. One thread waits on a
// readiness set (epoll on Linux), reads what is ready, and then makes one send
// per connection with output; what a socket does not take waits for it to
// become writable.
//
// A connection first sends 8 bytes in the clear: its group and its actor id
// (u32 little-endian each); then client frames. Its frames are enciphered both
// ways as the game server's are (each frame on its own, with the connection's
// own key tables), with a key the floor and its load client both derive from
// the actor id; the bytes on the wire are those of the game server's answers.
// With --plain they go in the clear (the load client must then be given
// --plain too).
//
// Its passes have the game server's world's shape: wait once, serve every
// ready connection, then one send per connection that was given output. The
// world's passes are longer (its work per message is larger), so each of its
// sends carries more frames; with --frames-per-send R the floor gathers its
// passes' output until it holds R frames for each connection with output (100
// ms at most) before it sends, so that it does the same network work as the
// program it is set beside: the same frames in the same number of sends.
//
// With --echo it is instead the plainest server there is, a check that the
// floor is no slower than it should be: the same frames, but each answer and
// each relay is sent the moment it is made, one send per frame (output is
// kept only while a socket does not take it).
//
// The program starts the load client the way the game server does
// (cindervault.exe from the current folder, with the load options in the
// environment), serves until it ends, and prints what it sent:
//   floor output: F frames in S sends, C connections
// Usage: bench_floor [--port P] [--client PROGRAM] [--echo | --frames-per-send R] [--plain]
//   (default 8102, cindervault.exe, a send for each pass, enciphered)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/byte_order.h"
#include "common/socket_address.h"
#include "game/net/frame_builder.h"
#include "game/net/frame_walk.h"
#include "game/net/packet_reader.h"
#include "game/net/packet_writer.h"
#include "game/net/session_cipher.h"
#include "platform/readiness.h"
#include "platform/socket.h"
#include "platform/system.h"
#include "tools/paced_load.h"

namespace {

using ms::LoadLE16;
using ms::LoadLE32;

constexpr std::uint32_t kListenKey = 0xFFFFFFF0u;
constexpr std::size_t kMaxFrame = 8192;
constexpr std::size_t kRetained = 16384;  // buffer capacity kept once drained
// The longest the floor holds output back while it gathers (--frames-per-send).
constexpr std::uint64_t kGatherNs = 100000000;

struct floorConnection_t {
  platform::SocketHandle socket = platform::kInvalidSocket;
  bool joined = false;
  std::uint32_t group = 0, actor = 0;
  sessionCipher_t cipher{};
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  std::size_t outAt = 0;
  bool dirty = false;
  bool waitsWritable = false;
};

struct floor_t {
  platform::ReadinessSet set;
  std::vector<std::unique_ptr<floorConnection_t>> connections;  // by key
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> groups;
  std::vector<std::uint32_t> dirty;
  std::uint64_t frames = 0, sends = 0, accepted = 0;
  bool echo = false;   // send each frame as it is made
  bool plain = false;  // no ciphers
};

void WaitWritable(floor_t* f, std::uint32_t key, bool wait) {
  floorConnection_t* c = f->connections[key].get();
  if (wait == c->waitsWritable) return;
  c->waitsWritable = wait;
  f->set.Change(c->socket, static_cast<std::uint8_t>(platform::kPollRead | (wait ? platform::kPollWrite : 0)), key);
}

// A relay's frame is built once and enciphered for each recipient, in place
// in its output.
void Queue(floor_t* f, std::uint32_t key, const frameBuffer_t& frame) {
  floorConnection_t* c = f->connections[key].get();
  if (c == nullptr) return;
  ++f->frames;
  const std::size_t start = c->out.size();
  c->out.insert(c->out.end(), frame.bytes, frame.bytes + frame.length);
  if (!f->plain) EncipherPayload(&c->cipher, c->out.data() + start + 4, frame.length - 4);
  if (f->echo && start == 0) {
    const int n = platform::SendSocket(c->socket, c->out.data(), static_cast<int>(frame.length));
    ++f->sends;
    if (n == static_cast<int>(frame.length)) {
      c->out.clear();
      return;
    }
    if (n > 0) c->outAt = static_cast<std::size_t>(n);
    // What the socket did not take waits for it to become writable (a
    // failed socket shows as readable and ends at its next read).
    WaitWritable(f, key, true);
  }
  if (f->echo) return;
  if (!c->dirty) {
    c->dirty = true;
    f->dirty.push_back(key);
  }
}

std::int32_t Coordinate(const std::uint8_t* sub, std::uint32_t at) {
  const std::uint32_t raw = (std::uint32_t{sub[at]} << 16) | (std::uint32_t{sub[at + 2]} << 8) | sub[at + 4];
  return static_cast<std::int32_t>(raw << 8) >> 8;
}

struct subContext_t {
  floor_t* f;
  std::uint32_t key;
};

bool OnSub(void* context, const std::uint8_t* sub, std::uint32_t size) {
  auto* ctx = static_cast<subContext_t*>(context);
  floorConnection_t* c = ctx->f->connections[ctx->key].get();
  if (size < 4) return true;
  frameBuffer_t frame;
  if (LoadLE16(sub + 2) == kSubClassMovement) {
    if (size < 66) return true;
    const movementUpdate_t update{c->actor, Coordinate(sub, 30), Coordinate(sub, 38), Coordinate(sub, 46),
                                  LoadLE16(sub + 54), sub[58], LoadLE16(sub + 61), LoadLE16(sub + 64)};
    if (!BuildMovementFrame(&frame, update)) return true;
    for (std::uint32_t other : ctx->f->groups[c->group]) {
      if (other != ctx->key) Queue(ctx->f, other, frame);
    }
    return true;
  }
  clientMethodCall_t call;
  if (!ReadClientMethodCall(sub, size, receiveRules_t::kWorld, &call) || call.method != 202) return true;
  packetReader_t r;
  Attach(&r, call.args, call.n);
  if (!ReadTupleHeader(&r)) return true;
  const packetWriter_t w = LongArgs(ReadInt64(&r));
  if (BuildMethodCallFrame(&frame, c->actor, 202, w.buffer, w.position)) Queue(ctx->f, ctx->key, frame);
  return true;
}

void Drop(floor_t* f, std::uint32_t key) {
  floorConnection_t* c = f->connections[key].get();
  f->set.Remove(c->socket);
  platform::CloseSocket(c->socket);
  std::vector<std::uint32_t>& members = f->groups[c->group];
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (members[i] == key) {
      members[i] = members.back();
      members.pop_back();
      break;
    }
  }
  f->connections[key].reset();
}

// Reads what the socket holds and handles every whole frame. False when the
// connection ended or sent something malformed.
bool Serve(floor_t* f, std::uint32_t key) {
  floorConnection_t* c = f->connections[key].get();
  std::uint8_t buffer[16384];
  for (;;) {
    const int n = platform::ReceiveSocket(c->socket, buffer, sizeof(buffer));
    if (n > 0) {
      c->in.insert(c->in.end(), buffer, buffer + n);
      if (n < static_cast<int>(sizeof(buffer))) break;
      continue;
    }
    if (n < 0 && platform::IsWouldBlockError(platform::LastSocketError())) break;
    return false;
  }
  std::size_t at = 0;
  if (!c->joined && c->in.size() >= 8) {
    c->group = LoadLE32(c->in.data());
    c->actor = LoadLE32(c->in.data() + 4);
    c->joined = true;
    if (!f->plain) c->cipher = ms::tools::FloorSessionCipher(c->actor);
    f->groups[c->group].push_back(key);
    at = 8;
  }
  subContext_t context{f, key};
  while (c->joined && c->in.size() - at >= 4) {
    const std::uint32_t payload = LoadLE32(c->in.data() + at);
    if (payload > kMaxFrame || payload % 8 != 0) return false;
    if (c->in.size() - at - 4 < payload) break;
    if (!f->plain) DecipherPayload(&c->cipher, c->in.data() + at + 4, payload);
    if (!WalkPayload(c->in.data() + at + 4, payload, receiveRules_t::kWorld, &OnSub, &context)) return false;
    at += 4 + payload;
  }
  c->in.erase(c->in.begin(), c->in.begin() + static_cast<std::ptrdiff_t>(at));
  if (c->in.empty() && c->in.capacity() > kRetained) c->in.shrink_to_fit();
  return true;
}

// One send. False when the socket failed.
bool Flush(floor_t* f, std::uint32_t key) {
  floorConnection_t* c = f->connections[key].get();
  const int n = platform::SendSocket(c->socket, c->out.data() + c->outAt, static_cast<int>(c->out.size() - c->outAt));
  ++f->sends;
  if (n < 0 && !platform::IsWouldBlockError(platform::LastSocketError())) return false;
  if (n > 0) c->outAt += static_cast<std::size_t>(n);
  const bool left = c->outAt < c->out.size();
  if (!left) {
    c->out.clear();
    c->outAt = 0;
    if (c->out.capacity() > kRetained) c->out.shrink_to_fit();
  }
  WaitWritable(f, key, left);
  return true;
}

void AcceptAll(floor_t* f, platform::SocketHandle listener) {
  for (;;) {
    platform::SocketHandle s = platform::AcceptSocket(listener, nullptr, nullptr);
    if (s == platform::kInvalidSocket) return;
    platform::SetNonBlocking(s, true);
    platform::SetNoDelay(s);
    std::uint32_t key = 0;
    while (key < f->connections.size() && f->connections[key] != nullptr) ++key;
    if (key == f->connections.size()) f->connections.emplace_back();
    f->connections[key] = std::make_unique<floorConnection_t>();
    f->connections[key]->socket = s;
    if (!f->set.Add(s, platform::kPollRead, key)) {
      platform::CloseSocket(s);
      f->connections[key].reset();
      continue;
    }
    ++f->accepted;
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8102;
  std::string client = "cindervault.exe";
  floor_t f;
  double framesPerSend = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--echo") == 0) f.echo = true;
    if (std::strcmp(argv[i], "--plain") == 0) f.plain = true;
    if (i + 1 >= argc) continue;
    if (std::strcmp(argv[i], "--port") == 0) port = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--frames-per-send") == 0) framesPerSend = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--client") == 0) client = argv[++i];
  }
  platform::StartSockets();
  platform::SocketHandle listener = platform::OpenTcpSocket();
  ms::SocketAddress address = ms::ParseAddress("127.0.0.1", static_cast<std::uint16_t>(port));
  if (listener == platform::kInvalidSocket || !platform::SetRestartableAddress(listener) ||
      !platform::BindSocket(listener, address.bytes, ms::SocketAddress::kIPv4Length) ||
      !platform::ListenSocket(listener, 1024) || !platform::SetNonBlocking(listener, true) || !f.set.Open() ||
      !f.set.Add(listener, platform::kPollRead, kListenKey)) {
    std::fprintf(stderr, "floor: cannot listen on 127.0.0.1:%d\n", port);
    return 1;
  }
  platform::ProcessHandle process;
  int error = 0;
  if (!platform::StartProcess(client.c_str(), {}, &process, &error)) {
    std::fprintf(stderr, "floor: cannot start %s (%d)\n", client.c_str(), error);
    return 1;
  }
  std::vector<platform::ReadyEvent> events(256);
  std::vector<std::uint32_t> dirty;
  std::uint64_t nextCheck = 0;
  std::uint64_t framesAtSend = 0, gatherUntil = 0;
  for (;;) {
    int timeoutMs = 100;
    if (framesPerSend > 0 && !f.dirty.empty()) {
      const std::uint64_t now = platform::MonotonicNs();
      timeoutMs = now >= gatherUntil ? 0 : static_cast<int>((gatherUntil - now + 999999) / 1000000);
    }
    const int n = f.set.Wait(events.data(), static_cast<int>(events.size()), timeoutMs);
    for (int i = 0; i < n; ++i) {
      const std::uint32_t key = events[i].key;
      if (key == kListenKey) {
        AcceptAll(&f, listener);
        continue;
      }
      if (key >= f.connections.size() || f.connections[key] == nullptr) continue;
      if ((events[i].got & platform::kPollRead) != 0 && !Serve(&f, key)) {
        Drop(&f, key);
        continue;
      }
      floorConnection_t* c = f.connections[key].get();
      if ((events[i].got & platform::kPollWrite) != 0 && !c->dirty && c->outAt < c->out.size()) {
        c->dirty = true;
        f.dirty.push_back(key);
      }
    }
    const std::uint64_t now = platform::MonotonicNs();
    bool send = true;
    if (framesPerSend > 0 && !f.dirty.empty()) {
      // Gathering: the output waits until it holds as many frames for each
      // connection with output as the program's sends carried, or
      // kGatherNs passed since it started to wait.
      if (gatherUntil == 0) gatherUntil = now + kGatherNs;
      const double frames = static_cast<double>(f.frames - framesAtSend);
      send = frames >= framesPerSend * static_cast<double>(f.dirty.size()) || now >= gatherUntil;
    }
    if (send) {
      framesAtSend = f.frames;
      gatherUntil = 0;
      dirty.clear();
      dirty.swap(f.dirty);
      for (std::uint32_t key : dirty) {
        floorConnection_t* c = f.connections[key].get();
        if (c == nullptr) continue;
        c->dirty = false;
        if (!Flush(&f, key)) Drop(&f, key);
      }
    }
    if (now >= nextCheck) {
      nextCheck = now + 100000000u;
      if (platform::WaitProcess(&process, 0)) break;
    }
  }
  std::printf("floor output: %llu frames in %llu sends, %llu connections\n",
              static_cast<unsigned long long>(f.frames), static_cast<unsigned long long>(f.sends),
              static_cast<unsigned long long>(f.accepted));
  for (std::unique_ptr<floorConnection_t>& c : f.connections) {
    if (c != nullptr) platform::CloseSocket(c->socket);
  }
  platform::CloseSocket(listener);
  return 0;
}
