/*
 * Lists the builds of a loader for one game version from that loader's own service. The Fabric and
 * Quilt ways ask for a single game version and keep the order they are given. The Forge and
 * NeoForge ways read a Maven list, parsed here by a small XML reader, then pick the entries that
 * belong to the game version and sort them. The functions that parse, filter and compare make no
 * requests; the fetching ones call them and wrap their errors with the subject and address.
 */
#include "launcher/loaders/versions.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "minecraft/catalogue.hpp"
#include "net/http.hpp"
#include "support/json_read.hpp"
#include "support/text.hpp"

namespace emberwick::launcher {
namespace {

// Maven metadata nests four deep; a document far deeper is not one.
constexpr std::size_t kMaxNesting = 32;

// The four characters XML counts as white space. Unlike std::isspace it does not depend on the
// locale and takes any char value.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// True for empty text too, which take_text gets whenever two tags touch.
bool all_space(std::string_view text) { return std::all_of(text.begin(), text.end(), is_space); }

std::string at_byte(std::size_t offset) { return " at byte " + std::to_string(offset); }

// A single pass over the document that keeps only the names of the open
// elements. Nothing is built but the list of versions, so a hostile answer
// costs time in proportion to its size and no more memory than its versions.
class MavenMetadataReader {
 public:
  // Keeps a view, not a copy: the document must outlive the reader, since xml_ and the names in
  // open_ point into it.
  explicit MavenMetadataReader(std::string_view xml) : xml_(xml) {}

  // Meant to be called once for each reader: it moves pos_ to the end and gives the list away.
  Result<std::vector<std::string>> read() {
    // Checked before the scan, so an oversized document costs no parsing.
    if (xml_.size() > kMaxMavenMetadataBytes)
      return fail("the document is larger than " + std::to_string(kMaxMavenMetadataBytes / (1024 * 1024)) + " MiB");
    // A byte order mark would otherwise count as text outside the root element. Moving pos_
    // instead of cutting xml_ keeps the offsets in errors counted from the document's first byte.
    if (xml_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    // Each turn takes the text up to the next "<" and then the markup that starts there.
    // take_markup begins with pos_ on the "<" and, when it succeeds, leaves it past the construct,
    // so the loop always moves forward.
    while (pos_ < xml_.size()) {
      const auto open = xml_.find('<', pos_);
      const auto text = xml_.substr(pos_, open == std::string_view::npos ? std::string_view::npos : open - pos_);
      if (auto ok = take_text(text, pos_); !ok) return fail(ok.error());
      if (open == std::string_view::npos) break;
      pos_ = open;
      if (auto ok = take_markup(); !ok) return fail(ok.error());
    }
    // Text that runs out inside an element is reported here, so a document cut off halfway is not
    // taken for a shorter list.
    if (!open_.empty()) return fail("the element <" + std::string(open_.back()) + "> is never closed");
    if (!seen_root_) return fail("the document holds no elements");
    // An empty <versions> list is a valid answer with no builds; a missing one means the document
    // is something else.
    if (!seen_versions_) return fail("the document has no <versions> list");
    return std::move(versions_);
  }

 private:
  // Directly inside <metadata><versioning><versions><version>.
  bool in_version() const {
    // The root's name needs no test, as open() lets in nothing but metadata. The exact depth
    // leaves out the text of any element nested inside a version.
    return open_.size() == 4 && open_[1] == "versioning" && open_[2] == "versions" && open_[3] == "version";
  }

  Result<void> take_text(std::string_view text, std::size_t offset) {
    if (open_.empty()) {
      if (!all_space(text)) return fail("text outside the root element" + at_byte(offset));
      return {};
    }
    // Text elsewhere is dropped without being decoded, so an unknown entity there is no error.
    if (!in_version()) return {};
    // Added to what is already there, because a comment or character data section can split a
    // version: 1.2<!-- x -->.3 gives 1.2.3.
    return decode_into(version_, text, offset);
  }

  // Version texts never need escapes, but a well-formed document may use the
  // five the XML standard predefines.
  static Result<void> decode_into(std::string& out, std::string_view text, std::size_t offset) {
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    // Each entity is decoded once, since i jumps past it: "&amp;lt;" gives "&lt;" and not "<".
    for (std::size_t i = 0; i < text.size();) {
      if (text[i] != '&') {
        out += text[i++];
        continue;
      }
      const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                       [&](const auto& e) { return text.substr(i).starts_with(e.first); });
      // Numeric references such as "&#46;" are refused as well.
      if (entity == std::end(kEntities)) return fail("an unknown entity in a version" + at_byte(offset + i));
      out += entity->second;
      i += entity->first.size();
    }
    return {};
  }

