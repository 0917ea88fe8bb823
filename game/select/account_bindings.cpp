/*
 * Keeps a bounded, insertion-ordered queue of logins and matches a game hello against it. A hello
 * first matches an unused token pair, which it then spends; failing that, it matches the newest
 * login from the same address.
 */
#include "game/select/account_bindings.h"

void NoteAccountLogin(accountBindings_t* bindings, const accountLogin_t& login, std::uint32_t nowMs) {
  if (bindings->logins.size() >= kAccountLoginsKept) bindings->logins.pop_front();
  bindings->logins.push_back({login, nowMs, false});
}

const accountLogin_t* BindHello(accountBindings_t* bindings, std::uint32_t value1, std::uint32_t value2,
                                std::uint32_t address, std::uint32_t nowMs) {
  // Expiry checks only the front and stops at the first login younger than the lifetime.
  auto& logins = bindings->logins;
  while (!logins.empty() && nowMs - logins.front().atMs >= kAccountLoginLifetimeMs) logins.pop_front();
  // The pair in either order: the hello's two values are the redirect's
  // userID and oneTimeKey.
  for (auto& e : logins) {
    if (e.pairUsed) continue;
    const bool pair = (e.login.userID == value1 && e.login.oneTimeKey == value2) ||
                      (e.login.userID == value2 && e.login.oneTimeKey == value1);
    if (pair) {
      e.pairUsed = true;
      return &e.login;
    }
  }
  // The address fallback spends nothing and searches newest first, so several connections from one
  // address can bind to the same login.
  for (auto it = logins.rbegin(); it != logins.rend(); ++it) {
    if (it->login.address == address) return &it->login;
  }
  return nullptr;
}
