/*
 * Works out the user's socket folder, checks it anew on each call before a path in it is given
 * out, and asks the kernel which user a connected peer runs as.
 */
#include "platform/com/remoting/SocketDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/com/ErrorInfo.h"
#include "platform/text/Utf.h"

namespace ks::com::remoting {
namespace {

HRESULT refuse(const std::string& why) {
  SetErrorInfo({u"com", win::utf8ToUtf16(why), {}, 0});
  return E_ACCESSDENIED;
}

}  // namespace

HRESULT socketDirectory(std::string* dir) {
  std::string path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
    path = std::string(runtime) + "/vantorel-com";
  else
    path = "/tmp/vantorel-com-" + std::to_string(::getuid());
  // A folder that already exists goes through the same checks as a new one.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    return refuse("cannot create " + path + ": " + std::strerror(errno));
  struct stat st {};
  // `lstat` does not follow a link, so a symbolic link here fails the folder check even when it
  // leads to a folder.
  if (::lstat(path.c_str(), &st) != 0) return refuse("cannot read " + path + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return refuse(path + " is not a folder");
  if (st.st_uid != ::getuid()) return refuse(path + " belongs to another user");
  // Any group or other bit refuses: 0700 passes, 0750 does not.
  if ((st.st_mode & 077) != 0) return refuse(path + " is open to other users");
  *dir = path;
  return S_OK;
}

HRESULT classSocketPath(REFCLSID clsid, std::string* path) {
  std::string dir;
  if (const HRESULT hr = socketDirectory(&dir); FAILED(hr)) return hr;
  std::string p = dir + "/" + guidText(clsid) + ".sock";
  // `>=` leaves room for the terminating null: with Linux's 108 bytes, 107 characters is the
  // longest path.
  if (p.size() >= sizeof(sockaddr_un::sun_path)) {
    SetErrorInfo({u"com", win::utf8ToUtf16("socket path too long: " + p), {}, 0});
    return E_INVALIDARG;
  }
  *path = std::move(p);
  return S_OK;
}

bool peerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  // When the credentials cannot be read, the peer counts as another user.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

}  // namespace ks::com::remoting