  // Tells the kinds of markup apart by how they start. Comments and character data sections must
  // be tested before the general refusal of "<!", which would match them too.
  Result<void> take_markup() {
    const std::size_t start = pos_;
    const std::string_view rest = xml_.substr(pos_);
    // Looks for the end from pos_ on, but names start in the error, which is where the construct
    // began.
    auto skip_to = [&](std::string_view end, std::string_view what) -> Result<std::size_t> {
      const auto found = xml_.find(end, pos_);
      if (found == std::string_view::npos)
        return fail("the " + std::string(what) + at_byte(start) + " is never closed");
      return found;
    };
    if (rest.starts_with("<?")) {
      auto end = skip_to("?>", "processing instruction");
      if (!end) return fail(end.error());
      pos_ = *end + 2;
      return {};
    }
    if (rest.starts_with("<!--")) {
      // Passes the opening first, or the "-->" inside "<!-->" would end the comment with its own
      // dashes.
      pos_ += 4;
      auto end = skip_to("-->", "comment");
      if (!end) return fail(end.error());
      pos_ = *end + 3;
      return {};
    }
    if (rest.starts_with("<![CDATA[")) {
      pos_ += 9;
      auto end = skip_to("]]>", "character data section");
      if (!end) return fail(end.error());
      // Outside the root even a blank section is refused, unlike plain white space.
      if (open_.empty()) return fail("text outside the root element" + at_byte(start));
      // A character data section is literal, so its "&" is kept without looking for an entity.
      if (in_version()) version_ += xml_.substr(pos_, *end - pos_);
      pos_ = *end + 3;
      return {};
    }
    // Maven metadata has no document type; refusing one also leaves out
    // every entity a declaration could define.
    if (rest.starts_with("<!")) return fail("unexpected markup \"<!\"" + at_byte(start));
    // From here on it is a tag. Its name runs to white space, "/", ">" or "<", so "<versions/>"
    // gives the name versions.
    const bool closing = rest.starts_with("</");
    pos_ += closing ? 2 : 1;
    const std::size_t name_start = pos_;
    while (pos_ < xml_.size() && !is_space(xml_[pos_]) && xml_[pos_] != '/' && xml_[pos_] != '>' && xml_[pos_] != '<')
      ++pos_;
    const std::string_view name = xml_.substr(name_start, pos_ - name_start);
    // Catches a "<" followed by a space, and one that ends the document.
    if (name.empty()) return fail("a \"<\" that starts no tag" + at_byte(start));
    // Attributes are passed over; a quoted value may hold ">".
    char quote = 0;
    // Stops at the first ">" or "<" outside quotes. A "<" there means the tag was never finished,
    // and so does running off the end, as with a quote left open; both fail below.
    for (; pos_ < xml_.size(); ++pos_) {
      const char c = xml_[pos_];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>' || c == '<') {
        break;
      }
    }
    if (pos_ >= xml_.size() || xml_[pos_] != '>')
      return fail("the tag <" + std::string(name) + ">" + at_byte(start) + " is never closed");
    // The "/" must stand right before the ">". The name is not empty, so there is always a
    // character to look back at.
    const bool self_closing = !closing && xml_[pos_ - 1] == '/';
    ++pos_;
    // pos_ is already past the ">", so open() and close() only change the state of the elements.
    return closing ? close(name, start) : open(name, self_closing, start);
  }

