// The one check of a run's settings: every limit is refused just past it and taken at it,
// and text is read as people type numbers.
#include "core/RunSettings.h"

#include "query/IndexService.h"

#include <functional>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

// One settings case: a name for the trace, a change applied to default settings, and the error
// expected from check(). The subject names the refused setting, or is "" when the case is
// accepted.
struct SettingsCase {
    const char* name;
    std::function<void(RunSettings&)> change;
    ErrorKind kind; // None: accepted
    const char* subject;
};

// Each limit is tried at its edge and one step past it. Threads run 1 to 100, retries 0 to 100,
// the retry wait up to 600000 ms, the deadline up to 86400 s but not 0, and the cooldown 0 up to a
// week. A rate of 0 means no limit, tiny positive rates are RateTooSlow, and negative rates are
// out of range.
TEST(RunSettings, EveryValueIsCheckedAgainstItsLimits) {
    // Both dates come from lastServiceDay, so the "today" case is always one day past the last day
    // the service serves, whenever the test runs.
    const std::string yesterday = dateText(lastServiceDay());
    const std::string today = dateText(lastServiceDay() + std::chrono::days(1));
    const SettingsCase cases[] = {
        {"defaults", [](RunSettings&) {}, ErrorKind::None, ""},
        {"1 thread", [](RunSettings& s) { s.threads = 1; }, ErrorKind::None, ""},
        {"100 threads", [](RunSettings& s) { s.threads = 100; }, ErrorKind::None, ""},
        {"0 threads", [](RunSettings& s) { s.threads = 0; }, ErrorKind::SettingOutOfRange,
         "threads"},
        {"101 threads", [](RunSettings& s) { s.threads = 101; }, ErrorKind::SettingOutOfRange,
         "threads"},
        {"6 a request", [](RunSettings& s) { s.shape.perRequest = 6; },
         ErrorKind::SettingOutOfRange, "per-request"},
        {"2 a plain request",
         [](RunSettings& s) {
             // With the plain word form, more than one keyword per request is refused as
             // ListFormOnly, while 6 per request is out of range for any form.
             s.shape.form.wordForm = WordForm::Plain;
             s.shape.perRequest = 2;
         },
         ErrorKind::ListFormOnly, ""},
        {"100 retries", [](RunSettings& s) { s.retries = 100; }, ErrorKind::None, ""},
        {"101 retries", [](RunSettings& s) { s.retries = 101; }, ErrorKind::SettingOutOfRange,
         "retries"},
        {"-1 retries", [](RunSettings& s) { s.retries = -1; }, ErrorKind::SettingOutOfRange,
         "retries"},
        {"a retry wait of 10 min", [](RunSettings& s) { s.retryWaitMs = 600000; }, ErrorKind::None,
         ""},
        {"a retry wait past 10 min", [](RunSettings& s) { s.retryWaitMs = 600001; },
         ErrorKind::SettingOutOfRange, "retry-wait"},
        {"a deadline of a day", [](RunSettings& s) { s.deadlineSeconds = 86400; }, ErrorKind::None,
         ""},
        {"no deadline", [](RunSettings& s) { s.deadlineSeconds = 0; }, ErrorKind::SettingOutOfRange,
         "timeout"},
        {"a phase time-out past an hour", [](RunSettings& s) { s.phaseTimeoutSeconds = 3601; },
         ErrorKind::SettingOutOfRange, "phase-timeout"},
        {"no rate limit", [](RunSettings& s) { s.pacing.requestsPerSecond = 0; }, ErrorKind::None,
         ""},
        {"one request an hour", [](RunSettings& s) { s.pacing.requestsPerSecond = 1.0 / 3600; },
         ErrorKind::None, ""},
        {"one request in 4 minutes", [](RunSettings& s) { s.pacing.requestsPerSecond = 0.004; },
         ErrorKind::None, ""},
        {"a rate too slow to mean one", [](RunSettings& s) { s.pacing.requestsPerSecond = 1e-300; },
         ErrorKind::RateTooSlow, "rate"},
        {"a negative rate", [](RunSettings& s) { s.pacing.requestsPerSecond = -1; },
         ErrorKind::SettingOutOfRange, "rate"},
        {"a jitter above 1", [](RunSettings& s) { s.pacing.jitter = 1.5; },
         ErrorKind::SettingOutOfRange, "rate-jitter"},
        {"a week's rest", [](RunSettings& s) { s.pacing.cooldownSeconds = 7 * 86400; },
         ErrorKind::None, ""},
        {"a rest past a week", [](RunSettings& s) { s.pacing.cooldownSeconds = 7 * 86400 + 1; },
         ErrorKind::SettingOutOfRange, "cooldown"},
        {"-2 rest", [](RunSettings& s) { s.pacing.cooldownSeconds = -2; },
         ErrorKind::SettingOutOfRange, "cooldown"},
        {"area 9999", [](RunSettings& s) { s.shape.form.area = 9999; }, ErrorKind::None, ""},
        {"area 10000", [](RunSettings& s) { s.shape.form.area = 10000; },
         ErrorKind::SettingOutOfRange, "area"},
        {"every day there is", [](RunSettings& s) { s.shape.form.days = mostDays(); },
         ErrorKind::None, ""},
        {"a day more than there are", [](RunSettings& s) { s.shape.form.days = mostDays() + 1; },
         ErrorKind::SettingOutOfRange, "days"},
        {"the first and the last day",
         [&](RunSettings& s) {
             // 2011-01-01 through yesterday is the widest range check() accepts: both ends sit
             // exactly on the allowed first and last day.
             s.shape.form.startDate = "2011-01-01";
             s.shape.form.endDate = yesterday;
         },
         ErrorKind::None, ""},
        {"a range without its end", [](RunSettings& s) { s.shape.form.startDate = "2024-01-01"; },
         ErrorKind::DateRangeHalf, "from"},
        {"February 30th",
         [](RunSettings& s) {
             // A start date that is not a real calendar day is reported against "from", the start
             // field.
             s.shape.form.startDate = "2024-02-30";
             s.shape.form.endDate = "2024-03-01";
         },
         ErrorKind::DateNotReal, "from"},
        {"a range backwards",
         [](RunSettings& s) {
             // For a backwards range, the subject is the start date's own text rather than a field
             // name.
             s.shape.form.startDate = "2024-03-01";
             s.shape.form.endDate = "2024-02-01";
         },
         ErrorKind::DatesOutOfOrder, "2024-03-01"},
        {"before the first day",
         [](RunSettings& s) {
             // A start one day before 2011-01-01 is refused, with an empty subject.
             s.shape.form.startDate = "2010-12-31";
             s.shape.form.endDate = "2011-01-31";
         },
         ErrorKind::DateBeforeFirstDay, ""},
        {"today",
         [&](RunSettings& s) {
             // An end one day past the last service day is refused, and the subject is the last
             // allowed day's text.
             s.shape.form.startDate = "2024-01-01";
             s.shape.form.endDate = today;
         },
         ErrorKind::DateAfterLastDay, yesterday.c_str()},
    };
    // Each case starts from default settings, so only the one changed value can cause the result.
    for (const SettingsCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunSettings settings;
        c.change(settings);
        const Error error = settings.check();
        // On a mismatch, the subject and detail are printed so the refused value can be seen.
        EXPECT_EQ(error.kind, c.kind) << error.subject << " " << error.detail;
        EXPECT_EQ(error.subject, c.subject);
    }
}

