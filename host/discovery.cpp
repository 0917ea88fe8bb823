/*
 * Implements both sides of the discovery exchange: the byte formats, the answering thread and a
 * friend's search. On the host, StartDiscoveryAnswerer opens the listener and a wake loop, keys
 * the limiter with random bytes and starts RunAnswerer. That thread waits on the socket and lets
 * Serve take at most kMaxPerWake datagrams per wake, answering each valid, allowed request with
 * the stored answer plus the current player count. StopDiscoveryAnswerer wakes and joins that
 * thread before closing its sockets. SeekHosts sends rounds of requests on one sender socket and
 * collects decoded answers until the collection time ends.
 */
#include "host/discovery.h"

#include <cstring>

#include "common/byte_order.h"
#include "common/log.h"
#include "common/socket_address.h"
#include "platform/system.h"

namespace ms::host {
namespace {

// The four magic bytes, then the format at offset 4 and the kind at offset 5.
constexpr std::size_t kHeaderSize = 6;
// Datagrams are read into a buffer larger than any valid one, so that one
// longer than the limit is seen as such and ignored.
constexpr int kReceiveBuffer = 128;
// Datagrams taken per wake, so one flood cannot hold the thread.
constexpr int kMaxPerWake = 256;

// Length is checked first, so bytes 4 and 5 exist; a datagram over kMaxDiscoveryDatagram fails
// even with a correct header.
bool HasHeader(const std::uint8_t* data, std::size_t length, std::uint8_t kind) {
  return length >= kHeaderSize && length <= kMaxDiscoveryDatagram &&
         std::memcmp(data, kDiscoveryMagic, sizeof(kDiscoveryMagic)) == 0 && data[4] == kDiscoveryFormat &&
         data[5] == kind;
}

// The longest prefix of `text` of at most `limit` bytes that ends at a whole
// UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over continuation bytes (10xxxxxx): with limit 3 and "ab" followed by a two-byte
  // character at 2..3, text[3] is a continuation, end drops to 2 and "ab" is returned.
  std::size_t end = limit;
  while (end > 0 && (static_cast<std::uint8_t>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

void AppendText(std::vector<std::uint8_t>* out, const std::string& text) {
  // Callers pass CutUtf8 results of at most 32 bytes, so the size fits in this one byte.
  out->push_back(static_cast<std::uint8_t>(text.size()));
  out->insert(out->end(), text.begin(), text.end());
}

// Reads one length-prefixed text at *at, refusing a length over `limit` or past the datagram's
// end; on success *at ends just after the text.
bool ReadText(const std::uint8_t* data, std::size_t length, std::size_t* at, std::size_t limit, std::string* out) {
  if (*at >= length) return false;
  const std::size_t n = data[(*at)++];
  if (n > limit || length - *at < n) return false;
  out->assign(reinterpret_cast<const char*>(data + *at), n);
  for (char& c : *out) {
    // Only 0x00 to 0x1F and 0x7F are replaced; bytes of 0x80 and above, negative where char is
    // signed, are kept so UTF-8 passes through.
    if ((c >= 0 && c < 0x20) || c == 0x7F) c = '?';
  }
  *at += n;
  return true;
}

// Spreads the keyed address over all 64 bits before the bucket is taken modulo kBuckets.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// The platform's addresses are in network order, ours in host order.
std::uint32_t FromNet(std::uint32_t net) { return LoadBE32(reinterpret_cast<const std::uint8_t*>(&net)); }
std::uint32_t ToNet(std::uint32_t host) {
  std::uint32_t net = 0;
  StoreBE32(reinterpret_cast<std::uint8_t*>(&net), host);
  return net;
}

// Monotonic milliseconds cut to 32 bits; the limiter compares by unsigned subtraction, so the wrap
// after about 49 days keeps short differences right.
std::uint32_t NowMs() { return static_cast<std::uint32_t>(platform::MonotonicNs() / 1000000u); }

void Serve(discoveryAnswerer_t* a) {
  std::uint8_t buffer[kReceiveBuffer];
  // Stops after kMaxPerWake datagrams or once ReceiveDatagram returns anything but 1; whatever is
  // left waits for the loop's next Wait.
  for (int taken = 0; taken < kMaxPerWake; ++taken) {
    platform::Datagram d;
    if (platform::ReceiveDatagram(a->listener, buffer, sizeof(buffer), &d) != 1) return;
    // A datagram cut short by the buffer, one with onInterface unset or one from port 0 gets no
    // answer.
    if (d.truncated || !d.onInterface || d.fromPort == 0) continue;
    if (!IsDiscoveryRequest(buffer, static_cast<std::size_t>(d.length))) continue;
    if (!AllowAnswer(&a->limiter, FromNet(d.from), NowMs())) continue;
    // The stored answer is copied so each request gets the current count, clamped to 0..65535:
    // 70000 is sent as 65535.
    hostAnswer_t answer = a->answer;
    const int players = a->players ? a->players() : 0;
    answer.players = static_cast<std::uint16_t>(players < 0 ? 0 : players > 0xFFFF ? 0xFFFF : players);
    const std::vector<std::uint8_t> bytes = EncodeDiscoveryAnswer(answer);
    // answered counts only answers the platform accepted.
    if (platform::AnswerDatagram(a->listener, bytes.data(), static_cast<int>(bytes.size()), d.from, d.fromPort)) {
      a->answered.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

void RunAnswerer(discoveryAnswerer_t* a) {
  std::vector<platform::PollEntry> entries{{a->listener.socket, platform::kPollRead, 0}};
  // The wait has no timeout, and the thread ends only when StopRequested is true after a Wait
  // returns.
  while (!a->loop.StopRequested()) {
    if (a->loop.Wait(&entries, -1) > 0) Serve(a);
  }
}

}  // namespace

std::string HostName(const Settings& settings) {
  if (!settings.hostName.empty()) return settings.hostName;
  const std::string name = platform::ComputerName();
  return name.empty() ? std::string("this computer") : name;
}

std::vector<std::uint8_t> EncodeDiscoveryRequest() {
  std::vector<std::uint8_t> out(kDiscoveryMagic, kDiscoveryMagic + sizeof(kDiscoveryMagic));
  out.push_back(kDiscoveryFormat);
  out.push_back(kDiscoveryRequest);
  // Zero-padded so a request is as long as the longest answer.
  out.resize(kDiscoveryRequestSize, 0);
  return out;
}

bool IsDiscoveryRequest(const std::uint8_t* data, std::size_t length) {
  return length == kDiscoveryRequestSize && HasHeader(data, length, kDiscoveryRequest);
}

std::vector<std::uint8_t> EncodeDiscoveryAnswer(const hostAnswer_t& answer) {
  std::vector<std::uint8_t> out(kDiscoveryMagic, kDiscoveryMagic + sizeof(kDiscoveryMagic));
  out.push_back(kDiscoveryFormat);
  out.push_back(kDiscoveryAnswer);
  // Five bytes after the header: login port and players little-endian, then the accounts flag as 0
  // or 1.
  std::uint8_t numbers[5];
  StoreLE16(numbers, answer.loginPort);
  StoreLE16(numbers + 2, answer.players);
  numbers[4] = answer.accountsOpen ? 1 : 0;
  out.insert(out.end(), numbers, numbers + sizeof(numbers));
  AppendText(&out, CutUtf8(answer.version, kMaxAnsweredVersion));
  AppendText(&out, CutUtf8(answer.name, kMaxAnsweredName));
  return out;
}

bool DecodeDiscoveryAnswer(const std::uint8_t* data, std::size_t length, hostAnswer_t* out) {
  // The header and all five number bytes must be present before offsets 6 to 10 are read.
  if (!HasHeader(data, length, kDiscoveryAnswer) || length < kHeaderSize + 5) return false;
  hostAnswer_t a;
  a.loginPort = LoadLE16(data + 6);
  a.players = LoadLE16(data + 8);
  // A flag other than 0 or 1, or a login port of 0, makes the answer invalid.
  if (data[10] > 1 || a.loginPort == 0) return false;
  a.accountsOpen = data[10] == 1;
  std::size_t at = kHeaderSize + 5;
  if (!ReadText(data, length, &at, kMaxAnsweredVersion, &a.version) ||
      !ReadText(data, length, &at, kMaxAnsweredName, &a.name) || at != length) {
    return false;
  }
  *out = a;
  return true;
}

bool AllowAnswer(answerLimiter_t* limiter, std::uint32_t address, std::uint32_t nowMs) {
  // The address is XORed with the random key before mixing, so which addresses share a bucket
  // differs with each start.
  const int b = static_cast<int>(Mix(address ^ limiter->key) % answerLimiter_t::kBuckets);
  std::uint32_t* ring = limiter->sentMs[b];
  // With the ring full, next[b] points at the oldest stamp: after answers at 0, 100 ... 900 ms, a
  // request at 950 is refused and one at 1000 is allowed, replacing stamp 0.
  if (limiter->used[b] == kMaxAnswersPerSecond) {
    // The oldest of the last ten answers must be a second old.
    if (nowMs - ring[limiter->next[b]] < 1000u) return false;
  } else {
    ++limiter->used[b];
  }
  ring[limiter->next[b]] = nowMs;
  // next wraps to 0 after kMaxAnswersPerSecond - 1.
  limiter->next[b] = static_cast<std::uint8_t>((limiter->next[b] + 1) % kMaxAnswersPerSecond);
  return true;
}

bool StartDiscoveryAnswerer(discoveryAnswerer_t* answerer, std::uint32_t lan, std::uint16_t port,
                            const hostAnswer_t& answer, std::function<int()> players, std::string* error) {
  int code = 0;
  // A code of 0 is reported as no interface holding the address, and any other code as a socket
  // error.
  if (!platform::OpenDatagramListener(ToNet(lan), port, &answerer->listener, &code)) {
    *error = code == 0 ? "no network interface of this computer holds " + DottedIPv4(lan)
                       : "UDP port " + std::to_string(port) + " could not be opened: socket error " +
                             std::to_string(code);
    return false;
  }
  if (!answerer->loop.Open()) {
    // A failed start leaves the listener closed again.
    platform::CloseDatagramListener(&answerer->listener);
    *error = "the wake sockets could not be made";
    return false;
  }
  // The key is set before the thread starts, so Serve never sees it change.
  platform::RandomBytes(&answerer->limiter.key, sizeof(answerer->limiter.key));
  answerer->answer = answer;
  answerer->players = std::move(players);
  // StopDiscoveryAnswerer uses the thread's joinable state to tell whether the answerer was
  // started.
  answerer->thread = std::thread(RunAnswerer, answerer);
  return true;
}

void StopDiscoveryAnswerer(discoveryAnswerer_t* answerer) {
  if (!answerer->thread.joinable()) return;
  // Requested before the join, since RunAnswerer leaves its loop only once StopRequested is true.
  answerer->loop.RequestStop();
  answerer->thread.join();
  answerer->loop.Close();
  platform::CloseDatagramListener(&answerer->listener);
}

std::vector<discoveryTarget_t> AutomaticTargets() {
  std::vector<discoveryTarget_t> targets;
  for (const platform::BroadcastTarget& t : platform::ListBroadcastTargets()) {
    targets.push_back({t.interfaceName, FromNet(t.broadcast)});
  }
  // The limited broadcast is always added last, even when no interface is listed.
  targets.push_back({"", 0xFFFFFFFFu});
  return targets;
}

bool SeekHosts(const std::vector<discoveryTarget_t>& targets, std::uint16_t port, const seekTimes_t& times,
               std::vector<foundHost_t>* found, std::vector<std::string>* failed, std::string* error) {
  if (!platform::StartSockets()) {
    *error = "the sockets library could not be started";
    return false;
  }
  const platform::SocketHandle s = platform::OpenDatagramSender();
  if (s == platform::kInvalidSocket) {
    *error = "no UDP socket could be opened: socket error " + std::to_string(platform::LastSocketError());
    return false;
  }
  const std::vector<std::uint8_t> request = EncodeDiscoveryRequest();
  const std::uint64_t start = platform::MonotonicNs();
  auto elapsedMs = [start] { return static_cast<int>((platform::MonotonicNs() - start) / 1000000u); };
  std::vector<bool> sendFailed(targets.size(), false);
  int sent = 0;
  for (;;) {
    // Round k is due at k*gapMs; overdue rounds are sent together, and one failed send to a target
    // in any round marks that target failed.
    while (sent < times.requests && elapsedMs() >= sent * times.gapMs) {
      for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!platform::SendDatagram(s, request.data(), static_cast<int>(request.size()), ToNet(targets[i].address), port)) {
          sendFailed[i] = true;
        }
      }
      ++sent;
    }
    const int now = elapsedMs();
    // The search ends at collectMs or at the last round's time, whichever is later: with 3
    // requests, gap 300 and collect 1000, rounds go at 0, 300 and 600 ms and the loop ends at
    // 1000.
    const int end = times.collectMs > (times.requests - 1) * times.gapMs ? times.collectMs
                                                                          : (times.requests - 1) * times.gapMs;
    if (now >= end) break;
    // Waits until the next round or the end, whichever comes first: at 350 ms with two rounds
    // sent, the wait is 600 - 350 = 250 ms.
    const int nextSend = sent < times.requests ? sent * times.gapMs : end;
    const int wait = (nextSend < end ? nextSend : end) - now;
    std::uint8_t ready = 0;
    // The readiness result is not used; the loop below reads whatever is queued either way.
    platform::WaitReadable(&s, 1, &ready, wait > 0 ? wait : 0);
    std::uint8_t buffer[kReceiveBuffer];
    platform::Datagram d;
    while (platform::ReceiveDatagramOn(s, buffer, sizeof(buffer), &d) == 1) {
      hostAnswer_t answer;
      if (d.truncated || !DecodeDiscoveryAnswer(buffer, static_cast<std::size_t>(d.length), &answer)) continue;
      bool known = false;
      const std::uint32_t from = FromNet(d.from);
      // A host is a pair of address and login port, so repeated answers to later rounds are
      // dropped, while two hosts on one computer with different ports both appear.
      for (const foundHost_t& h : *found) known = known || (h.address == from && h.answer.loginPort == answer.loginPort);
      if (!known) found->push_back({from, answer});
    }
  }
  platform::CloseSocket(s);
  for (std::size_t i = 0; i < targets.size(); ++i) {
    // Each failed target is reported once by its dotted address.
    if (sendFailed[i]) failed->push_back(DottedIPv4(targets[i].address));
  }
  return true;
}

std::string DescribeHost(const foundHost_t& host, const std::string& ownVersion) {
  const hostAnswer_t& a = host.answer;
  std::string line = (a.name.empty() ? std::string("(no name)") : a.name) + "  " + DottedIPv4(host.address);
  // The port is shown only when it is not 2106.
  if (a.loginPort != 2106) line += " port " + std::to_string(a.loginPort);
  line += "  version " + a.version;
  // Both versions are shown only when they differ.
  if (a.version != ownVersion) line += " (this program: " + ownVersion + ")";
  line += "  " + std::to_string(a.players) + (a.players == 1 ? " player" : " players");
  return line;
}

std::string DescribeTargets(const std::vector<discoveryTarget_t>& targets) {
  std::string text;
  for (const discoveryTarget_t& t : targets) {
    if (!text.empty()) text += ", ";
    text += DottedIPv4(t.address);
    if (!t.interfaceName.empty()) text += " (" + t.interfaceName + ")";
  }
  return text;
}

}  // namespace ms::host
