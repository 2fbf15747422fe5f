// The system libcurl, loaded at run time: vantle never links it, so that the
// short-lived commands start without it and a machine without libcurl still
// runs everything but the daemon. Only the transport includes this header.
#pragma once

#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>

#include <mutex>
#include <string>

#include "util/result.h"

namespace vantle {

// The functions of one loaded libcurl. libcurl reads the argument of each
// variadic option with va_arg of the option's own type, so options are set
// only through the typed setters below, never with a bare variadic call.
struct CurlApi {
  CURLcode (*global_init)(long flags) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL* handle) = nullptr;
  void (*easy_reset)(CURL* handle) = nullptr;
  CURLcode (*easy_perform)(CURL* handle) = nullptr;
  const char* (*easy_strerror)(CURLcode code) = nullptr;
  CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
  curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
  void (*slist_free_all)(curl_slist* list) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH* share, CURLSHoption option, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH* share) = nullptr;
  CURLU* (*url_init)() = nullptr;
  void (*url_cleanup)(CURLU* url) = nullptr;
  CURLUcode (*url_set)(CURLU* url, CURLUPart part, const char* text, unsigned int flags) = nullptr;
  CURLUcode (*url_get)(CURLU* url, CURLUPart part, char** text, unsigned int flags) = nullptr;
  void (*free_memory)(void* memory) = nullptr;

  CURLcode set_long(CURL* handle, CURLoption option, long value) const;
  CURLcode set_offset(CURL* handle, CURLoption option, curl_off_t value) const;
  CURLcode set_text(CURL* handle, CURLoption option, const char* value) const;
  CURLcode set_pointer(CURL* handle, CURLoption option, void* value) const;
  CURLcode set_callback(CURL* handle, CURLoption option, curl_write_callback value) const;

  CURLSHcode share_long(CURLSH* share, CURLSHoption option, long value) const;
  CURLSHcode share_pointer(CURLSH* share, CURLSHoption option, void* value) const;
  CURLSHcode share_lock(CURLSH* share, curl_lock_function value) const;
  CURLSHcode share_unlock(CURLSH* share, curl_unlock_function value) const;

  // The HTTP status of the last response on the handle, or 0.
  long response_code(CURL* handle) const;
};

// The library file name of this platform: "libcurl.so.4", or
// "libcurl.4.dylib" on macOS.
std::string default_curl_library();

// Loads `library` once per process (later calls return the same table) and
// initialises libcurl once. Fails with a message naming the library to install
// when the file or one of its functions cannot be found; never crashes.
Result<const CurlApi*, std::string> load_curl(const std::string& library);

} // namespace vantle
