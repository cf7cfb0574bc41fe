// Both front ends read a run's settings into the same RunSettings and refuse a value for the
// same reason: the window's refusal, put in the batch mode's words, is the batch mode's own
// refusal of the same value, word for word. The dialog's spin boxes stop at the same limits.
#include "app/SettingsDialog.h"
#include "app/WindowSettings.h"
#include "cli/ConsoleText.h"
#include "cli/QueryArguments.h"
#include "query/IndexService.h"

#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

// One value written both ways: the options go to the batch mode, and the thread text plus the
// setter go to the window.
struct FrontEndCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> options; // the batch mode's
    QString threads;                                          // the window's thread box
    std::function<void(AdvancedSettings&)> window;            // the window's other settings
};

// What the batch mode says of its options, or empty when it takes them.
std::string batchRefusal(const std::string& folder,
                         const std::vector<std::pair<std::string, std::string>>& options) {
    // The keyword file, output and cookie are filled in so that the only thing left to refuse is
    // the option under test.
    cli::QueryArguments arguments;
    arguments.keywords = folder + "/k.txt";
    arguments.output = folder + "/out.csv";
    arguments.cookie.text = "BDUSS=corvanta-demo";
    // Each option name maps to its field; an unknown name fails the test instead of being ignored.
    for (const auto& [option, value] : options) {
        if (option == "--threads")
            arguments.threads = value;
        else if (option == "--retries")
            arguments.retries = value;
        else if (option == "--retry-wait")
            arguments.retryWait = value;
        else if (option == "--timeout")
            arguments.timeout = value;
        else if (option == "--phase-timeout")
            arguments.phaseTimeout = value;
        else if (option == "--rate")
            arguments.rate = value;
        else if (option == "--rate-jitter")
            arguments.rateJitter = value;
        else if (option == "--cooldown")
            arguments.cooldown = value;
        else if (option == "--area")
            arguments.area = value;
        else if (option == "--days")
            arguments.days = value;
        else if (option == "--per-request")
            arguments.perRequest = value;
        else if (option == "--request-form")
            arguments.requestForm = value;
        else if (option == "--from")
            arguments.from = value;
        else if (option == "--to")
            arguments.to = value;
        else
            ADD_FAILURE() << "no such option in the test: " << option;
    }
    // The settings the check fills in are not used here, only its refusal text.
    cli::QuerySettings settings;
    // Returns an empty string when the arguments are accepted.
    return cli::checkQueryArguments(arguments, settings);
}

TEST(SameSettings, AValueOneFrontEndRefusesTheOtherRefusesForTheSameReason) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    // The keyword file exists and holds one keyword, so the batch check has no reason to refuse
    // the file.
    std::ofstream(folder + "/k.txt") << "a\n";
    // One day past the last day the service has, used by the "to tomorrow" case.
    const std::string tomorrow = dateText(lastServiceDay() + std::chrono::days(1));

    // The first case has no bad value: both sides accept it, so both texts are empty.
    const FrontEndCase cases[] = {
        {"no bad value", {}, "15", [](AdvancedSettings&) {}},
        {"500 threads", {{"--threads", "500"}}, "500", [](AdvancedSettings&) {}},
        {"threads as a word", {{"--threads", "abc"}}, "abc", [](AdvancedSettings&) {}},
        {"101 retries", {{"--retries", "101"}}, "15", [](AdvancedSettings& s) { s.retries = 101; }},
        {"a retry wait past 10 minutes",
         {{"--retry-wait", "600001"}},
         "15",
         [](AdvancedSettings& s) { s.retryWaitMs = 600001; }},
        {"a request longer than a day",
         {{"--timeout", "86401"}},
         "15",
         [](AdvancedSettings& s) { s.deadlineSeconds = 86401; }},
        {"a phase longer than an hour",
         {{"--phase-timeout", "3601"}},
         "15",
         [](AdvancedSettings& s) { s.timeoutSeconds = 3601; }},
        {"2000 requests a second",
         {{"--rate", "2000"}},
         "15",
         [](AdvancedSettings& s) { s.requestsPerSecond = 2000; }},
        {"a pace too slow to be one",
         {{"--rate", "0.0001"}},
         "15",
         [](AdvancedSettings& s) { s.requestsPerSecond = 0.0001; }},
        {"a jitter above 1",
         {{"--rate-jitter", "1.5"}},
         "15",
         [](AdvancedSettings& s) { s.rateJitter = 1.5; }},
        {"a rest past a week",
         {{"--cooldown", "700000"}},
         "15",
         [](AdvancedSettings& s) { s.cooldownSeconds = 700000; }},
        {"area 100000", {{"--area", "100000"}}, "15", [](AdvancedSettings& s) { s.area = 100000; }},
        {"more days than there are",
         {{"--days", "99999"}},
         "15",
         [](AdvancedSettings& s) { s.days = 99999; }},
        {"six keywords a request",
         {{"--per-request", "6"}},
         "15",
         [](AdvancedSettings& s) { s.perRequest = 6; }},
        {"three in the plain form",
         {{"--request-form", "plain"}, {"--per-request", "3"}},
         "15",
         [](AdvancedSettings& s) {
             // The plain form combined with 3 keywords a request is refused as a pair, while
             // either setting alone is not the point of this case.
             s.listForm = false;
             s.perRequest = 3;
         }},
        {"before 2011",
         {{"--from", "2010-01-01"}, {"--to", "2010-02-01"}},
         "15",
         [](AdvancedSettings& s) {
             s.startDate = "2010-01-01";
             s.endDate = "2010-02-01";
         }},
        {"to tomorrow",
         {{"--from", "2024-01-01"}, {"--to", tomorrow}},
         "15",
         [&](AdvancedSettings& s) {
             s.startDate = "2024-01-01";
             s.endDate = QString::fromStdString(tomorrow);
         }},
        {"February 30th",
         {{"--from", "2024-02-30"}, {"--to", "2024-03-01"}},
         "15",
         [](AdvancedSettings& s) {
             s.startDate = "2024-02-30";
             s.endDate = "2024-03-01";
         }},
        {"backwards",
         {{"--from", "2024-03-01"}, {"--to", "2024-02-01"}},
         "15",
         [](AdvancedSettings& s) {
             s.startDate = "2024-03-01";
             s.endDate = "2024-02-01";
         }},
        {"a start without an end",
         {{"--from", "2024-03-01"}},
         "15",
         [](AdvancedSettings& s) { s.startDate = "2024-03-01"; }},
    };
    // Every case goes through both front ends and compares their answers.
    for (const FrontEndCase& c : cases) {
        SCOPED_TRACE(c.name);
        AdvancedSettings advanced;
        c.window(advanced);
        RunSettings run;
        // The window reads the threads text together with the advanced settings, just as its form
        // supplies them.
        const Error error =
            readWindowRunSettings(c.threads, 0, advanced, "http://127.0.0.1:1", run);
        const std::string batch = batchRefusal(folder, c.options);
        // When the window refuses, its error put in the batch mode's words must match the batch
        // text exactly; when it accepts, the batch mode must say nothing.
        EXPECT_EQ(batch, error ? cli::errorText(error) : std::string());
        if (error) {
            // A refusal must carry words on both sides, so two empty texts cannot pass as
            // agreeing.
            EXPECT_FALSE(batch.empty());
            EXPECT_FALSE(runSettingsProblem(error).isEmpty());
        }
    }
}

