/*
 * Changes a player's skin by posting an image to the Minecraft services as a multipart form.
 * upload_skin starts from bytes and upload_skin_url from an address it fetches first; both end in
 * do_upload_skin, which sends the request and judges the answer. Refusals are worded by
 * refusal_message, which prefers the service's own explanation over the fixed texts of
 * refusal_reason.
 */
#include "commands/skin.hpp"

#include <nlohmann/json.hpp>

#include "net/http.hpp"
#include "support/json_read.hpp"
#include "support/secrets.hpp"

namespace emberwick::commands {
namespace {

// The reason shown for a refusal whose body says nothing we can use.
std::string refusal_reason(long status, const std::string& body) {
  switch (status) {
    case 401: return "Your session has expired. Please log out and log back in.";
    case 403: return "Not authorized to change this skin. Make sure you own Minecraft.";
    case 429: return "Too many requests. Please wait a moment and try again.";
    // The raw body is shown for other statuses, so tokens are redacted from it first.
    default: return redact_tokens(body);
  }
}

std::string refusal_message(long status, const std::string& body) {
  // Text nested too deeply is never parsed. It yields a discarded value, just as invalid JSON
  // does, and both fail the is_object test below.
  const auto reply = json_read::nesting_error(body) ? nlohmann::json(nlohmann::json::value_t::discarded)
                                                    : nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (reply.is_object()) {
    // "errorMessage" is tried first, and "error" only if that is absent or not a string. A 403
    // with {"error": "x"} reads "Skin upload failed: x"; with an empty body it gives the status
    // and the fixed text for 403.
    for (const char* key : {"errorMessage", "error"}) {
      auto it = reply.find(key);
      if (it != reply.end() && it->is_string()) return "Skin upload failed: " + it->get<std::string>();
    }
  }
  return "Skin upload failed (" + std::to_string(status) + "): " + refusal_reason(status, body);
}

}  // namespace

std::string skin_variant(std::string_view model) { return model == "slim" ? "slim" : "classic"; }

Result<void> do_upload_skin(const Endpoints& endpoints, const std::string& access_token, std::string image,
                            const std::string& model) {
  net::MultipartBody form;
  form.parts.push_back({.name = "variant", .data = skin_variant(model), .file_name = {}, .content_type = {}});
  // The image is moved, not copied, so `image` must not be used after this. File name and type are
  // fixed, whatever the bytes hold.
  form.parts.push_back(
      {.name = "file", .data = std::move(image), .file_name = "skin.png", .content_type = "image/png"});

  const net::Client client;
  auto answer = client.post(endpoints.minecraft_services + "/minecraft/profile/skins", std::move(form),
                            {{"Authorization", "Bearer " + access_token, /*sensitive=*/true}});
  if (!answer) {
    const net::HttpError& error = answer.error();
    // An answer whose body broke off still has its status: success needs no
    // body, and a refusal is judged with what could be read, which is nothing.
    if (error.kind == net::HttpError::Kind::Read) {
      // For example, a 200 whose body was cut short counts as a successful upload.
      if (error.status >= 200 && error.status <= 299) return {};
      return fail(refusal_message(error.status, ""));
    }
    return fail("Skin upload failed: " + error.text);
  }
  if (answer->ok()) return {};
  return fail(refusal_message(answer->status, answer->body));
}

Result<void> upload_skin(const Endpoints& endpoints, const std::string& access_token,
                         const std::vector<std::uint8_t>& skin_data, const std::string& model) {
  // Built from the iterator range, so zero bytes within the image are kept.
  return do_upload_skin(endpoints, access_token, std::string(skin_data.begin(), skin_data.end()), model);
}

Result<void> upload_skin_url(const Endpoints& endpoints, const std::string& access_token, const std::string& url,
                             const std::string& model) {
  const net::Client client(net::ClientOptions{.max_redirects = kSkinFetchMaxRedirects, .timeout = {}});
  // The access token is not sent with this request; it goes only to the upload.
  auto answer = client.get(url);
  if (!answer)
    return fail(net::describe(answer.error(), {.failed = "Skin fetch failed: ",
                                               .unreadable = "Skin read failed: ",
                                               .refused = "Skin fetch returned HTTP ",
                                               .unbuilt = ""}));
  // Without this check the body of an error page would be uploaded as the skin.
  if (!answer->ok()) return fail("Skin fetch returned HTTP " + answer->status_text());
  return do_upload_skin(endpoints, access_token, std::move(answer->body), model);
}

}  // namespace emberwick::commands
