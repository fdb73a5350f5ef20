// Build-time generator of the embedded asset table.
//
//   quarlo-gen-assets OUTPUT.cpp KEY=FILE...
//
// Each file is Brotli-compressed (quality 11) and stored under its key, in argument order.
// Every ".js" file contributes its script hash source ("'sha256-<base64>'") to the hashes of
// all HTML pages; every ".html" file gets an entry of its own in the per-page hash map (empty:
// the pages carry no inline script or style). Both maps get a perfect-hash index whose hash
// function is platform::asset_key_hash (platform/core/assets.h).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/core/assets.h"

namespace {

struct Asset {
  std::string key;
  std::string path;
  std::vector<std::uint8_t> compressed;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::vector<std::uint8_t>> compress(const std::string& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             out.data())) {
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

// "'sha256-" + standard Base64 (with padding) of SHA-256(data) + "'".
std::string hash_source(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  unsigned char base64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  const int length = EVP_EncodeBlock(base64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), static_cast<std::size_t>(length)) +
         "'";
}

// A seed for which every key lands in a slot of its own (slot count = key count).
std::optional<std::uint64_t> find_seed(const std::vector<std::string>& keys) {
  if (keys.empty()) return 0;
  for (std::uint64_t seed = 0; seed < 1000000; ++seed) {
    std::set<std::uint64_t> used;
    bool ok = true;
    for (const std::string& key : keys) {
      if (!used.insert(platform::asset_key_hash(seed, key) % keys.size()).second) {
        ok = false;
        break;
      }
    }
    if (ok) return seed;
  }
  return std::nullopt;
}

std::string slot_array(const std::vector<std::string>& keys, std::uint64_t seed) {
  std::vector<std::uint16_t> slots(keys.size(), 0xffff);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    slots[platform::asset_key_hash(seed, keys[i]) % keys.size()] = static_cast<std::uint16_t>(i);
  }
  std::string out;
  for (std::uint16_t s : slots) out += std::to_string(s) + ", ";
  return out;
}

// A C++ string literal for `text` (every byte outside printable ASCII escaped).
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: quarlo-gen-assets OUTPUT.cpp KEY=FILE...\n";
    return 2;
  }
  std::vector<Asset> assets;
  std::vector<std::string> script_hashes;
  std::vector<std::string> pages;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const std::size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || arg[0] != '/') {
      std::cerr << "quarlo-gen-assets: bad argument " << arg << "\n";
      return 2;
    }
    Asset asset{arg.substr(0, eq), arg.substr(eq + 1), {}};
    const std::optional<std::string> data = read_file(asset.path);
    if (!data) {
      std::cerr << "quarlo-gen-assets: cannot read " << asset.path << "\n";
      return 1;
    }
    std::optional<std::vector<std::uint8_t>> compressed = compress(*data);
    if (!compressed) {
      std::cerr << "quarlo-gen-assets: cannot compress " << asset.path << "\n";
      return 1;
    }
    asset.compressed = std::move(*compressed);
    if (ends_with(asset.key, ".js")) script_hashes.push_back(hash_source(*data));
    if (ends_with(asset.key, ".html")) pages.push_back(asset.key);
    assets.push_back(std::move(asset));
  }

  std::vector<std::string> asset_keys;
  for (const Asset& asset : assets) asset_keys.push_back(asset.key);
  const std::optional<std::uint64_t> asset_seed = find_seed(asset_keys);
  const std::optional<std::uint64_t> page_seed = find_seed(pages);
  if (!asset_seed || !page_seed) {
    std::cerr << "quarlo-gen-assets: no perfect hash found\n";
    return 1;
  }

  std::ostringstream out;
  out << "// Generated by quarlo-gen-assets; do not edit.\n"
      << "#include <array>\n#include <cstdint>\n\n#include \"platform/core/assets.h\"\n\n"
      << "namespace {\n\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "// " << assets[i].key << " (" << assets[i].compressed.size() << " bytes)\n"
        << "constexpr std::uint8_t kAsset" << i << "[] = {";
    for (std::size_t b = 0; b < assets[i].compressed.size(); ++b) {
      if (b % 16 == 0) out << "\n   ";
      char buf[8];
      std::snprintf(buf, sizeof buf, " 0x%02x,", assets[i].compressed[b]);
      out << buf;
    }
    out << "\n};\n\n";
  }
  out << "constexpr platform::AssetEntry kAssets[] = {\n";
  for (std::size_t i = 0; i < assets.size(); ++i) {
    out << "    {" << literal(assets[i].key) << ", kAsset" << i << "},\n";
  }
  out << "};\n";
  out << "constexpr std::uint16_t kAssetSlots[] = {" << slot_array(asset_keys, *asset_seed)
      << "};\n\n";

  out << "constexpr std::array<platform::PolicyHash, " << script_hashes.size()
      << "> kGlobalHashes = {{\n";
  for (const std::string& hash : script_hashes) {
    out << "    {platform::PolicyHash::Kind::Script, " << literal(hash) << "},\n";
  }
  out << "}};\n\n";

  out << "constexpr std::array<platform::PageHashList, " << pages.size() << "> kPageHashes = {{\n";
  for (const std::string& page : pages) out << "    {" << literal(page) << ", {}},\n";
  out << "}};\n";
  out << "constexpr std::array<std::uint16_t, " << pages.size() << "> kPageSlots = {{"
      << slot_array(pages, *page_seed) << "}};\n\n";

  out << "}  // namespace\n\n"
      << "platform::AssetTable platform::embedded_asset_table() {\n"
      << "  return AssetTable{kAssets, kGlobalHashes, kPageHashes,\n"
      << "                    KeyIndex{" << *asset_seed << "ULL, kAssetSlots},\n"
      << "                    KeyIndex{" << *page_seed << "ULL, kPageSlots}};\n"
      << "}\n";

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << out.str();
  if (!file) {
    std::cerr << "quarlo-gen-assets: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
