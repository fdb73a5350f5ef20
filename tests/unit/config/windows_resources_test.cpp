// Compiles config/windows/quarlo-desktop.rc with the MinGW resource compiler and reads the
// compiled resources (.res) back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

// Resource type ordinals that of_type compares with Resource::type; each test looks up its
// resources through one of them.
constexpr std::uint16_t kRtIcon = 3;
constexpr std::uint16_t kRtGroupIcon = 14;
constexpr std::uint16_t kRtVersion = 16;
constexpr std::uint16_t kRtManifest = 24;

struct Resource {
  std::uint16_t type = 0;  // ordinal types and names only
  std::uint16_t name = 0;
  std::uint16_t language = 0;
  std::vector<std::uint8_t> data;
};

// Little-endian reads: the bytes B0 04 give 0x04B0 from le16, and le32 joins four bytes the same
// way, lowest first.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}
// Rounds up to the next multiple of 4: 33 and 35 give 36, and 36 stays 36.
std::size_t align4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The RES format: a sequence of (DataSize, HeaderSize, TYPE, NAME, DataVersion, MemoryFlags,
// LanguageId, Version, Characteristics, data), each header and data aligned to 4 bytes.
// TYPE and NAME are 0xFFFF + ordinal here; a string name fails the parse.
std::optional<std::vector<Resource>> parse_res(const std::vector<std::uint8_t>& file) {
  std::vector<Resource> out;
  std::size_t at = 0;
  // Stops once fewer than 32 bytes remain, the smallest possible header, so trailing alignment
  // padding ends the loop without an error.
  while (at + 32 <= file.size()) {
    const std::uint8_t* h = file.data() + at;
    const std::uint32_t data_size = le32(h);
    const std::uint32_t header_size = le32(h + 4);
    // Rejects headers too short for the fixed fields and entries that would run past the end of
    // the file, so every read below stays inside the buffer.
    if (header_size < 32 || at + header_size + data_size > file.size()) return std::nullopt;
    // Offsets 8 and 12 must hold 0xFFFF, which marks ordinal TYPE and NAME; the ordinals
    // themselves sit at offsets 10 and 14.
    if (le16(h + 8) != 0xffff || le16(h + 12) != 0xffff) return std::nullopt;
    Resource r;
    r.type = le16(h + 10);
    r.name = le16(h + 14);
    r.language = le16(h + 16 + 6);  // after DataVersion (4) and MemoryFlags (2)
    r.data.assign(h + header_size, h + header_size + data_size);
    // An entry with type 0, name 0 and no data is dropped, so the empty header a .res file begins
    // with does not appear among the resources.
    if (!(r.type == 0 && r.name == 0 && data_size == 0)) out.push_back(std::move(r));
    // The next header starts at the 4-byte boundary after this entry's data. For example, an entry
    // at 0 with a 32-byte header and 5 data bytes ends at 37, so the next one starts at 40.
    at = align4(at + header_size + data_size);
  }
  return out;
}

// Reads up to max_units UTF-16 code units and stops at a zero unit. When a terminator is found,
// units_read counts it, so "ab" followed by zero gives 3 and callers can step past it. Units of
// 0x80 and above become '?'.
std::string utf16_text(const std::uint8_t* p, std::size_t max_units, std::size_t* units_read) {
  std::string out;
  std::size_t i = 0;
  for (; i < max_units; ++i) {
    const std::uint16_t c = le16(p + 2 * i);
    if (c == 0) {
      ++i;
      break;
    }
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  *units_read = i;
  return out;
}

// One node of a version resource: wLength, wValueLength, wType, szKey, padding, value,
// padding, children. Text values are collected by their key path ("StringFileInfo/000004b0/
// ProductName"); binary values by path as raw bytes.
struct VersionInfo {
  std::map<std::string, std::string> strings;
  // Raw value bytes by key path; the root's fixed version block is stored under the root key
  // alone, because an empty parent adds no prefix.
  std::map<std::string, std::vector<std::uint8_t>> binary;
};

// Parses one node at p within size bytes, records its value under parent/key and recurses into its
// children. It returns false as soon as a length would reach past the node or the buffer.
bool parse_version_node(const std::uint8_t* p, std::size_t size, const std::string& parent,
                        VersionInfo& info) {
  if (size < 6) return false;
  const std::size_t length = le16(p);
  const std::size_t value_length = le16(p + 2);
  const std::uint16_t type = le16(p + 4);
  // wLength covers the whole node, children included, and must fit within the bytes the caller
  // still has.
  if (length < 6 || length > size) return false;
  std::size_t key_units = 0;
  const std::string key = utf16_text(p + 6, (length - 6) / 2, &key_units);
  const std::string path = parent.empty() ? key : parent + "/" + key;
  // The value begins at the 4-byte boundary after the key's terminator. For example,
  // VS_VERSION_INFO is 15 units plus the terminator, 32 bytes, and 6 + 32 = 38 rounds up to 40.
  std::size_t at = align4(6 + 2 * key_units);
  // Type 1 marks text, whose wValueLength counts 16-bit units, so the byte count doubles; other
  // types count bytes directly.
  const std::size_t value_bytes = type == 1 ? 2 * value_length : value_length;
  if (at + value_bytes > length) return false;
  if (value_bytes > 0) {
    if (type == 1) {
      std::size_t units = 0;
      info.strings[path] = utf16_text(p + at, value_length, &units);
    } else {
      info.binary[path].assign(p + at, p + at + value_bytes);
    }
  }
  // Children begin at the boundary after the value. Each child's own wLength, read before the
  // recursive call, moves at to the boundary after that child, until the parent's length is used
  // up.
  at = align4(at + value_bytes);
  while (at < length) {
    const std::size_t child = le16(p + at);
    if (!parse_version_node(p + at, length - at, path, info)) return false;
    at = align4(at + child);
  }
  return true;
}

class WindowsResources : public ::testing::Test {
 protected:
  void SetUp() override {
    // QUARLO_WINDRES, QUARLO_BINARY_DIR and QUARLO_SOURCE_DIR are macros set by the build. An
    // empty tool path skips every test of this fixture.
    const std::string windres = QUARLO_WINDRES;
    if (windres.empty()) {
      GTEST_SKIP() << "x86_64-w64-mingw32-windres is not installed: the Windows resources are "
                      "not compiled and not checked";
    }
    // Each test writes to a file named after itself, so tests of this fixture never share an
    // output file.
    const std::filesystem::path out =
        std::filesystem::path(QUARLO_BINARY_DIR) /
        (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".res");
    // Every path is quoted, so spaces in the tool, build or source path do not split the shell
    // command.
    const std::string command = "\"" + windres + "\" -O res -o \"" + out.string() + "\" \"" +
                                QUARLO_SOURCE_DIR + "/config/windows/quarlo-desktop.rc\"";
    // A non-zero exit status fails SetUp, and gtest then skips the test body; the command is
    // printed so it can be rerun by hand.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(out, std::ios::binary);
    const std::vector<std::uint8_t> file(std::istreambuf_iterator<char>(in),
                                         (std::istreambuf_iterator<char>()));
    // The compiled file is removed as soon as it has been read and before parsing, so a parse
    // failure leaves nothing behind.
    std::filesystem::remove(out);
    std::optional<std::vector<Resource>> parsed = parse_res(file);
    ASSERT_TRUE(parsed) << "not a well-formed .res file";
    resources_ = std::move(*parsed);
  }

  // Returns pointers into resources_ in file order. They stay valid while the fixture lives and
  // resources_ is not changed.
  std::vector<const Resource*> of_type(std::uint16_t type) const {
    std::vector<const Resource*> out;
    for (const Resource& r : resources_) {
      if (r.type == type) out.push_back(&r);
    }
    return out;
  }

  std::vector<Resource> resources_;
};

TEST_F(WindowsResources, VersionResourceCarriesTheProgramsIdentity) {
  const std::vector<const Resource*> versions = of_type(kRtVersion);
  ASSERT_EQ(versions.size(), 1u);
  VersionInfo info;
  ASSERT_TRUE(parse_version_node(versions[0]->data.data(), versions[0]->data.size(), "", info));

  // operator[] yields an empty vector when the root carries no binary value, and the size check
  // below then fails.
  const std::vector<std::uint8_t>& fixed = info.binary["VS_VERSION_INFO"];
  ASSERT_EQ(fixed.size(), 52u);
  EXPECT_EQ(le32(fixed.data()), 0xFEEF04BDu);       // signature
  EXPECT_EQ(le32(fixed.data() + 8), 0x00000001u);   // file version 0.1
  EXPECT_EQ(le32(fixed.data() + 12), 0x00000000u);  //              .0.0
  EXPECT_EQ(le32(fixed.data() + 16), 0x00000001u);  // product version 0.1
  EXPECT_EQ(le32(fixed.data() + 20), 0x00000000u);  //                 .0.0
  EXPECT_EQ(le32(fixed.data() + 32), 0x00040004u);  // VOS_NT_WINDOWS32
  EXPECT_EQ(le32(fixed.data() + 36), 0x00000001u);  // VFT_APP

  const std::string table = "VS_VERSION_INFO/StringFileInfo/000004b0/";
  const std::map<std::string, std::string> expected = {{table + "CompanyName", "Quarlo"},
                                                       {table + "FileDescription", "Quarlo"},
                                                       {table + "FileVersion", "0.1.0"},
                                                       {table + "ProductName", "Quarlo"},
                                                       {table + "ProductVersion", "0.1.0"}};
  // The whole map is compared, so an extra or a missing text value fails the test as well as a
  // wrong one.
  EXPECT_EQ(info.strings, expected);

  // Two 16-bit values must follow: the first 0, the second 1200.
  const std::vector<std::uint8_t>& translation =
      info.binary["VS_VERSION_INFO/VarFileInfo/Translation"];
  ASSERT_EQ(translation.size(), 4u);
  EXPECT_EQ(le16(translation.data()), 0x0000);  // language neutral
  EXPECT_EQ(le16(translation.data() + 2), 1200);
}

TEST_F(WindowsResources, IconGroup32512HoldsSixPngImages) {
  const std::vector<const Resource*> groups = of_type(kRtGroupIcon);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0]->name, 32512);
  const std::vector<std::uint8_t>& dir = groups[0]->data;
  // The directory begins with a 6-byte header of three 16-bit fields, the last of which, at offset
  // 4, is the entry count.
  ASSERT_GE(dir.size(), 6u);
  EXPECT_EQ(le16(dir.data() + 2), 1);  // icons, not cursors
  const std::size_t count = le16(dir.data() + 4);
  // Each entry takes 14 bytes after the header, so six entries need exactly 90 bytes.
  ASSERT_EQ(dir.size(), 6 + 14 * count);

  std::map<std::uint16_t, const Resource*> images;
  for (const Resource* icon : of_type(kRtIcon)) images[icon->name] = icon;
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = dir.data() + 6 + 14 * i;
    // The entry's first byte is the width, and 0 stands for 256.
    const std::uint32_t side = entry[0] == 0 ? 256 : entry[0];
    sizes.push_back(side);
    // The 16-bit value at offset 12 of the entry is the name of the icon resource holding the
    // image.
    const auto found = images.find(le16(entry + 12));
    ASSERT_NE(found, images.end()) << "image " << i;
    const std::vector<std::uint8_t>& png = found->second->data;
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0) << "image " << i;
    // The 32-bit value at offset 8 of the entry must equal the image's byte count.
    EXPECT_EQ(le32(entry + 8), png.size());
    // IHDR width and height, big-endian.
    EXPECT_EQ(png[16] << 24 | png[17] << 16 | png[18] << 8 | png[19], static_cast<int>(side));
    EXPECT_EQ(png[20] << 24 | png[21] << 16 | png[22] << 8 | png[23], static_cast<int>(side));
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
  // The number of icon resources in the file must equal the entry count.
  EXPECT_EQ(images.size(), count);
}

TEST_F(WindowsResources, ManifestAsksForCommonControls6) {
  const std::vector<const Resource*> manifests = of_type(kRtManifest);
  ASSERT_EQ(manifests.size(), 1u);
  EXPECT_EQ(manifests[0]->name, 1);
  const std::string text(manifests[0]->data.begin(), manifests[0]->data.end());
  // Each fragment is searched as a substring of the raw manifest bytes, so attribute order and
  // layout do not matter, but the exact quoting does.
  for (const char* part :
       {"<dependentAssembly>", "name=\"Microsoft.Windows.Common-Controls\"", "version=\"6.0.0.0\"",
        "processorArchitecture=\"*\"", "language=\"*\"", "type=\"win32\""}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

}  // namespace
