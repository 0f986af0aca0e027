// Preloaded into the server the siege starts: a name server that never
// answers, for host names under `never.invalid` alone (a name no real
// resolver is ever asked for). A lookup of one waits as long as the
// system's resolver waits for a name server that does not answer (two
// tries of five seconds) and then fails as it does; every other name goes
// to the system's resolver. Plain C calls only, and no sanitizer: the
// library is loaded into whichever build the siege attacks.
#include <dlfcn.h>
#include <netdb.h>
#include <string.h>
#include <time.h>

namespace {

constexpr const char kNever[] = ".never.invalid";
constexpr int kSilentSeconds = 10;

bool neverAnswered(const char* host) {
  if (!host) return false;
  const size_t n = strlen(host), k = sizeof kNever - 1;
  if (n < k || strcmp(host + n - k, kNever) != 0) return false;
  timespec left{kSilentSeconds, 0};
  while (nanosleep(&left, &left) != 0) {
  }
  return true;
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
  if (neverAnswered(node)) return EAI_AGAIN;
  static const auto real = next<int (*)(const char*, const char*, const addrinfo*, addrinfo**)>("getaddrinfo");
  return real ? real(node, service, hints, res) : EAI_SYSTEM;
}

hostent* gethostbyname(const char* name) {
  if (neverAnswered(name)) {
    h_errno = TRY_AGAIN;
    return nullptr;
  }
  static const auto real = next<hostent* (*)(const char*)>("gethostbyname");
  return real ? real(name) : nullptr;
}

int gethostbyname_r(const char* name, hostent* ret, char* buf, size_t len, hostent** result, int* err) {
  if (neverAnswered(name)) {
    *result = nullptr;
    *err = TRY_AGAIN;
    return 0;
  }
  static const auto real =
      next<int (*)(const char*, hostent*, char*, size_t, hostent**, int*)>("gethostbyname_r");
  return real ? real(name, ret, buf, len, result, err) : -1;
}

hostent* gethostbyname2(const char* name, int af) {
  if (neverAnswered(name)) {
    h_errno = TRY_AGAIN;
    return nullptr;
  }
  static const auto real = next<hostent* (*)(const char*, int)>("gethostbyname2");
  return real ? real(name, af) : nullptr;
}

}  // extern "C"
