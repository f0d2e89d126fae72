#include "settings/keys.h"

#include <gtest/gtest.h>

#include "core/error.h"

namespace {

struct Case {
  const char* key;
  const char* input;
  const char* stored;  // nullptr when refused
  int status;          // 0 when stored
  const char* message;
};

int status_of(core::ErrorKind k) {
  switch (k) {
    case core::ErrorKind::BadRequest: return 400;
    case core::ErrorKind::Unprocessable: return 422;
    default: return 500;
  }
}

TEST(SettingsCanonicalFormTest, ValidatesAndCanonicalisesEveryRule) {
  const Case cases[] = {
      {"default_workdays_task", " 07 ", "7", 0, nullptr},
      {"default_workdays_task", "+250", "250", 0, nullptr},
      {"default_workdays_task", "1_0", "10", 0, nullptr},
      {"default_workdays_task", "0", nullptr, 400, "Setting 'default_workdays_task' must be between 1 and 250 (got 0)."},
      {"default_workdays_task", "abc", nullptr, 400,
       "Setting 'default_workdays_task' must be an integer between 1 and 250 (got 'abc')."},
      {"default_workdays_epic", " 2.5", nullptr, 400,
       "Setting 'default_workdays_epic' must be an integer between 1 and 250 (got ' 2.5')."},
      {"default_workdays_bug", "", nullptr, 400,
       "Setting 'default_workdays_bug' must be an integer between 1 and 250 (got '')."},
      {"default_project_months", "37", nullptr, 400, "Setting 'default_project_months' must be between 1 and 36 (got 37)."},
      {"default_project_months", "-0005", nullptr, 400,
       "Setting 'default_project_months' must be between 1 and 36 (got -5)."},
      {"default_project_months", "99999999999999999999", nullptr, 400,
       "Setting 'default_project_months' must be between 1 and 36 (got 99999999999999999999)."},
      {"audit_log_retention_days", "  ", "0", 0, nullptr},
      {"audit_log_retention_days", "030", "30", 0, nullptr},
      {"audit_log_retention_max_rows", "123456789012345678901", "123456789012345678901", 0, nullptr},
      {"audit_log_retention_days", "-1", nullptr, 400, "Setting 'audit_log_retention_days' must be \xE2\x89\xA5 0 (got -1)."},
      {"audit_log_retention_max_rows", "ten", nullptr, 400,
       "Setting 'audit_log_retention_max_rows' must be an integer (got 'ten')."},
      {"holiday_country", "de", "DE", 0, nullptr},
      {"holiday_country", " ", "", 0, nullptr},
      {"holiday_country", "DEU", nullptr, 422,
       "Setting 'holiday_country': 'DEU' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE')."},
      {"holiday_country", "d1", nullptr, 422,
       "Setting 'holiday_country': 'd1' is not an ISO-3166-1 alpha-2 country code (e.g. 'DE')."},
      {"holiday_subdivision", "de-by", "DE-BY", 0, nullptr},
      {"holiday_subdivision", "gb-123", "GB-123", 0, nullptr},
      {"holiday_subdivision", "DE-BAYE", nullptr, 422,
       "Setting 'holiday_subdivision': 'DE-BAYE' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY')."},
      {"holiday_subdivision", "DEBY", nullptr, 422,
       "Setting 'holiday_subdivision': 'DEBY' is not an ISO-3166-2 subdivision code (e.g. 'DE-BY')."},
      {"currency", " \xE2\x82\xAC ", "\xE2\x82\xAC", 0, nullptr},
      {"currency", "CHF\xC2\xA0\xE2\x82\xAC", "CHF\xC2\xA0\xE2\x82\xAC", 0, nullptr},  // 5 characters, 8 bytes
      {"currency", "DOLLAR", nullptr, 422,
       "Setting 'currency' must be at most 5 characters and contain none of <>&\"' (got 'DOLLAR')."},
      {"currency", "<b>", nullptr, 422,
       "Setting 'currency' must be at most 5 characters and contain none of <>&\"' (got '<b>')."},
      {"update_check_enabled", "", nullptr, 422, "Setting 'update_check_enabled' must be one of: ['0', '1'] (got '')."},
      {"update_check_enabled", " 0 ", "0", 0, nullptr},
      {"dev_jira_enabled", "", "", 0, nullptr},
      {"dev_jira_enabled", "yes", nullptr, 422, "Setting 'dev_jira_enabled' must be one of: ['', '0', '1'] (got 'yes')."},
      {"workdays_include_weekends", "true", nullptr, 422,
       "Setting 'workdays_include_weekends' must be one of: ['0', '1'] (got 'true')."},
      {"date_format", "dd.mm.yyyy", nullptr, 422,
       "Setting 'date_format' must be one of: ['DD.MM.YYYY', 'DD/MM/YYYY', 'MM/DD/YYYY', 'YYYY-MM-DD'] (got "
       "'dd.mm.yyyy')."},
      {"number_format", "1 234,56", nullptr, 422,
       "Setting 'number_format' must be one of: ['1,234.56', '1.234,56', '1234.56'] (got '1 234,56')."},
      {"llm_reasoning_effort_openai", "xhigh", "xhigh", 0, nullptr},
      {"llm_reasoning_effort_anthropic", "HIGH", nullptr, 422,
       "Setting 'llm_reasoning_effort_anthropic' must be one of: ['', 'high', 'low', 'max', 'medium', 'off', "
       "'xhigh'] (got 'HIGH')."},
      {"price_per_pd", "  1.200,50 ", "1.200,50", 0, nullptr},
      {"llm_model", "\tllama3\n", "llama3", 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " <- '" + c.input + "'");
    const auto* def = settings::find_key(c.key);
    ASSERT_NE(def, nullptr);
    if (c.stored) {
      EXPECT_EQ(settings::canonicalize(*def, c.input), c.stored);
      continue;
    }
    try {
      settings::canonicalize(*def, c.input);
      ADD_FAILURE() << "accepted";
    } catch (const core::Error& e) {
      EXPECT_EQ(status_of(e.kind()), c.status);
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(SettingsKeysTest, MachineKeysAreNotAllowedAndSecretsDefaultEmpty) {
  for (const char* k : {"_date_repairs_v1", "backup_folder", "onboarding_state", "chat_tool_settings_seeded", ""})
    EXPECT_EQ(settings::find_key(k), nullptr) << k;
  for (auto k : settings::kSecretKeys) {
    const auto* def = settings::find_key(k);
    ASSERT_NE(def, nullptr);
    EXPECT_TRUE(def->secret);
    EXPECT_EQ(def->default_value, "");
  }
  EXPECT_EQ(settings::default_value("currency"), "\xE2\x82\xAC");
  EXPECT_EQ(settings::default_value("default_workdays_epic"), "20");
}

// The defaults an installation sets from outside: trimmed, blank means built in, and the critique
// switch reduced to auto, 1 or 0.
TEST(SettingsKeysTest, InstallationDefaultsReplaceTheBuiltInOnes) {
  struct Restore {
    ~Restore() { settings::set_key_defaults({}); }
  } restore;
  const std::size_t key_count = settings::allowed_keys().size();
  struct Case {
    settings::KeyDefaults given;
    const char* base_url;
    const char* model;
    const char* critique;
  } cases[] = {
      {{}, "http://127.0.0.1:11434", "qwen2.5:7b", "auto"},
      {{" http://gpu:11434 ", "llama3", "AUTO"}, "http://gpu:11434", "llama3", "auto"},
      {{"  ", "\t", "  "}, "http://127.0.0.1:11434", "qwen2.5:7b", "auto"},
      {{"", "", "1"}, "http://127.0.0.1:11434", "qwen2.5:7b", "1"},
      {{"", "", " True "}, "http://127.0.0.1:11434", "qwen2.5:7b", "1"},
      {{"", "", "yes"}, "http://127.0.0.1:11434", "qwen2.5:7b", "1"},
      {{"", "", "on"}, "http://127.0.0.1:11434", "qwen2.5:7b", "1"},
      {{"", "", "0"}, "http://127.0.0.1:11434", "qwen2.5:7b", "0"},
      {{"", "", "off"}, "http://127.0.0.1:11434", "qwen2.5:7b", "0"},
      {{"", "", "maybe"}, "http://127.0.0.1:11434", "qwen2.5:7b", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.given.llm_base_url + "' '" + c.given.llm_model + "' '" + c.given.llm_critique_enabled + "'");
    settings::set_key_defaults(c.given);
    EXPECT_EQ(settings::default_value("llm_base_url"), c.base_url);
    EXPECT_EQ(settings::default_value("llm_model"), c.model);
    EXPECT_EQ(settings::default_value("llm_critique_enabled"), c.critique);
    // The rest of the table is untouched.
    EXPECT_EQ(settings::default_value("llm_provider"), "ollama");
    EXPECT_EQ(settings::allowed_keys().size(), key_count);
  }
}

}  // namespace