// wholeNumberFromText trims surrounding spaces. It refuses fractions, trailing letters, a lone
// sign, blank text and values too large for an int such as 99999999999.
TEST(RunSettings, TextIsReadAsPeopleTypeNumbers) {
    const std::pair<const char*, std::optional<int>> wholes[] = {
        {" 7 ", 7}, {"100", 100},        {"\xEF\xBC\x91\xEF\xBC\x92", 12},
        {"-1", -1}, {"abc", {}},         {"", {}},
        {"  ", {}}, {"1.5", {}},         {"7x", {}},
        {"-", {}},  {"99999999999", {}},
    };
    for (const auto& [text, value] : wholes) {
        SCOPED_TRACE(text);
        EXPECT_EQ(wholeNumberFromText(text), value);
        int read = -7;
        const Error error = settingFromText(Setting::Threads, text, read);
        // Only text that fails to read is an error here. "-1" reads and gives None, so this step
        // does not apply the threads limit of 1 to 100.
        EXPECT_EQ(error.kind, value ? ErrorKind::None : ErrorKind::SettingOutOfRange);
        if (!value) {
            EXPECT_EQ(error.subject, "threads");
            EXPECT_EQ(error.detail, text); // the value as it was given
        }
    }
    // numberFromText accepts decimal and exponent forms. Unlike wholeNumberFromText, it refuses a
    // leading space, as well as a comma decimal, "inf" and "nan".
    EXPECT_EQ(numberFromText("0.1"), 0.1);
    EXPECT_EQ(numberFromText("1e-3"), 0.001);
    for (const char* text : {"", "x", "1,5", "inf", "nan", " 1"})
        EXPECT_FALSE(numberFromText(text)) << text;
}

// Every setting must round-trip through its key, and each one's low limit must be below its high
// limit. A file path is not taken as a key.
TEST(RunSettings, EverySettingHasAKeyAndLimitsInOrder) {
    for (const Setting setting : kAllSettings) {
        const char* key = settingKey(setting);
        EXPECT_EQ(settingFromKey(key), setting) << key;
        const SettingLimits limits = settingLimits(setting);
        EXPECT_LT(limits.low, limits.high) << key;
    }
    EXPECT_FALSE(settingFromKey("/data/out.txt"));
}

// The conditions the figures mean, and back: the period's days, or the days, or the dates.
TEST(RunSettings, ConditionsRoundTrip) {
    // A period alone yields its own day count (Days30 gives 30). Once shape.form.days is set, that
    // value wins, as 90 shows next.
    RunSettings settings;
    settings.period = Period::Days30;
    EXPECT_EQ(settings.conditions().days, 30);
    settings.shape.form.days = 90;
    settings.shape.form.area = 911;
    settings.trends = true;
    QueryConditions conditions = settings.conditions();
    EXPECT_EQ(conditions.days, 90);
    EXPECT_EQ(conditions.area, 911);
    EXPECT_TRUE(conditions.trends);
    conditions.from = "2024-01-01";
    conditions.to = "2024-01-31";
    RunSettings adopted;
    // Adopting conditions that carry from and to sets the dates and leaves days at 0, so the date
    // range is what the conditions mean when read back.
    adopted.adopt(conditions);
    const QueryConditions back = adopted.conditions();
    EXPECT_EQ(back.from, "2024-01-01");
    EXPECT_EQ(back.to, "2024-01-31");
    EXPECT_EQ(back.area, 911);
    EXPECT_TRUE(back.trends);
    EXPECT_EQ(adopted.shape.form.days, 0);
}

} // namespace
} // namespace corvanta
