// Everything the platform needs to build and run the application, fixed at build time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/acl.h"
#include "platform/core/assets.h"
#include "platform/core/config.h"
#include "web/semver.h"

namespace platform {

// 8-bit RGBA pixels, row by row, no header; borrowed from constant data or owned.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> pixels;  // width * height * 4 bytes
  std::vector<std::uint8_t> owned;       // empty when the pixels are borrowed
};

struct ProductInfo {
  std::string name;
  web::SemVer version;
  std::string_view authors;
  std::string_view description;
  std::string_view package_name;
};

struct AppContext {
  AppConfig config;
  AssetTable asset_table;
  std::optional<RgbaImage> default_window_icon;
  std::optional<std::vector<std::uint8_t>> app_icon;
  ProductInfo product_info;
  CommandAcl command_acl;
  std::optional<std::vector<std::string>> plugin_scripts;
};

}  // namespace platform