  // Checks the rules for a new element and, unless it closes itself, makes it the innermost open
  // one. With nothing open the tag must be the root, of which there can be only one.
  Result<void> open(std::string_view name, bool self_closing, std::size_t offset) {
    if (open_.empty()) {
      if (seen_root_) return fail("a second root element <" + std::string(name) + ">" + at_byte(offset));
      if (name != "metadata") return fail("the root element is <" + std::string(name) + ">, not <metadata>");
      seen_root_ = true;
    }
    // Keeps open_ at 32 names or fewer; a self-closing tag below the 32nd level is refused too.
    if (open_.size() >= kMaxNesting)
      return fail("elements nest deeper than " + std::to_string(kMaxNesting) + " levels" + at_byte(offset));
    // Tested before the push, so two open elements means this one sits directly in versioning. It
    // comes before the return for self-closing tags so that <versions/> counts as an empty list.
    if (open_.size() == 2 && open_[1] == "versioning" && name == "versions") seen_versions_ = true;
    if (self_closing) return {};
    open_.push_back(name);
    // Tested after the push, so it holds just when this tag opens a version; the text of the one
    // before must not run into it.
    if (in_version()) version_.clear();
    return {};
  }

  // A closing tag must match the innermost open element, so crossed tags are an error and are not
  // repaired.
  Result<void> close(std::string_view name, std::size_t offset) {
    if (open_.empty() || open_.back() != name)
      return fail("</" + std::string(name) + ">" + at_byte(offset) + " closes " +
                  (open_.empty() ? std::string("no open element") : "<" + std::string(open_.back()) + ">"));
    // Must come before pop_back, after which in_version() would be false and no version would be
    // kept. " 1.2 " is stored as 1.2, and a blank version is left out.
    if (in_version()) {
      const auto version = trim(version_);
      if (!version.empty()) versions_.emplace_back(version);
    }
    open_.pop_back();
    return {};
  }

