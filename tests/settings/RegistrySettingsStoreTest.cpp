// The registry store, under a key of its own per test so that nothing of the
// user's is touched.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FractalSettings.h"
#include "RegistrySettingsStore.h"

namespace fractal::settings {
namespace {

// The tests' root key under HKEY_CURRENT_USER. RedirectedStore prepends this narrow form to every
// path, and SetUp and TearDown delete the wide form below. Both must name the same key, or values
// from one test would show in the next.
constexpr char kTestRoot[] = "software\\FractalSettingsTests";
constexpr wchar_t kTestRootWide[] = L"software\\FractalSettingsTests";
// This is the full key that StoreRaw and ReadRaw touch directly: the test root followed by the
// path the settings code opens. If the settings code opens another path, these helpers would miss
// its values.
constexpr wchar_t kSectionKey[] =
    L"software\\FractalSettingsTests\\software\\Tarnwick\\Vellacrest\\FractalPlugin";

// Opens every key path below the test root.
class RedirectedStore final : public SettingsStore {
 public:
  // Inserts the test root and a backslash before the caller's path, then hands the result to the
  // real registry store. For example, "software\\A" opens
  // "software\\FractalSettingsTests\\software\\A".
  std::unique_ptr<SettingsSession> Open(const std::string& keyPath) override {
    return registry_.Open(std::string(kTestRoot) + "\\" + keyPath);
  }

 private:
  RegistrySettingsStore registry_;
};

class RegistryStoreTest : public ::testing::Test {
 protected:
  // Deleting the whole test tree before and after each test means a crashed earlier run cannot
  // leave values that look stored. The result is ignored because a missing tree is the normal
  // case.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRootWide); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestRootWide); }

  // Writes bytes of any registry type directly, bypassing the store, to stand for values that an
  // earlier run or some other writer left. The size is in bytes.
  static void StoreRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kSectionKey, 0, nullptr, 0, KEY_SET_VALUE,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }

  // The type and bytes stored under name.
  static std::pair<DWORD, std::string> ReadRaw(const wchar_t* name) {
    // Every value read here is at most 8 bytes. A value larger than this buffer fails the read and
    // comes back as REG_NONE with no bytes, the same as a missing value.
    BYTE data[64];
    DWORD type = REG_NONE;
    DWORD size = sizeof data;
    if (RegGetValueW(HKEY_CURRENT_USER, kSectionKey, name, RRF_RT_ANY, &type, data, &size) !=
        ERROR_SUCCESS) {
      return {REG_NONE, ""};
    }
    // After the call, size holds the number of bytes actually returned, so the string carries
    // exactly the stored bytes and no more.
    return {type, std::string(reinterpret_cast<const char*>(data), size)};
  }

  // Returns the in-memory bytes of value. On Windows' little-endian targets this is the layout
  // expected for a REG_DWORD and for a double stored as REG_BINARY.
  template <class T>
  static std::string Bytes(T value) {
    return std::string(reinterpret_cast<const char*>(&value), sizeof value);
  }

