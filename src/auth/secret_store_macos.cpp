// The credential store on macOS: generic-password items in the user's
// default keychain, service "net.emberwick.launcher", account = the uuid.
// The data-protection flags below keep the calls from ever showing UI; a
// keychain that would need it answers errSecInteractionNotAllowed, which is
// reported like a locked store.

#if defined(__APPLE__)

#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include <memory>
#include <string>
#include <type_traits>

#include "auth/credential_store.hpp"

namespace emberwick::auth {
namespace {

// Together with the uuid this identifies an item, so changing it would leave tokens that are
// already saved unfindable.
constexpr const char* kService = "net.emberwick.launcher";

struct CfRelease {
  void operator()(CFTypeRef ref) const {
    if (ref) CFRelease(ref);
  }
};
// Core Foundation's Ref types are already pointers, while unique_ptr wants the type pointed to, so
// the pointer is stripped first. Wrap only references that came from a Create or Copy call;
// releasing a borrowed one would free it under its owner.
template <typename T>
using CfPtr = std::unique_ptr<std::remove_pointer_t<T>, CfRelease>;

CfPtr<CFStringRef> cf_string(const std::string& text) {
  return CfPtr<CFStringRef>(
      CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                              static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

// All three operations start from this query, so they address the same item. The dictionary's
// callbacks retain what is put in, which lets `service` and `account` be released on return.
CfPtr<CFMutableDictionaryRef> base_query(const std::string& uuid) {
  CfPtr<CFMutableDictionaryRef> query(CFDictionaryCreateMutable(
      nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks));
  auto service = cf_string(kService);
  auto account = cf_string(uuid);
  CFDictionarySetValue(query.get(), kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query.get(), kSecAttrService, service.get());
  CFDictionarySetValue(query.get(), kSecAttrAccount, account.get());
  CFDictionarySetValue(query.get(), kSecUseAuthenticationUI, kSecUseAuthenticationUIFail);
  return query;
}

std::string describe(OSStatus status) {
  if (status == errSecInteractionNotAllowed || status == errSecAuthFailed)
    return "The system credential store is locked. Unlock your keychain and try again.";
  CfPtr<CFStringRef> text(SecCopyErrorMessageString(status, nullptr));
  char buffer[512] = {};
  // The conversion fails when the text does not fit the buffer; the message then falls back to the
  // bare status number.
  if (text && CFStringGetCString(text.get(), buffer, sizeof buffer, kCFStringEncodingUTF8)) return buffer;
  return "Keychain error " + std::to_string(status);
}

}  // namespace

Result<void> store_account_tokens(const std::string& uuid, const AccountTokens& tokens) {
  if (uuid.empty()) return fail("Invalid account id: it is empty");
  const std::string text = encode_account_tokens(tokens);
  CfPtr<CFDataRef> data(CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                     static_cast<CFIndex>(text.size())));
  auto query = base_query(uuid);
  // SecItemAdd refuses a duplicate, so an earlier item for this account has to go first. The
  // result is not checked: a new account has nothing to delete, and an item that stayed would make
  // the add fail. The token data joins the query only afterwards, so the delete matches on the
  // item's identity alone.
  SecItemDelete(query.get());
  CFDictionarySetValue(query.get(), kSecValueData, data.get());
  const OSStatus status = SecItemAdd(query.get(), nullptr);
  if (status != errSecSuccess) return fail("Could not save the account tokens: " + describe(status));
  return {};
}

Result<std::optional<AccountTokens>> read_account_tokens(const std::string& uuid) {
  if (uuid.empty()) return fail("Invalid account id: it is empty");
  auto query = base_query(uuid);
  CFDictionarySetValue(query.get(), kSecReturnData, kCFBooleanTrue);
  // One match with only its data requested comes back as a plain CFData, not an array or
  // dictionary, and the cast below relies on that.
  CFDictionarySetValue(query.get(), kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(query.get(), &result);
  // Takes ownership before the status is looked at, so every return releases the result; `data`
  // below only borrows it.
  CfPtr<CFTypeRef> owned(result);
  if (status == errSecItemNotFound) return std::nullopt;
  if (status != errSecSuccess) return fail("Could not read the account tokens: " + describe(status));
  auto data = static_cast<CFDataRef>(result);
  auto tokens = decode_account_tokens(
      std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), static_cast<std::size_t>(CFDataGetLength(data))));
  if (!tokens) return fail(tokens.error());
  return std::optional<AccountTokens>(std::move(*tokens));
}

Result<void> erase_account_tokens(const std::string& uuid) {
  if (uuid.empty()) return fail("Invalid account id: it is empty");
  // An item that is not there counts as erased, so repeating the call succeeds. The temporary
  // query lives until the call has returned.
  const OSStatus status = SecItemDelete(base_query(uuid).get());
  if (status != errSecSuccess && status != errSecItemNotFound)
    return fail("Could not delete the account tokens: " + describe(status));
  return {};
}

}  // namespace emberwick::auth

#endif  // __APPLE__