  std::string_view xml_;
  std::size_t pos_ = 0;
  // The open elements from the root inwards, as views into xml_.
  std::vector<std::string_view> open_;
  bool seen_root_ = false;
  bool seen_versions_ = false;
  // The text gathered so far for the version that is open.
  std::string version_;
  std::vector<std::string> versions_;
};

// Accepts ASCII digits only: no sign, no point, and not the empty string.
bool is_number(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Compares digit strings of any length by value, so a build number never
// overflows anything.
int compare_numbers(std::string_view a, std::string_view b) {
  while (a.size() > 1 && a.front() == '0') a.remove_prefix(1);
  while (b.size() > 1 && b.front() == '0') b.remove_prefix(1);
  // With leading zeros gone, the longer string is the larger number: 100 is above 99. At equal
  // length the order of the characters is the order of the numbers. "007" and "7" compare equal.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Cuts a version at ".", "-", "+" and "_" and drops empty pieces: "20.4.80-beta" gives 20, 4, 80
// and beta. The pieces are views, so the version's text must outlive them.
std::vector<std::string_view> components(std::string_view version) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Runs one step past the end, so that the last piece is stored like the others.
  for (std::size_t i = 0; i <= version.size(); ++i) {
    if (i < version.size() && std::string_view(".-+_").find(version[i]) == std::string_view::npos) continue;
    if (i > start) out.push_back(version.substr(start, i - start));
    start = i + 1;
  }
  return out;
}

std::optional<int> small_number(std::string_view text) {
  // Six digits fit in an int, so the conversion below cannot overflow and its result needs no
  // check.
  if (!is_number(text) || text.size() > 6) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// NeoForge marks its early builds in the version text; its list has no
// other sign of them.
bool neoforge_is_stable(std::string_view version) {
  // The "-" is part of the match, so the bare word elsewhere in a version does not count.
  return !contains(version, "-beta") && !contains(version, "-alpha");
}

// Forge's build number in a list entry: "1.20.1-47.1.0" gives "47.1.0", and
// the old entries that repeat their branch ("1.7.10-10.13.4.1614-1.7.10")
// give "10.13.4.1614", as the promotions name them.
std::string_view forge_build(std::string_view entry_after_game) {
  // With no "-" find gives npos, and the whole entry is the build.
  return entry_after_game.substr(0, entry_after_game.find('-'));
}

// Gives the clause that fetch_document puts after its "Could not read" prefix. The last return
// covers a kind outside the three cases.
std::string request_failure(const net::HttpError& error, const std::string& url) {
  switch (error.kind) {
    case net::HttpError::Kind::Build:
      return "no request could be made for " + url + " (" + error.text + ")";
    case net::HttpError::Kind::Transport:
      return url + " is unreachable (" + error.text + ")";
    case net::HttpError::Kind::Read:
      // The status came before the body broke off, and is judged first.
      if (error.status < 200 || error.status > 299) return "HTTP " + net::status_text(error.status) + " from " + url;
      return "the answer from " + url + " broke off (" + error.text + ")";
  }
  return url + " is unreachable (" + error.text + ")";
}

// GETs one document. An answer refused by its status is a failure however
// its body reads, so an error page is never taken for an empty list.
Result<std::string> fetch_document(std::string_view subject, const std::string& url) {
  auto answer = net::Client().get(url);
  const std::string prefix = "Could not read " + std::string(subject) + ": ";
  if (!answer) return fail(prefix + request_failure(answer.error(), url));
  if (!answer->ok()) return fail(prefix + "HTTP " + answer->status_text() + " from " + url);
  return std::move(answer->body);
}

// For a document that arrived but did not parse; fetch_document words the failures before that.
std::string unreadable(std::string_view subject, const std::string& url, std::string_view kind,
                       const std::string& reason) {
  return "Could not read " + std::string(subject) + ": the answer from " + url + " is not " + std::string(kind) + " (" +
         reason + ")";
}

Result<std::vector<std::string>> fetch_maven_versions(std::string_view subject, const std::string& url) {
  auto text = fetch_document(subject, url);
  if (!text) return fail(text.error());
  auto versions = parse_maven_versions(*text);
  if (!versions) return fail(unreadable(subject, url, "Maven metadata", versions.error()));
  return versions;
}

// The game version is part of the address, so the answer is neither filtered nor sorted here.
Result<std::vector<LoaderVersion>> fetch_quilt(const Endpoints& endpoints, std::string_view game_version) {
  constexpr std::string_view kSubject = "the Quilt versions";
  const std::string url = endpoints.quilt_meta + "/v3/versions/loader/" + minecraft::path_segment(game_version);
  auto text = fetch_document(kSubject, url);
  if (!text) return fail(text.error());
  auto versions = parse_quilt_loader_versions(*text);
  if (!versions) return fail(unreadable(kSubject, url, "a Quilt loader list", versions.error()));
  return versions;
}

Result<std::vector<LoaderVersion>> fetch_neoforge(const Endpoints& endpoints, std::string_view game_version) {
  // For the legacy game version the builds are listed under the artifact "forge". The address
  // holds no game version, so neoforge_versions_for must pick out the entries.
  const std::string_view artifact = game_version == kNeoForgeLegacyGameVersion ? "forge" : "neoforge";
  const std::string url = endpoints.neoforge_maven + "/net/neoforged/" + std::string(artifact) + "/maven-metadata.xml";
  auto listed = fetch_maven_versions("the NeoForge versions", url);
  if (!listed) return fail(listed.error());
  return neoforge_versions_for(*listed, game_version);
}

// Makes two requests in turn, the list and then the promotions. If either fails the whole call
// fails, so builds are never returned with their recommended mark merely unknown.
Result<std::vector<LoaderVersion>> fetch_forge(const Endpoints& endpoints, std::string_view game_version) {
  const std::string list_url = endpoints.forge_maven + "/net/minecraftforge/forge/maven-metadata.xml";
  auto listed = fetch_maven_versions("the Forge versions", list_url);
  if (!listed) return fail(listed.error());
  constexpr std::string_view kPromotions = "Forge's recommended builds";
  const std::string promotions_url = endpoints.forge_promotions + "/net/minecraftforge/forge/promotions_slim.json";
  auto promotions = fetch_document(kPromotions, promotions_url);
  if (!promotions) return fail(promotions.error());
  // Success can still hold nullopt, when no build is recommended for this game version. Every
  // build is then marked unstable, and preferred_loader_version falls back to the newest.
  auto recommended = parse_forge_recommended(*promotions, game_version);
  if (!recommended) return fail(unreadable(kPromotions, promotions_url, "a promotions document", recommended.error()));
  return forge_versions_for(*listed, game_version, *recommended);
}

}  // namespace

Result<std::vector<std::string>> parse_maven_versions(std::string_view xml) { return MavenMetadataReader(xml).read(); }

// Gives a negative number, zero or a positive number for older, equal or newer. Pieces are
// compared from the left and the first difference decides: for 47.9.0 and 47.10.0 it is 9 against
// 10, so the second is newer, where plain text order would say the opposite.
int compare_loader_versions(std::string_view a, std::string_view b) {
  const auto left = components(a);
  const auto right = components(b);
  const std::size_t common = std::min(left.size(), right.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Only the pieces count, not what separates them: "1.0-1" and "1.0.1" are equal.
    const bool left_number = is_number(left[i]);
    const bool right_number = is_number(right[i]);
    if (left_number && right_number) {
      if (const int c = compare_numbers(left[i], right[i]); c != 0) return c;
    } else if (left_number != right_number) {
      // "1.0.1" came after "1.0-beta".
      return left_number ? 1 : -1;
    } else if (const int c = left[i].compare(right[i]); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // All shared pieces are equal at this point, so only extra ones can still decide.
  if (left.size() == right.size()) return 0;
  // Only the first extra piece is looked at. 1.0.1 against 1.0: left is longer and the extra is a
  // number, so 1. 1.0-beta against 1.0: left is longer but the extra is not a number, so -1. With
  // the sides swapped both signs turn round, as sorting needs.
  const bool left_longer = left.size() > right.size();
  const bool extra_is_number = is_number(left_longer ? left[common] : right[common]);
  // A longer version is a later build when it goes on with a number and a
  // pre-release of the shorter one when it goes on with letters.
  return (left_longer == extra_is_number) ? 1 : -1;
}

// Versions that compare equal keep the order they were listed in. The test must stay "> 0", since
// a sort needs a comparison that is false for equal items.
void sort_newest_first(std::vector<LoaderVersion>& versions) {
  std::stable_sort(versions.begin(), versions.end(), [](const LoaderVersion& a, const LoaderVersion& b) {
    return compare_loader_versions(a.version, b.version) > 0;
  });
}

// Works out the game version from the first two numbers: 20.4.80-beta gives 1.20.4, 21.0.5 gives
// 1.21 and 26.1.3 gives 26.1. Text of another shape gives nullopt, and the caller leaves that
// entry out.
std::optional<std::string> neoforge_game_version(std::string_view neoforge_version) {
  const std::string_view parts = neoforge_version;
  const auto first_dot = parts.find('.');
  if (first_dot == std::string_view::npos) return std::nullopt;
  const auto second_dot = parts.find('.', first_dot + 1);
  // Two dots with something after the second are required, so 20.4 and "20.4." name no game
  // version.
  if (second_dot == std::string_view::npos || second_dot + 1 >= parts.size()) return std::nullopt;
  const auto major = small_number(parts.substr(0, first_dot));
  const auto minor = small_number(parts.substr(first_dot + 1, second_dot - first_dot - 1));
  // Only the first character after the second dot has to be a digit, which lets suffixes such as
  // -beta through.
  if (!major || !minor || !is_number(parts.substr(second_dot + 1, 1))) return std::nullopt;
  // From 2025 on the game is numbered by year ("26.1") and NeoForge starts
  // its numbers with the game's own.
  if (*major >= 25) return std::to_string(*major) + "." + std::to_string(*minor);
  // A game version without a third number has 0 in this place: it is 1.21, not 1.21.0.
  if (*minor == 0) return "1." + std::to_string(*major);
  return "1." + std::to_string(*major) + "." + std::to_string(*minor);
}

std::vector<LoaderVersion> neoforge_versions_for(const std::vector<std::string>& listed,
                                                 std::string_view game_version) {
  std::vector<LoaderVersion> out;
  // Legacy entries start with the game version itself, so they are matched by prefix and not
  // through neoforge_game_version.
  if (game_version == kNeoForgeLegacyGameVersion) {
    const std::string prefix = std::string(game_version) + "-";
    for (const auto& version : listed)
      if (version.size() > prefix.size() && version.starts_with(prefix))
        out.push_back({version, neoforge_is_stable(version)});
  } else {
    // An entry whose game version cannot be told gives nullopt, which equals no string, so it is
    // skipped.
    for (const auto& version : listed)
      if (neoforge_game_version(version) == game_version) out.push_back({version, neoforge_is_stable(version)});
  }
  sort_newest_first(out);
  return out;
}

// Looks up a key such as "1.20.1-recommended" under "promos". A missing key is a success holding
// nullopt, while a document that cannot be read is an error; callers must tell the two apart.
Result<std::optional<std::string>> parse_forge_recommended(std::string_view promotions, std::string_view game_version) {
  const std::string key = std::string(game_version) + "-recommended";
  return json_read::read_document(promotions, [&](const json_read::Node& root) -> std::optional<std::string> {
    auto recommended = root.at("promos").optional(key);
    if (!recommended) return std::nullopt;
    return recommended->string();
  });
}

std::vector<LoaderVersion> forge_versions_for(const std::vector<std::string>& listed, std::string_view game_version,
                                              const std::optional<std::string>& recommended) {
  // The "-" at the end keeps game 1.20 from matching 1.20.1-47.1.0.
  const std::string prefix = std::string(game_version) + "-";
  std::vector<LoaderVersion> out;
  for (const auto& entry : listed) {
    // An entry with nothing after the prefix names no build and is left out.
    if (entry.size() <= prefix.size() || !entry.starts_with(prefix)) continue;
    const auto build = forge_build(std::string_view(entry).substr(prefix.size()));
    // The whole entry is stored as the version, while only the build is compared: 1.20.1-47.1.0 is
    // stable when the recommended text is 47.1.0. With no recommendation, none is stable.
    out.push_back({entry, recommended.has_value() && build == *recommended});
  }
  sort_newest_first(out);
  return out;
}

// Stability is read from the version text: 0.20.0-beta.3 is not stable, 0.20.0 is. The markers
// differ from NeoForge's, with "-pre" in place of "-alpha".
bool quilt_version_is_stable(std::string_view version) {
  return !contains(version, "-beta") && !contains(version, "-pre");
}

// Fails only for text that is not JSON or whose top level is not an array; an empty array gives an
// empty list. The order of the array is kept, and preferred_loader_version takes it as newest
// first.
Result<std::vector<LoaderVersion>> parse_quilt_loader_versions(std::string_view text) {
  auto parsed = json_read::parse_text(text);
  if (!parsed) return fail(parsed.error());
  if (!parsed->is_array()) return fail(std::string("expected an array, found ") + parsed->type_name());
  // As with Fabric's list, an element that names no loader version is left
  // out rather than spoiling the whole list.
  std::vector<LoaderVersion> out;
  for (const auto& element : *parsed) {
    if (!element.is_object()) continue;
    // Each step checks the type before the next one goes deeper, so an odd element is skipped
    // instead of raising an error from the JSON library.
    const auto loader = element.find("loader");
    if (loader == element.end() || !loader->is_object()) continue;
    const auto version = loader->find("version");
    if (version == loader->end() || !version->is_string()) continue;
    // Refers to the string inside parsed, which outlives the loop; push_back makes the copy.
    const auto& text_version = version->get_ref<const std::string&>();
    if (text_version.empty()) continue;
    out.push_back({text_version, quilt_version_is_stable(text_version)});
  }
  return out;
}

Result<std::vector<LoaderVersion>> fetch_loader_versions(const Endpoints& endpoints, Loader loader,
                                                         std::string_view game_version) {
  switch (loader) {
    case Loader::Vanilla:
      // A success with no builds and no request, not an error.
      return std::vector<LoaderVersion>{};
    case Loader::Fabric: {
      auto fabric = minecraft::fetch_fabric_loader_versions(endpoints, game_version);
      if (!fabric) return fail(fabric.error());
      std::vector<LoaderVersion> out;
      out.reserve(fabric->size());
      // The version strings are moved out of the fetched list, which is not read again, and its
      // order is kept.
      for (auto& version : *fabric) out.push_back({std::move(version.version), version.stable});
      return out;
    }
    case Loader::Quilt:
      return fetch_quilt(endpoints, game_version);
    case Loader::NeoForge:
      return fetch_neoforge(endpoints, game_version);
    case Loader::Forge:
      return fetch_forge(endpoints, game_version);
  }
  // Reached only by a value outside the enum.
  return fail("Unknown mod loader");
}

}  // namespace emberwick::launcher
