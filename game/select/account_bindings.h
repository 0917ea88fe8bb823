// While friends may join over the home network, every game connection
// belongs to the login that let it in: the login server tells each
// successful login (account, address, token pair) to the game side, and the
// hello of a game connection is bound to the login whose pair it carries, or
// else to the latest login from the same address within the lifetime.
// Selection thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

inline constexpr std::size_t kAccountLoginsKept = 1024;
inline constexpr std::uint32_t kAccountLoginLifetimeMs = 10 * 60 * 1000;

struct accountLogin_t {
  std::uint32_t uid = 0;
  std::string user;           // the account's name
  std::uint32_t address = 0;  // the client's IPv4 address, host order
  std::uint32_t userID = 0;   // the token pair of that login
  std::uint32_t oneTimeKey = 0;
};

struct accountBindings_t {
  struct entry_t {
    accountLogin_t login;
    std::uint32_t atMs = 0;
    bool pairUsed = false;  // a pair lets in one connection
  };
  std::deque<entry_t> logins;  // oldest first, at most kAccountLoginsKept
};

// Keeps a login told by the login server; the oldest goes beyond the bound.
void NoteAccountLogin(accountBindings_t* bindings, const accountLogin_t& login, std::uint32_t nowMs);
// The login a hello with these two values, from `address`, belongs to; null
// when none does. Logins past their lifetime are forgotten first.
const accountLogin_t* BindHello(accountBindings_t* bindings, std::uint32_t value1, std::uint32_t value2,
                                std::uint32_t address, std::uint32_t nowMs);
