#include "settings/secrets.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>

#include "core/log.h"
#include "db/migrations.h"
#include "settings/store.h"
#include "support/temp_db.h"

namespace {

namespace secrets = settings::secrets;

// The configured data directory is a directory of its own, so the key file's place is checked.
class SecretsTest : public ::testing::Test {
 protected:
  SecretsTest() {
    auto s = tdb_.session();
    db::run_migrations(tdb_.pool());  // creates the settings table
  }
  std::string stored(const std::string& key) {
    auto s = tdb_.session();
    return settings::get_raw(s, key).value_or("<no row>");
  }
  void write(const std::string& key, const std::string& value) {
    auto s = tdb_.session();
    secrets::write_secret(s, key, value, data_.path());
    s.commit();
  }
  std::string read(const std::string& key) {
    auto s = tdb_.session();
    return secrets::read_secret(s, key, data_.path());
  }
  std::filesystem::path key_file() const { return data_.path() / secrets::kKeyFileName; }

  qvtest::TempDb tdb_;
  qvtest::TempDir data_;
};

TEST_F(SecretsTest, KeyFileLivesInTheConfiguredDirectoryElseBesideTheDatabase) {
  EXPECT_EQ(secrets::data_dir_for(tdb_.pool(), data_.path()), data_.path());
  EXPECT_EQ(secrets::data_dir_for(tdb_.pool(), {}), tdb_.dir());
  write("openai_api_key", "sk-test-0123456789");
  EXPECT_TRUE(std::filesystem::exists(key_file()));
  EXPECT_FALSE(std::filesystem::exists(tdb_.dir() / secrets::kKeyFileName));
  // Without a configured directory the key beside the database is another key: the value is sealed
  // to the configured one.
  auto s = tdb_.session();
  EXPECT_EQ(secrets::read_secret(s, "openai_api_key", {}), "");
}

TEST_F(SecretsTest, RoundTripStoresSealedValueAndPrivateKeyFile) {
  write("openai_api_key", "  sk-test-0123456789\n");
  std::string first = stored("openai_api_key");
  EXPECT_TRUE(secrets::is_protected(first));
  EXPECT_EQ(first.find("sk-test"), std::string::npos);
  EXPECT_EQ(read("openai_api_key"), "sk-test-0123456789");

  struct stat st{};
  ASSERT_EQ(::stat(key_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
  EXPECT_EQ(st.st_size, 32);

  // A second write reuses the key file but seals with a fresh nonce.
  write("openai_api_key", "sk-test-0123456789");
  EXPECT_NE(stored("openai_api_key"), first);
  EXPECT_EQ(read("openai_api_key"), "sk-test-0123456789");

  write("openai_api_key", "   ");
  EXPECT_EQ(stored("openai_api_key"), "");
  EXPECT_EQ(read("openai_api_key"), "");
}

TEST_F(SecretsTest, LegacyClearValueIsStillReadTrimmed) {
  auto s = tdb_.session();
  settings::put_raw(s, "anthropic_api_key", "sk-ant-legacy\r\n");
  s.commit();
  EXPECT_EQ(read("anthropic_api_key"), "sk-ant-legacy");
}

TEST_F(SecretsTest, ValueSealedUnderAnotherKeyReadsAsNotSetWithAWarning) {
  write("openrouter_api_key", "or-secret-value-42");
  {
    unsigned char other[32];
    randombytes_buf(other, sizeof other);
    std::ofstream out(key_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(other), sizeof other);
  }
  std::mutex mu;
  std::vector<std::string> warnings;
  int id = core::log::add_capture([&](core::log::Level level, std::string_view, std::string_view, std::string_view msg) {
    std::lock_guard lock(mu);
    if (level == core::log::Level::Warning) warnings.emplace_back(msg);
  });
  std::string value = read("openrouter_api_key");
  core::log::remove_capture(id);
  EXPECT_EQ(value, "");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("openrouter_api_key"), std::string::npos);
  EXPECT_EQ(warnings[0].find("or-secret"), std::string::npos);

  // Damaged stored forms are "not set" too, never an error.
  for (const char* bad : {"enc:v1:", "enc:v1:not base64!", "enc:v1:AAAA"})
    EXPECT_FALSE(secrets::reveal(data_.path(), bad).has_value()) << bad;
}

TEST(SecretMaskTest, ShowsAtMostTheLastFourCharacters) {
  struct Case {
    const char* plain;
    const char* masked;
  };
  const Case cases[] = {
      {"", ""}, {"abc", "****"}, {"abcd", "****abcd"}, {"sk-1234567890wxyz", "****wxyz"},
      {"key-\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F", "****\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F"},
  };
  for (const auto& c : cases) EXPECT_EQ(secrets::mask(c.plain), c.masked) << c.plain;
}

}  // namespace