  RedirectedStore store_;
};

// The expectations below give the field order of FractalSettings: GridSizeIdx 3, GridSpacing 0.1f,
// Seed -5, Roughness 100, MaxHeight 123, Flattening 1. The integer MaxHeight comes back as the
// eight bytes of the double 123.0, and -5 as a two's-complement DWORD.
TEST_F(RegistryStoreTest, IntegersAreDwordsAndDoublesEightLittleEndianBytes) {
  ASSERT_TRUE(SaveFractalSettings(store_, FractalSettings{3, 0.1f, -5, 100, 123, 1}));
  EXPECT_EQ(ReadRaw(L"GridSizeIdx"), std::make_pair(DWORD{REG_DWORD}, Bytes<std::int32_t>(3)));
  EXPECT_EQ(ReadRaw(L"Seed"), std::make_pair(DWORD{REG_DWORD}, Bytes<std::int32_t>(-5)));
  EXPECT_EQ(ReadRaw(L"Roughness"), std::make_pair(DWORD{REG_DWORD}, Bytes<std::int32_t>(100)));
  EXPECT_EQ(ReadRaw(L"Flattening"), std::make_pair(DWORD{REG_DWORD}, Bytes<std::int32_t>(1)));
  // 0.1f widened: 0x3FB99999A0000000, least significant byte first.
  EXPECT_EQ(ReadRaw(L"GridSpacing"),
            std::make_pair(DWORD{REG_BINARY}, std::string("\x00\x00\x00\xA0\x99\x99\xB9\x3F", 8)));
  EXPECT_EQ(ReadRaw(L"MaxHeight"), std::make_pair(DWORD{REG_BINARY}, Bytes(123.0)));
}

// The spacing double 2.5 is narrowed to the float 2.5f. The height 123.9 loads as 123, so a stored
// fraction is truncated, not rounded.
TEST_F(RegistryStoreTest, ValuesStoredBeforeLoadAsTheyAre) {
  const std::int32_t seed = -77;
  const double spacing = 2.5;
  const double height = 123.9;
  StoreRaw(L"Seed", REG_DWORD, &seed, sizeof seed);
  StoreRaw(L"GridSpacing", REG_BINARY, &spacing, sizeof spacing);
  StoreRaw(L"MaxHeight", REG_BINARY, &height, sizeof height);
  const FractalSettings loaded = LoadFractalSettings(store_);
  EXPECT_EQ(loaded.Seed, -77);
  EXPECT_EQ(loaded.GridSpacing, 2.5f);
  EXPECT_EQ(loaded.MaxHeight, 123);
}

// Each value has the wrong type or size, so each falls back to its default: index 2, spacing 30,
// roughness 10, height 1000, flattening 20. The seed default is drawn at random, so only its range
// 0..32767 is checked.
TEST_F(RegistryStoreTest, ValuesOfAnotherTypeOrSizeLoadTheDefault) {
  const std::uint64_t wide = 5;
  const std::int32_t dword = 4;
  const char fourBytes[4] = {1, 2, 3, 4};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // sizeof L"4" is 4 bytes: the digit plus the terminating wide null.
  StoreRaw(L"GridSizeIdx", REG_SZ, L"4", sizeof L"4");
  StoreRaw(L"GridSpacing", REG_DWORD, &dword, sizeof dword);
  StoreRaw(L"Seed", REG_QWORD, &wide, sizeof wide);
  StoreRaw(L"Roughness", REG_BINARY, &dword, sizeof dword);
  StoreRaw(L"MaxHeight", REG_BINARY, fourBytes, sizeof fourBytes);
  StoreRaw(L"Flattening", REG_BINARY, &nan, sizeof nan);
  const FractalSettings loaded = LoadFractalSettings(store_);
  EXPECT_EQ(loaded.GridSizeIdx, 2);
  EXPECT_EQ(loaded.GridSpacing, 30.0f);
  EXPECT_GE(loaded.Seed, 0);
  EXPECT_LE(loaded.Seed, 32767);
  EXPECT_EQ(loaded.Roughness, 10);
  EXPECT_EQ(loaded.MaxHeight, 1000);
  EXPECT_EQ(loaded.Flattening, 20);

  // MaxHeight now has the right type and size, yet a NaN still loads the default. The loader
  // checks the number as well as the format.
  const double nanHeight = nan;
  StoreRaw(L"MaxHeight", REG_BINARY, &nanHeight, sizeof nanHeight);
  EXPECT_EQ(LoadFractalSettings(store_).MaxHeight, 1000);
}

// Saving writes only its own six names. A foreign value in the same key keeps its type and bytes.
TEST_F(RegistryStoreTest, SaveLeavesOtherValuesAlone) {
  const std::int32_t other = 9;
  StoreRaw(L"Other", REG_DWORD, &other, sizeof other);
  ASSERT_TRUE(SaveFractalSettings(store_, FractalSettings{1, 30.0f, 2, 3, 4, 5}));
  EXPECT_EQ(ReadRaw(L"Other"), std::make_pair(DWORD{REG_DWORD}, Bytes<std::int32_t>(9)));
}

// This uses the unredirected store with the root prepended by hand. The 300-character component
// makes the key impossible to open.
TEST_F(RegistryStoreTest, AKeyThatCannotBeWrittenReportsFailure) {
  // Key names are limited to 255 characters.
  RegistrySettingsStore registry;
  const std::string tooLong = std::string(kTestRoot) + "\\" + std::string(300, 'k');
  const auto session = registry.Open(tooLong);
  // Reads on a key that cannot be opened return the caller's default.
  EXPECT_EQ(session->ReadInteger("Section", "Value", 17), 17);
  // The write is accepted here without complaint. The failure only shows when Commit returns
  // false.
  session->WriteInteger("Section", "Value", 1);
  EXPECT_FALSE(session->Commit());
}

}  // namespace
}  // namespace fractal::settings
