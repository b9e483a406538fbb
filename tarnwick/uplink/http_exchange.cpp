#include "tarnwick/uplink/http_exchange.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwick {
namespace {

// An answer is at most one encoded message of a few tens of kilobytes; anything far
// beyond that is a broken or hostile server, and keeping it would only cost memory.
constexpr size_t kMaxAnswerBody = 1024 * 1024;

bool IsBlank(char c) {
  return static_cast<unsigned char>(c) <= ' ';
}

// Proxy settings are typed by hand into the settings dialog, where stray blanks around
// a value are easy to leave and never meant.
std::string WithoutBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back()))
    text.remove_suffix(1);
  return std::string(text);
}

struct X509Free {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
using Certificate = std::unique_ptr<X509, X509Free>;

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// Every certificate of a PEM file. The file is read before the exchange so that a bad
// file is reported by its name rather than as a failed handshake.
std::vector<Certificate> ReadCertificates(const std::string& path, std::string& error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read the CA certificate file \"" + path + "\": " + std::strerror(errno);
    return {};
  }
  const std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    error = "cannot read the CA certificate file \"" + path + "\"";
    return {};
  }

  if (pem.size() > static_cast<size_t>(INT32_MAX)) {
    error = "the CA certificate file \"" + path + "\" is too large";
    return {};
  }
  ERR_clear_error();
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    error = "cannot read the CA certificate file \"" + path + "\"";
    return {};
  }
  std::vector<Certificate> certificates;
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
    certificates.emplace_back(certificate);
  // The loop ends at the first thing that is not a certificate; only the plain end of
  // the text (no further "BEGIN" line) is a clean end.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end =
      ERR_GET_LIB(last) == ERR_LIB_PEM && ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  ERR_clear_error();
  if (!clean_end) {
    error = "the CA certificate file \"" + path + "\" holds a damaged certificate";
    return {};
  }
  if (certificates.empty()) {
    error = "the CA certificate file \"" + path + "\" holds no PEM certificate";
    return {};
  }
  return certificates;
}

// Called by libcurl once its TLS context holds the system's trusted certificates; adds
// ours beside them.
CURLcode AddCertificates(CURL*, void* ssl_context, void* user_data) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  const auto& certificates = *static_cast<const std::vector<Certificate>*>(user_data);
  for (const Certificate& certificate : certificates) {
    // The same certificate twice (in our file and the system's) is no error.
    if (X509_STORE_add_cert(store, certificate.get()) != 1) {
      const unsigned long error = ERR_peek_last_error();
      if (ERR_GET_REASON(error) != X509_R_CERT_ALREADY_IN_HASH_TABLE) {
        ERR_clear_error();
        return CURLE_SSL_CERTPROBLEM;
      }
    }
  }
  ERR_clear_error();
  return CURLE_OK;
}

struct BodySink {
  std::string body;
  bool too_large = false;
};

size_t CollectBody(char* data, size_t size, size_t count, void* user_data) {
  auto& sink = *static_cast<BodySink*>(user_data);
  const size_t bytes = size * count;
  if (bytes > kMaxAnswerBody - sink.body.size()) {
    sink.too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  sink.body.append(data, bytes);
  return bytes;
}

// libcurl's global set-up is not thread-safe; the first exchange of the process does it,
// and it is never undone.
CURLcode GlobalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

struct EasyCleanup {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};

struct SlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Collects the first failing setopt, so the option list below reads as a list.
class Options {
 public:
  explicit Options(CURL* easy) : easy_(easy) {}

  template <typename Value>
  void Set(CURLoption option, Value value) {
    if (failed_ != CURLE_OK) return;
    failed_ = curl_easy_setopt(easy_, option, value);
  }
  CURLcode failed() const { return failed_; }

 private:
  CURL* easy_;
  CURLcode failed_ = CURLE_OK;
};

HttpAnswer Failure(std::string text) {
  HttpAnswer answer;
  answer.error_text = std::move(text);
  return answer;
}

}  // namespace

std::string PortText(const ServerConnection& connection) {
  if (connection.use_port) return std::to_string(connection.port);
  return connection.ssl ? "443" : "80";
}

std::string ServerUrl(std::string_view address, const ServerConnection& connection) {
  std::string url = connection.ssl ? "https://" : "http://";
  url += address;
  url += ':';
  url += PortText(connection);
  url += '/';
  return url;
}

bool BypassesProxy(std::string_view address) {
  return address.starts_with("192");
}

