#pragma once
// Changing the signed-in player's skin: from image bytes the page holds, or
// from an address the image is fetched from first.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/endpoints.hpp"
#include "support/result.hpp"

namespace emberwick::commands {

// How many redirects a skin address may take before the fetch is refused.
inline constexpr long kSkinFetchMaxRedirects = 5;

// "slim" for exactly "slim", "classic" for anything else.
std::string skin_variant(std::string_view model);

Result<void> do_upload_skin(const Endpoints& endpoints, const std::string& access_token, std::string image,
                            const std::string& model);
Result<void> upload_skin(const Endpoints& endpoints, const std::string& access_token,
                         const std::vector<std::uint8_t>& skin_data, const std::string& model);
Result<void> upload_skin_url(const Endpoints& endpoints, const std::string& access_token, const std::string& url,
                             const std::string& model);

}  // namespace emberwick::commands
