#include "shell/gtk/gtk_shell.hpp"

#include <libsoup/soup.h>

namespace emberwick::shell::gtk {

void serve_app_request(WebKitURISchemeRequest* request, std::span<const EmbeddedAsset> assets,
                       const LocalFiles& local_files, const std::string& content_security_policy) {
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string_view path = raw_path ? raw_path : "";
  const bool local = path.starts_with(kLocalFilesPrefix);
  const EmbeddedAsset* asset = local ? nullptr : find_asset(assets, path);
  // A local path with no callback, or one the callback declines, leaves both file and asset empty
  // and so ends as 404.
  std::optional<LocalFile> file = local && local_files ? local_files(path) : std::nullopt;
  std::string body;
  std::string mime = "text/plain; charset=utf-8";
  int status = 200;
  if (file) {
    body = std::move(file->bytes);
    mime = std::move(file->mime_type);
  } else if (asset == nullptr) {
    status = 404;
    body = "Not found";
  } else if (auto bytes = decompress(*asset); !bytes) {
    status = 500;
    body = bytes.error();
  } else {
    body = std::move(*bytes);
    mime = std::string(asset->mime_type);
  }
  // g_bytes_new copies the body, so the stream stays valid after this function returns.
  GBytes* data = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : nullptr);
  // "text/html; charset=utf-8" is cut to "text/html" here, while the header below keeps the
  // charset. A type without a semicolon passes whole, since find then returns npos.
  const std::string content_type = mime.substr(0, mime.find(';'));
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace emberwick::shell::gtk
