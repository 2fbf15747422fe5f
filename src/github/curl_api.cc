#include "github/curl_api.h"

#include <cstring>
#include <map>
#include <memory>

#include <dlfcn.h>

namespace vantle {
namespace {

struct LoadedCurl {
  CurlApi api;
  std::string error; // empty when the library is usable
  std::once_flag init_once;
};

std::string install_hint(const std::string& library) {
  return library + " not found: install libcurl4 (apt) or curl (brew)";
}

// Resolves one function; `ok` turns false for good once any is missing.
template <class F> void resolve(void* handle, const char* name, F& target, bool& ok) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    ok = false;
    return;
  }
  static_assert(sizeof(F) == sizeof(void*));
  std::memcpy(&target, &symbol, sizeof target);
}

bool resolve_all(void* handle, CurlApi& api) {
  bool ok = true;
  resolve(handle, "curl_global_init", api.global_init, ok);
  resolve(handle, "curl_easy_init", api.easy_init, ok);
  resolve(handle, "curl_easy_cleanup", api.easy_cleanup, ok);
  resolve(handle, "curl_easy_reset", api.easy_reset, ok);
  resolve(handle, "curl_easy_perform", api.easy_perform, ok);
  resolve(handle, "curl_easy_strerror", api.easy_strerror, ok);
  resolve(handle, "curl_easy_setopt", api.easy_setopt, ok);
  resolve(handle, "curl_easy_getinfo", api.easy_getinfo, ok);
  resolve(handle, "curl_slist_append", api.slist_append, ok);
  resolve(handle, "curl_slist_free_all", api.slist_free_all, ok);
  resolve(handle, "curl_share_init", api.share_init, ok);
  resolve(handle, "curl_share_setopt", api.share_setopt, ok);
  resolve(handle, "curl_share_cleanup", api.share_cleanup, ok);
  resolve(handle, "curl_url", api.url_init, ok);
  resolve(handle, "curl_url_cleanup", api.url_cleanup, ok);
  resolve(handle, "curl_url_set", api.url_set, ok);
  resolve(handle, "curl_url_get", api.url_get, ok);
  resolve(handle, "curl_free", api.free_memory, ok);
  return ok;
}

void load_into(LoadedCurl& loaded, const std::string& library) {
  // The library stays loaded for the life of the process: libcurl keeps
  // global state (TLS back end, resolver threads) that must never go away
  // under a handle.
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    loaded.error = install_hint(library);
    return;
  }
  if (!resolve_all(handle, loaded.api)) {
    loaded.error = library + " is too old or incomplete: install libcurl4 (apt) or curl (brew)";
    return;
  }
  // Runs before the daemon starts any worker: libcurl's global set-up is not
  // thread-safe.
  std::call_once(loaded.init_once, [&loaded] {
    const CURLcode code = loaded.api.global_init(CURL_GLOBAL_DEFAULT);
    if (code != CURLE_OK) {
      loaded.error = std::string("cannot initialise libcurl: ") + loaded.api.easy_strerror(code);
    }
  });
}

} // namespace

CURLcode CurlApi::set_long(CURL* handle, CURLoption option, long value) const {
  return easy_setopt(handle, option, value);
}

CURLcode CurlApi::set_offset(CURL* handle, CURLoption option, curl_off_t value) const {
  return easy_setopt(handle, option, value);
}

CURLcode CurlApi::set_text(CURL* handle, CURLoption option, const char* value) const {
  return easy_setopt(handle, option, value);
}

CURLcode CurlApi::set_pointer(CURL* handle, CURLoption option, void* value) const {
  return easy_setopt(handle, option, value);
}

CURLcode CurlApi::set_callback(CURL* handle, CURLoption option, curl_write_callback value) const {
  return easy_setopt(handle, option, value);
}

CURLSHcode CurlApi::share_long(CURLSH* share, CURLSHoption option, long value) const {
  return share_setopt(share, option, value);
}

CURLSHcode CurlApi::share_pointer(CURLSH* share, CURLSHoption option, void* value) const {
  return share_setopt(share, option, value);
}

CURLSHcode CurlApi::share_lock(CURLSH* share, curl_lock_function value) const {
  return share_setopt(share, CURLSHOPT_LOCKFUNC, value);
}

CURLSHcode CurlApi::share_unlock(CURLSH* share, curl_unlock_function value) const {
  return share_setopt(share, CURLSHOPT_UNLOCKFUNC, value);
}

long CurlApi::response_code(CURL* handle) const {
  long code = 0;
  if (easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK) {
    return 0;
  }
  return code;
}

std::string default_curl_library() {
#ifdef __APPLE__
  return "libcurl.4.dylib";
#else
  return "libcurl.so.4";
#endif
}

Result<const CurlApi*, std::string> load_curl(const std::string& library) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<LoadedCurl>> loaded;
  std::lock_guard lock(mutex);
  auto [it, inserted] = loaded.try_emplace(library);
  if (inserted) {
    it->second = std::make_unique<LoadedCurl>();
    load_into(*it->second, library);
  }
  if (!it->second->error.empty()) {
    return fail(it->second->error);
  }
  return &it->second->api;
}

} // namespace vantle