HttpAnswer PostToServer(std::string_view address, const std::string& body,
                        const ServerConnection& connection, const ProxySettings& proxy,
                        std::chrono::milliseconds limit) {
  if (const CURLcode init = GlobalInit(); init != CURLE_OK)
    return Failure(std::string("libcurl could not be initialised: ") + curl_easy_strerror(init));

  std::vector<Certificate> certificates;
  if (connection.ssl && !connection.ca_file.empty()) {
    std::string error;
    certificates = ReadCertificates(connection.ca_file, error);
    if (certificates.empty()) return Failure(error);
  }

  std::unique_ptr<curl_slist, SlistFree> headers;
  for (const char* header : {"Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
    curl_slist* longer = curl_slist_append(headers.get(), header);
    if (!longer) return Failure("out of memory for the request headers");
    headers.release();
    headers.reset(longer);
  }

  const std::string url = ServerUrl(address, connection);
  // libcurl takes 0 as "no limit"; the caller's limit always holds, however small.
  const long limit_ms =
      static_cast<long>(std::max<std::chrono::milliseconds::rep>(limit.count(), 1));
  // Everything the transfer points into outlives it.
  char error_buffer[CURL_ERROR_SIZE] = {};
  BodySink sink;
  std::unique_ptr<CURL, EasyCleanup> easy(curl_easy_init());
  if (!easy) return Failure("libcurl could not create a transfer");

  Options options(easy.get());
  options.Set(CURLOPT_ERRORBUFFER, error_buffer);
  options.Set(CURLOPT_NOSIGNAL, 1L);
  options.Set(CURLOPT_URL, url.c_str());
  options.Set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_0));
  options.Set(CURLOPT_POST, 1L);
  options.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  options.Set(CURLOPT_POSTFIELDS, body.data());
  options.Set(CURLOPT_HTTPHEADER, headers.get());
  options.Set(CURLOPT_TIMEOUT_MS, limit_ms);
  options.Set(CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
  options.Set(CURLOPT_WRITEFUNCTION, CollectBody);
  options.Set(CURLOPT_WRITEDATA, &sink);

  if (!connection.user.empty()) {
    options.Set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    options.Set(CURLOPT_USERNAME, connection.user.c_str());
    options.Set(CURLOPT_PASSWORD, connection.password.c_str());
  }

  // The agent's settings alone decide the proxy: an empty proxy and an empty exception
  // list keep http_proxy, https_proxy, ALL_PROXY and NO_PROXY of the environment out.
  const bool through_proxy = proxy.use_proxy && !BypassesProxy(address);
  const std::string proxy_address = through_proxy ? WithoutBlanks(proxy.address) : std::string();
  const std::string proxy_user = WithoutBlanks(proxy.user);
  const std::string proxy_password = WithoutBlanks(proxy.password);
  options.Set(CURLOPT_PROXY, proxy_address.c_str());
  options.Set(CURLOPT_NOPROXY, "");
  if (through_proxy) {
    options.Set(CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
    if (!proxy_user.empty()) {
      options.Set(CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
      options.Set(CURLOPT_PROXYUSERNAME, proxy_user.c_str());
      options.Set(CURLOPT_PROXYPASSWORD, proxy_password.c_str());
    }
  }

  if (connection.ssl) {
    options.Set(CURLOPT_SSL_VERIFYPEER, connection.insecure ? 0L : 1L);
    options.Set(CURLOPT_SSL_VERIFYHOST, connection.insecure ? 0L : 2L);
    if (!certificates.empty()) {
      options.Set(CURLOPT_SSL_CTX_FUNCTION, AddCertificates);
      options.Set(CURLOPT_SSL_CTX_DATA, &certificates);
    }
  }

  if (options.failed() != CURLE_OK) {
    return Failure(std::string("the transfer could not be set up: ") +
                   curl_easy_strerror(options.failed()));
  }

  const CURLcode result = curl_easy_perform(easy.get());
  HttpAnswer answer;
  if (result != CURLE_OK) {
    if (sink.too_large) {
      answer.error_text = "the answer body is larger than " + std::to_string(kMaxAnswerBody) +
                          " bytes; the transfer was stopped";
    } else {
      answer.error_text = error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(result);
    }
    return answer;
  }
  answer.answered = true;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &answer.code);
  answer.body = std::move(sink.body);
  return answer;
}

}  // namespace tarnwick
