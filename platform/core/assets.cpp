/*
 * Serves the embedded page files, which are Brotli-compressed, for addresses on the local page
 * origin. serve_local_asset cuts the path out of the address and percent-decodes it. It then tries
 * up to four table keys built by make_key and decompresses the first asset found through
 * AssetTable::get_asset. find_key looks keys up through a KeyIndex, or by a linear scan when the
 * index has no slots. For HTML keys, when the security policy carries a content security policy,
 * page_policy parses it into directives, adds the table's script and style hashes for that page,
 * and writes it back as a header. Nothing here keeps state between calls.
 */
#include "platform/core/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstddef>

#include "web/utf8.h"

namespace platform {
namespace {

// The position of `key` in `entries` (each with a `key` member), or nothing.
template <class Entry>
std::optional<std::size_t> find_key(std::span<const Entry> entries, const KeyIndex& index,
                                    std::string_view key) {
  // Without slots the index is unused and the keys are compared one by one; the first match wins.
  if (index.slots.empty()) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].key == key) return i;
    }
    return std::nullopt;
  }
  // One hash picks the only slot the key could occupy; for example, a hash of 21 over 8 slots
  // reads slot 5.
  const std::uint16_t slot = index.slots[asset_key_hash(index.seed, key) % index.slots.size()];
  // An empty slot means the key is absent, and the bound check keeps the read below inside
  // entries.
  if (slot == KeyIndex::kEmptySlot || slot >= entries.size()) return std::nullopt;
  // Another key can hash to the same slot, so the stored key must still equal the requested one.
  if (entries[slot].key != key) return std::nullopt;  // length and bytes
  return slot;
}

// Decompresses a whole Brotli stream into one buffer, growing the buffer whenever the decoder asks
// for more room.
std::optional<std::vector<std::uint8_t>> brotli_decode(std::span<const std::uint8_t> input) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  // The buffer starts at the input size, with at least one byte so that the doubling below never
  // stays at zero.
  std::vector<std::uint8_t> out(std::max<std::size_t>(input.size(), 1));
  std::size_t available_in = input.size();
  const std::uint8_t* next_in = input.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The decoder returns NEEDS_MORE_OUTPUT each time the buffer fills; the loop then doubles it and
  // resumes where the last call stopped. Any other result ends the loop.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    std::uint8_t* next_out = out.data() + written;
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    // available_out is what the call left unused, so the written count is the buffer size minus
    // it.
    written = out.size() - available_out;
  }
  BrotliDecoderDestroyInstance(state);
  // An error, or input that ends inside the stream: the partial output is dropped.
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  // Trims the unused tail left by the last doubling.
  out.resize(written);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Request path handling.

int hex_value(char c) {
  // Gives the value 0 to 15 of a hex digit in either case; -1 marks a non-digit, so the caller
  // leaves the escape as it is.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XY" with two hex digits becomes the byte XY; any other "%" stays as it is.
std::string percent_decode_bytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The "%" needs two more characters after it: "a%41b" gives "aAb", while a trailing "a%4" or
    // "%zz" stays unchanged.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Any byte value can result, including "/" from "%2F", which make_key later treats as a
        // separator.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// "/" in front of every non-empty segment; "/" and "\" both separate.
std::string make_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
  // The loop runs up to and including size() so the last segment is taken even when no separator
  // follows it; end + 1 past size() then ends the loop.
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
    // Empty segments from doubled, leading or trailing separators are skipped: "a//b\c/" gives
    // "/a/b/c".
    if (end > start) {
      key.push_back('/');
      key.append(path.substr(start, end - start));
    }
    start = end + 1;
  }
  // Only empty or separator-only paths reach this point, and they map to the root key.
  if (key.empty()) key = "/";
  return key;
}