TEST(SameSettings, TheDialogsSpinBoxesStopAtTheLimitsOfTheCheck) {
    SettingsDialog dialog(AdvancedSettings{});
    // Each spin box's object name is paired with the setting whose limits it must follow.
    const std::pair<const char*, Setting> boxes[] = {
        {"perRequest", Setting::KeywordsPerRequest},
        {"retries", Setting::Retries},
        {"retryWait", Setting::RetryWait},
        {"cooldown", Setting::Cooldown},
        {"timeout", Setting::PhaseTimeout},
        {"deadline", Setting::Deadline},
        {"area", Setting::Area},
        {"days", Setting::Days},
    };
    for (const auto& [name, setting] : boxes) {
        SCOPED_TRACE(name);
        const auto* box = dialog.findChild<QSpinBox*>(name);
        ASSERT_NE(box, nullptr);
        // The limit is converted to int to compare it with an integer spin box.
        EXPECT_EQ(box->maximum(), static_cast<int>(settingLimits(setting).high));
        // The value below the limits, where there is one, stands for the default or for none.
        EXPECT_LE(box->minimum(), static_cast<int>(settingLimits(setting).low));
    }
    // The rate and jitter boxes hold doubles, so their maxima are compared without conversion.
    const auto* rate = dialog.findChild<QDoubleSpinBox*>("requestsPerSecond");
    ASSERT_NE(rate, nullptr);
    EXPECT_EQ(rate->maximum(), settingLimits(Setting::Rate).high);
    const auto* jitterBox = dialog.findChild<QDoubleSpinBox*>("rateJitter");
    ASSERT_NE(jitterBox, nullptr);
    EXPECT_EQ(jitterBox->maximum(), settingLimits(Setting::RateJitter).high);
}

// A slow pace goes through the dialog as set, never rounded to 0 (no limit) or below the
// slowest the check takes.
TEST(SameSettings, SlowPacesGoThroughTheDialogAsSet) {
    // 1/3600 is one request an hour, about 0.000278; it must survive the box's decimals without
    // becoming 0.
    for (const double pace : {1.0 / 3600, 0.004, 0.1, 2.5}) {
        SCOPED_TRACE(pace);
        AdvancedSettings given;
        given.requestsPerSecond = pace;
        SettingsDialog dialog(given);
        const auto* rate = dialog.findChild<QDoubleSpinBox*>("requestsPerSecond");
        ASSERT_NE(rate, nullptr);
        EXPECT_NE(rate->text(), "不限");
        const AdvancedSettings taken = dialog.settings();
        // The tolerance is relative: for 1/3600 it is about 2.8e-10.
        EXPECT_NEAR(taken.requestsPerSecond, pace, pace * 1e-6);
        // The value taken back from the dialog must also pass the advanced-settings check.
        EXPECT_TRUE(advancedSettingsProblem(taken).isEmpty())
            << advancedSettingsProblem(taken).toStdString();
    }
    // 不限 is 0, and stays 0.
    AdvancedSettings unlimited;
    // A rate of 0 means no limit, and the dialog shows it as the no-limit text.
    unlimited.requestsPerSecond = 0;
    SettingsDialog dialog(unlimited);
    EXPECT_EQ(dialog.findChild<QDoubleSpinBox*>("requestsPerSecond")->text(), "不限");
    // No limit comes back out of the dialog as exactly 0.
    EXPECT_EQ(dialog.settings().requestsPerSecond, 0);
}

} // namespace
} // namespace corvanta
