// The embedded page files and the local page server (request address → response, pure).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/config.h"

namespace platform {

class App;

// The host under which the local pages are served, and the scheme that carries them on this
// backend ("shell://pages.localhost/error.html"). Only that form is local: over http(s) the host
// is an ordinary network address.
inline constexpr std::string_view local_page_host = "pages.localhost";
inline constexpr std::string_view local_page_scheme = "shell";
inline constexpr std::string_view local_page_origin = "shell://pages.localhost";

struct PolicyHash {
  enum class Kind : std::uint8_t { Script = 0, Style = 1 };
  Kind kind = Kind::Script;
  std::string_view source;  // "'sha256-...'"
};

struct AssetEntry {
  std::string_view key;                  // "/error.html"
  std::span<const std::uint8_t> brotli;  // compressed bytes
};
struct PageHashList {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

// The hash of a table key: 64-bit FNV-1a with the seed folded into the offset basis. The asset
// generator (tools/gen-assets) computes the same function when it picks a seed.
constexpr std::uint64_t asset_key_hash(std::uint64_t seed, std::string_view key) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ seed;
  for (char c : key) {
    h ^= static_cast<std::uint8_t>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

// A perfect-hash index over a key list: slot `asset_key_hash(seed, key) % slots.size()` holds
// the position of the only key that can be there (or kEmptySlot). A look-up still compares the
// key's length and bytes. An index without slots means: search the list in order.
struct KeyIndex {
  static constexpr std::uint16_t kEmptySlot = 0xffff;
  std::uint64_t seed = 0;
  std::span<const std::uint16_t> slots;
};

// The embedded files (Brotli-compressed, in read-only data) with their policy hashes. The
// generated data lives in constant tables; the record only refers to them.
struct AssetTable {
  std::span<const AssetEntry> assets;
  std::span<const PolicyHash> global_hashes;  // belong to every HTML page of the table
  std::span<const PageHashList> page_hashes;  // per HTML page
  KeyIndex asset_index;
  KeyIndex page_index;

  // The platform's set-up hook for the table; there is nothing to set up.
  void setup_assets(App&) const {}
  // Decompressed bytes of `key`, or nothing when absent or undecodable.
  std::optional<std::vector<std::uint8_t>> get_asset(std::string_view key) const;
  // Every entry in table order, still compressed.
  std::span<const AssetEntry> iterate_assets() const { return assets; }
  // global_hashes followed by the hashes of `html_key`.
  std::vector<PolicyHash> csp_hashes(std::string_view html_key) const;
};

// The program's embedded table (generated at build time; library quarlo_assets).
AssetTable embedded_asset_table();

struct LocalResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // includes Content-Type
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Answers one request of the web view for an address on the local page origin. Pure and
// thread-safe: the platform calls it from worker threads.
LocalResponse serve_local_asset(const AssetTable& table, const SecurityPolicy& policy,
                                std::string_view address);

}  // namespace platform