// The path part of `address` when it lies on the local page origin (the origin itself, then
// "/", "?", "#" or the end); otherwise empty. Query and fragment are cut off.
std::string_view request_path(std::string_view address) {
  if (!address.starts_with(local_page_origin)) return {};
  std::string_view rest = address.substr(local_page_origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return {};  // another host that merely begins with the same letters
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

std::string_view content_type_for(std::string_view path) {
  // The text after the last dot decides the type; a path without a dot is compared whole, and
  // anything other than css or js is served as HTML.
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
  if (extension == "css") return "text/css";
  if (extension == "js") return "text/javascript";
  return "text/html";
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

// Splits on ";" into directives whose first whitespace-separated token is the name and whose
// remaining tokens are sources. "default-src 'none';; img-src a b" gives two directives, because
// the empty part is dropped.
std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  std::size_t start = 0;
  while (start <= policy.size()) {
    const std::size_t end = std::min(policy.find(';', start), policy.size());
    const std::string_view text = policy.substr(start, end - start);
    Directive directive;
    std::size_t pos = 0;
    while (pos < text.size()) {
      const std::size_t token_start = text.find_first_not_of(" \t\r\n\f", pos);
      if (token_start == std::string_view::npos) break;
      const std::size_t token_end =
          std::min(text.find_first_of(" \t\r\n\f", token_start), text.size());
      std::string token(text.substr(token_start, token_end - token_start));
      if (directive.name.empty()) {
        directive.name = std::move(token);
      } else {
        directive.sources.push_back(std::move(token));
      }
      pos = token_end;
    }
    if (!directive.name.empty()) directives.push_back(std::move(directive));
    start = end + 1;
  }
  return directives;
}

// Adds the hashes to directive `name`, creating it at the end when the policy lacks it, and puts
// 'self' before them unless it is already listed. Empty hashes leave the policy untouched.
void append_hashes(std::vector<Directive>& directives, std::string_view name,
                   const std::vector<std::string_view>& hashes) {
  if (hashes.empty()) return;
  auto it = std::find_if(directives.begin(), directives.end(),
                         [&](const Directive& d) { return d.name == name; });
  if (it == directives.end()) {
    directives.push_back(Directive{std::string(name), {}});
    it = directives.end() - 1;
  }
  if (std::find(it->sources.begin(), it->sources.end(), "'self'") == it->sources.end()) {
    it->sources.emplace_back("'self'");
  }
  for (std::string_view hash : hashes) it->sources.emplace_back(hash);
}

// Rebuilds the policy text with "; " between directives and single spaces between tokens, so the
// original spacing is not kept.
std::string page_policy(const AssetTable& table, const SecurityPolicy& policy,
                        std::string_view key) {
  // Dereferenced without a check; serve_local_asset calls this only after testing
  // content_security_policy.
  std::vector<Directive> directives = parse_policy(*policy.content_security_policy);
  // The flag turns off only the hash additions; the policy is still parsed and rewritten.
  if (!policy.asset_csp_modification_disabled) {
    std::vector<std::string_view> scripts, styles;
    for (const PolicyHash& hash : table.csp_hashes(key)) {
      (hash.kind == PolicyHash::Kind::Script ? scripts : styles).push_back(hash.source);
    }
    append_hashes(directives, "script-src", scripts);
    append_hashes(directives, "style-src", styles);
  }
  std::string out;
  for (const Directive& directive : directives) {
    if (!out.empty()) out.append("; ");
    out.append(directive.name);
    for (const std::string& source : directive.sources) {
      out.push_back(' ');
      out.append(source);
    }
  }
  return out;
}

}  // namespace

// Decompresses on every call; a found key whose bytes fail to decode also yields nothing.
std::optional<std::vector<std::uint8_t>> AssetTable::get_asset(std::string_view key) const {
  const std::optional<std::size_t> index = find_key(assets, asset_index, key);
  if (!index) return std::nullopt;
  return brotli_decode(assets[*index].brotli);
}

// Page hashes follow the global ones; a key with no page entry still gets the global list.
std::vector<PolicyHash> AssetTable::csp_hashes(std::string_view html_key) const {
  std::vector<PolicyHash> hashes(global_hashes.begin(), global_hashes.end());
  if (const std::optional<std::size_t> index = find_key(page_hashes, page_index, html_key)) {
    const std::span<const PolicyHash> own = page_hashes[*index].hashes;
    hashes.insert(hashes.end(), own.begin(), own.end());
  }
  return hashes;
}

LocalResponse serve_local_asset(const AssetTable& table, const SecurityPolicy& policy,
                                std::string_view address) {
  LocalResponse response;
  // Every response carries this header, including the not-found one.
  const std::pair<std::string, std::string> allow_origin{"Access-Control-Allow-Origin",
                                                         std::string(local_page_origin)};
  response.headers.push_back(allow_origin);

  std::string_view raw = request_path(address);
  // One trailing slash is dropped, so "/docs/" and "/docs" lead to the same candidates.
  if (raw.ends_with('/')) raw.remove_suffix(1);
  // Percent escapes become raw bytes first, and utf8_lossy then turns any invalid UTF-8 into text.
  std::string path = web::utf8_lossy(percent_decode_bytes(raw));
  // An empty path asks for index.html; this covers the bare origin and any address off the origin.
  // Otherwise the leading slash is removed so the suffixes below attach to the name.
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  std::string key;
  std::optional<std::vector<std::uint8_t>> body;
  // Tried in order, first hit wins: for "docs" the keys are "/docs", "/docs.html",
  // "/docs/index.html", then "/index.html".
  for (const std::string& candidate :
       {path, path + ".html", path + "/index.html", std::string("index.html")}) {
    key = make_key(candidate);
    body = table.get_asset(key);
    if (body) break;
  }

  // Reached only when even index.html is missing; the headers are rebuilt as the origin header
  // plus a plain-text type.
  if (!body) {
    response.status = 500;
    response.content_type = "text/plain";
    response.headers = {allow_origin, {"Content-Type", response.content_type}};
    const std::string text = "asset not found: " + path;
    response.body.assign(text.begin(), text.end());
    return response;
  }

  response.content_type = std::string(content_type_for(path));
  response.headers.emplace_back("Content-Type", response.content_type);
  // Tests the matched key rather than the request path, so a page found through the ".html" or
  // index.html candidates also gets the policy.
  if (key.ends_with(".html") && policy.content_security_policy) {
    response.headers.emplace_back("Content-Security-Policy", page_policy(table, policy, key));
  }
  response.body = std::move(*body);
  return response;
}

}  // namespace platform
