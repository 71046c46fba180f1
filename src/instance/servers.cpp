/*
 * Reads and edits the server list an instance keeps in servers.dat, and decodes the icons stored
 * in it. server_entries, add_server_entry and remove_server_entry work on a parsed tag tree and
 * never touch the disk; the calls that take an instance folder wrap them. Both edits run through
 * change_servers, which holds one process-wide mutex while it reads the file, applies the change
 * and writes the result. Icon lookups load a tree of their own and use pointers into it, so that
 * tree has to outlive them.
 */
#include "instance/servers.hpp"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>

#include "support/files.hpp"
#include "support/text.hpp"

namespace emberwick::instance {
namespace {

namespace fs = std::filesystem;
namespace nbt = minecraft::nbt;

constexpr std::string_view kServersFile = "servers.dat";
constexpr std::string_view kList = "servers";
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\n";

// Writers in this process take turns, so two quick additions from the page
// cannot each write back a list that misses the other's entry.
std::mutex& file_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Null when the key is missing or holds no string; the text belongs to the entry.
const std::string* string_at(const nbt::Compound& entry, std::string_view key) {
  const nbt::Tag* tag = entry.find(key);
  return tag ? tag->string() : nullptr;
}

// The compounds the list shows, in file order.
std::vector<const nbt::Compound*> listed(const nbt::NamedTag& root) {
  std::vector<const nbt::Compound*> out;
  const nbt::Compound* top = root.value.compound();
  const nbt::Tag* servers = top ? top->find(kList) : nullptr;
  const nbt::List* list = servers ? servers->list() : nullptr;
  if (!list) return out;
  for (const nbt::Tag& item : list->items)
    if (const nbt::Compound* entry = item.compound(); entry && string_at(*entry, "ip")) out.push_back(entry);
  return out;
}

// Only the stored address is trimmed here, so callers pass theirs already trimmed: a stored "
// MyHost " matches "myhost", but not "myhost ".
bool same_address(const nbt::Compound& entry, std::string_view address) {
  const std::string* ip = string_at(entry, "ip");
  return ip && equals_ignoring_case(trim(nbt::text_of(*ip)), address);
}

// An empty optional means there is no file, a failure means there is one that cannot be used.
// Callers must keep them apart, since change_servers starts a new list only for a missing file.
Result<std::optional<nbt::NamedTag>> read_servers(const fs::path& file) {
  std::error_code ec;
  // The link itself is looked at, so a dangling one counts as present and goes on to the read
  // instead of passing for a missing file.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::optional<nbt::NamedTag>();
  auto root = nbt::read_file(file);
  if (!root) return fail("servers.dat cannot be read: " + root.error());
  if (!root->value.compound()) return fail("servers.dat cannot be read: it holds no server list");
  return std::optional<nbt::NamedTag>(std::move(*root));
}

Result<std::vector<ServerEntry>> change_servers(const fs::path& instance,
                                                const std::function<Result<void>(nbt::NamedTag&)>& change) {
  std::lock_guard lock(file_mutex());
  const fs::path file = instance / kServersFile;
  auto read = read_servers(file);
  if (!read) return fail(read.error());
  nbt::NamedTag root = read->value_or(nbt::NamedTag{"", nbt::Tag{nbt::Compound{}}});
  // A refused change returns before anything is written, so a duplicate address, or a removal when
  // there is no file, leaves the disk as it was.
  if (auto changed = change(root); !changed) return fail(changed.error());
  auto bytes = nbt::write(root);
  if (!bytes) return fail("Cannot save servers.dat: " + bytes.error());
  if (auto written = write_file_atomic(file, *bytes); !written)
    return fail("Cannot save servers.dat: " + written.error());
  return server_entries(root);
}

// The entry answered points into `holder`, which the caller must keep for as long as it uses the
// entry. A given index decides alone and `address` is then ignored.
Result<const nbt::Compound*> find_listed(const fs::path& instance, std::optional<std::size_t> index,
                                         std::string_view address, nbt::NamedTag& holder) {
  auto read = read_servers(instance / kServersFile);
  if (!read) return fail(read.error());
  if (!*read) return fail("This instance has no servers");
  // The tree moves to the caller before pointers into it are taken; pointers into `read` would
  // dangle once this call returns.
  holder = std::move(**read);
  const auto entries = listed(holder);
  if (index) {
    // Positions count the listed entries, not the raw items: when the second of three items has no
    // ip, position 1 is the third item.
    if (*index >= entries.size()) return fail("No server at position " + std::to_string(*index));
    return entries[*index];
  }
  for (const nbt::Compound* entry : entries)
    if (same_address(*entry, address)) return entry;
  return fail("No server with the address " + quoted(address));
}

Result<std::string> icon_of(const nbt::Compound& entry) {
  const std::string* icon = string_at(entry, "icon");
  if (!icon || icon->empty()) return fail("This server has no icon");
  return decode_server_icon(*icon);
}

}  // namespace

nlohmann::ordered_json ServerEntry::to_json() const {
  nlohmann::ordered_json out;
  out["name"] = name;
  out["address"] = address;
  out["hasIcon"] = has_icon;
  return out;
}

std::vector<ServerEntry> server_entries(const nbt::NamedTag& root) {
  std::vector<ServerEntry> out;
  for (const nbt::Compound* entry : listed(root)) {
    ServerEntry server;
    server.address = nbt::text_of(*string_at(*entry, "ip"));
    if (const std::string* name = string_at(*entry, "name")) server.name = nbt::text_of(*name);
    const std::string* icon = string_at(*entry, "icon");
    // Tells only that icon text is there; it is not decoded here, so server_icon can still fail
    // for such an entry.
    server.has_icon = icon && !icon->empty();
    out.push_back(std::move(server));
  }
  return out;
}

Result<void> add_server_entry(nbt::NamedTag& root, std::string_view name, std::string_view address) {
  const std::string_view clean_name = trim(name);
  const std::string_view clean_address = trim(address);
  if (clean_name.empty()) return fail("A server needs a name");
  if (clean_address.empty()) return fail("A server needs an address");
  // The cast matters where char is signed: the bytes of a non-ASCII letter would be negative, fall
  // below the space and be refused.
  if (std::any_of(clean_address.begin(), clean_address.end(),
                  [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; }))
    return fail("The address " + quoted(clean_address) + " has spaces or control characters in it");
  nbt::Compound* top = root.value.compound();
  if (!top) return fail("servers.dat holds no server list");
  nbt::Tag* servers = top->find(kList);
  if (!servers) {
    top->entries.push_back({std::string(kList), nbt::Tag{nbt::List{nbt::TagType::Compound, {}}}});
    // Taken after the push, which may move the entries in memory.
    servers = &top->entries.back().value;
  }
  nbt::List* list = servers->list();
  // An empty list may have been written with no element type.
  if (list && list->items.empty()) list->element = nbt::TagType::Compound;
  if (!list || list->element != nbt::TagType::Compound)
    return fail("servers.dat holds something else than a server list; it is left as it is");
  for (const nbt::Tag& item : list->items)
    if (const nbt::Compound* other = item.compound(); other && same_address(*other, clean_address))
      return fail("The address " + quoted(clean_address) + " is already in the list");
  nbt::Compound entry;
  entry.set("name", nbt::Tag{nbt::modified_utf8(clean_name)});
  entry.set("ip", nbt::Tag{nbt::modified_utf8(clean_address)});
  list->items.push_back(nbt::Tag{std::move(entry)});
  return {};
}

Result<void> remove_server_entry(nbt::NamedTag& root, std::string_view address) {
  const std::string_view clean_address = trim(address);
  nbt::Compound* top = root.value.compound();
  nbt::Tag* servers = top ? top->find(kList) : nullptr;
  nbt::List* list = servers ? servers->list() : nullptr;
  // Every match goes, so entries that differ only in letter case or outer spaces leave together.
  // Without a list the count is 0 and the call fails as for an unknown address.
  const auto removed = list ? std::erase_if(list->items,
                                            [&](const nbt::Tag& item) {
                                              const nbt::Compound* entry = item.compound();
                                              return entry && same_address(*entry, clean_address);
                                            })
                            : 0;
  if (removed == 0) return fail("No server with the address " + quoted(clean_address));
  return {};
}

Result<std::string> decode_server_icon(std::string_view base64) {
  // The game writes the picture alone; some tools put a data address's
  // prefix before it.
  if (const auto comma = base64.find(','); base64.starts_with("data:") && comma != std::string_view::npos)
    base64.remove_prefix(comma + 1);
  // Four base64 characters give three bytes, and the extra 3 covers a last group cut short: 10
  // characters give room for 2 * 3 + 3 = 9 bytes.
  std::string out(base64.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Blanks and line breaks in the text are skipped. With no end pointer passed, libsodium fails on
  // any other leftover character instead of stopping there.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), base64.data(), base64.size(),
                        " \t\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return fail("The server's icon is not base64");
  out.resize(length);
  // Only the signature is compared. Empty text decodes to zero bytes and is turned away here.
  if (!out.starts_with(kPng)) return fail("The server's icon is not a PNG picture");
  return out;
}

Result<std::vector<ServerEntry>> list_servers(const fs::path& instance) {
  auto read = read_servers(instance / kServersFile);
  if (!read) return fail(read.error());
  if (!*read) return std::vector<ServerEntry>();
  return server_entries(**read);
}

Result<std::vector<ServerEntry>> add_server(const fs::path& instance, std::string_view name,
                                            std::string_view address) {
  return change_servers(instance, [&](nbt::NamedTag& root) { return add_server_entry(root, name, address); });
}

Result<std::vector<ServerEntry>> remove_server(const fs::path& instance, std::string_view address) {
  return change_servers(instance, [&](nbt::NamedTag& root) { return remove_server_entry(root, address); });
}

Result<std::string> server_icon(const fs::path& instance, std::size_t index) {
  nbt::NamedTag holder;
  // The position is looked up in the file as it is now, so one taken from an older list may name
  // another server after an edit.
  auto entry = find_listed(instance, index, {}, holder);
  if (!entry) return fail(entry.error());
  return icon_of(**entry);
}

Result<std::string> server_icon(const fs::path& instance, std::string_view address) {
  nbt::NamedTag holder;
  auto entry = find_listed(instance, std::nullopt, trim(address), holder);
  if (!entry) return fail(entry.error());
  return icon_of(**entry);
}

}  // namespace emberwick::instance
