// The credential store on Linux: the freedesktop Secret Service (GNOME
// Keyring, KWallet, KeePassXC, ...) through libsecret. GLib stays inside
// this file.
//
// Only the default collection is used, and only while it is unlocked:
// unlocking it, or creating it when there is none, would make the service
// show a prompt, which a launcher task must never wait on. Every call runs
// under one cancellable that a watchdog fires after the time-out, so a
// service that never answers cannot hold a task for ever.

#if defined(__linux__)

#include <libsecret/secret.h>

#include <string.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "auth/credential_store.hpp"

namespace emberwick::auth {
namespace {

const SecretSchema* account_schema() {
  static const SecretSchema schema = {
      "net.emberwick.launcher.AccountTokens",
      SECRET_SCHEMA_NONE,
      {{"uuid", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

// A named deleter rather than a lambda: clang gives a lambda inside an alias
// template a new type at every use, so two GObjectPtr<T> would not match.
struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p) g_object_unref(p);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, decltype([](GError* e) {
                                   if (e) g_error_free(e);
                                 })>;
using TablePtr = std::unique_ptr<GHashTable, decltype([](GHashTable* t) {
                                   if (t) g_hash_table_unref(t);
                                 })>;
using ValuePtr = std::unique_ptr<SecretValue, decltype([](SecretValue* v) {
                                   if (v) secret_value_unref(v);
                                 })>;

// Owns a list of items from a search.
struct ItemList {
  GList* items = nullptr;
  ItemList() = default;
  ItemList(ItemList&& other) noexcept : items(std::exchange(other.items, nullptr)) {}
  ItemList(const ItemList&) = delete;
  ItemList& operator=(const ItemList&) = delete;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

// Fires `cancellable` once `timeout` has passed, unless destroyed first.
class Watchdog {
 public:
  Watchdog(GCancellable* cancellable, std::chrono::milliseconds timeout)
      : thread_([this, cancellable, timeout] {
          std::unique_lock lock(mutex_);
          if (!done_cv_.wait_for(lock, timeout, [this] { return done_; })) g_cancellable_cancel(cancellable);
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_cv_;
  bool done_ = false;
  std::thread thread_;
};

// One call to the store: the cancellable and its watchdog, and the text of
// a failure in the store's terms.
class Call {
 public:
  Call() : cancellable_(g_cancellable_new()), watchdog_(cancellable_.get(), kCredentialStoreTimeout) {}
  GCancellable* cancellable() const { return cancellable_.get(); }

  std::string describe(const GError* error) const {
    if (g_cancellable_is_cancelled(cancellable_.get()))
      return "The system credential store did not answer in time.";
    return error && error->message ? error->message : "unknown error";
  }

  // The unlocked default collection, or the reason there is none to use.
  Result<GObjectPtr<SecretCollection>> default_collection() {
    GError* raw = nullptr;
    GObjectPtr<SecretService> service(secret_service_get_sync(
        static_cast<SecretServiceFlags>(SECRET_SERVICE_OPEN_SESSION | SECRET_SERVICE_LOAD_COLLECTIONS),
        cancellable(), &raw));
    ErrorPtr error(raw);
    if (!service)
      return fail("The system credential store (Secret Service) is not available: " + describe(error.get()));

    raw = nullptr;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                         cancellable(), &raw));
    error.reset(raw);
    if (error)
      return fail("The system credential store (Secret Service) is not available: " + describe(error.get()));
    if (!collection)
      return fail("The system credential store has no default keyring. Create one (for example with your "
                  "desktop's password manager) and sign in again.");
    if (secret_collection_get_locked(collection.get()))
      return fail("The system credential store is locked. Unlock your keyring and try again.");
    return collection;
  }

 private:
  GObjectPtr<GCancellable> cancellable_;
  Watchdog watchdog_;
};

TablePtr attributes_for(const std::string& uuid) {
  TablePtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
  g_hash_table_insert(table.get(), g_strdup("uuid"), g_strdup(uuid.c_str()));
  return table;
}

// The library's service proxy and its session are shared by every thread of
// the process; two lookups that open them at the same time can get an item
// without its secret. Account-store calls therefore run one at a time.
std::mutex& store_mutex() {
  static std::mutex mutex;
  return mutex;
}

Result<void> check_uuid(const std::string& uuid) {
  if (uuid.empty()) return fail("Invalid account id: it is empty");
  return {};
}

// Leaves no copy of a secret in freed memory.
void wipe(std::string& secret) {
  explicit_bzero(secret.data(), secret.size());
  secret.clear();
}

Result<ItemList> find_items(Call& call, SecretCollection* collection, const std::string& uuid,
                            SecretSearchFlags flags) {
  GError* raw = nullptr;
  ItemList found;
  found.items = secret_collection_search_sync(collection, account_schema(), attributes_for(uuid).get(),
                                              static_cast<SecretSearchFlags>(flags | SECRET_SEARCH_ALL),
                                              call.cancellable(), &raw);
  ErrorPtr error(raw);
  if (error) return fail(call.describe(error.get()));
  return found;
}

}  // namespace

Result<void> store_account_tokens(const std::string& uuid, const AccountTokens& tokens) {
  if (auto ok = check_uuid(uuid); !ok) return ok;
  std::lock_guard lock(store_mutex());
  Call call;
  auto collection = call.default_collection();
  if (!collection) return fail(collection.error());

  std::string text = encode_account_tokens(tokens);
  ValuePtr value(secret_value_new(text.data(), static_cast<gssize>(text.size()), "application/json"));
  wipe(text);
  const std::string label = "Emberwick Launcher account " + uuid;
  GError* raw = nullptr;
  GObjectPtr<SecretItem> item(secret_item_create_sync(collection->get(), account_schema(),
                                                      attributes_for(uuid).get(), label.c_str(), value.get(),
                                                      SECRET_ITEM_CREATE_REPLACE, call.cancellable(), &raw));
  ErrorPtr error(raw);
  if (!item) return fail("Could not save the account tokens: " + call.describe(error.get()));
  return {};
}

Result<std::optional<AccountTokens>> read_account_tokens(const std::string& uuid) {
  if (auto ok = check_uuid(uuid); !ok) return fail(ok.error());
  std::lock_guard lock(store_mutex());
  Call call;
  auto collection = call.default_collection();
  if (!collection) return fail(collection.error());
  auto found = find_items(call, collection->get(), uuid, SECRET_SEARCH_LOAD_SECRETS);
  if (!found) return fail("Could not read the account tokens: " + found.error());
  if (!found->items) return std::nullopt;

  auto* item = static_cast<SecretItem*>(found->items->data);
  ValuePtr value(secret_item_get_secret(item));
  if (!value) return fail("Could not read the account tokens: the store gave no secret for this account.");
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  std::string text(bytes, length);
  auto tokens = decode_account_tokens(text);
  wipe(text);
  if (!tokens) return fail(tokens.error());
  return std::optional<AccountTokens>(std::move(*tokens));
}

Result<void> erase_account_tokens(const std::string& uuid) {
  if (auto ok = check_uuid(uuid); !ok) return ok;
  std::lock_guard lock(store_mutex());
  Call call;
  auto collection = call.default_collection();
  if (!collection) return fail(collection.error());
  auto found = find_items(call, collection->get(), uuid, SECRET_SEARCH_NONE);
  if (!found) return fail("Could not delete the account tokens: " + found.error());
  for (GList* node = found->items; node; node = node->next) {
    GError* raw = nullptr;
    const bool deleted =
        secret_item_delete_sync(static_cast<SecretItem*>(node->data), call.cancellable(), &raw);
    ErrorPtr error(raw);
    if (!deleted) return fail("Could not delete the account tokens: " + call.describe(error.get()));
  }
  return {};
}

}  // namespace emberwick::auth

#endif  // __linux__
