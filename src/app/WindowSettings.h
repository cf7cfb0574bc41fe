#pragma once

// The window's settings beyond its own controls (the "高级设置…" dialog) as its settings file
// keeps them, how they are read into a run's typed settings, and where the window keeps its
// settings between sessions.

#include "core/RunSettings.h"

#include <QSettings>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>
#include <optional>

namespace corvanta {

struct AdvancedSettings {
    bool listForm = true;                    // the service's list form (the site's own request)
    int perRequest = kMaxKeywordsPerRequest; // keywords per request in the list form
    double requestsPerSecond = kDefaultRequestsPerSecond; // per account; 0: no limit
    double rateJitter = kDefaultRateJitter; // share of each gap added at random, 0 to 1
    int retries = kDefaultRetries;          // further tries of a failed row
    int retryWaitMs = 1000;                 // before the first further try, doubled for each next
    int cooldownSeconds = kDefaultCooldownSeconds; // a blocked account's rest
    int area = 0;                                  // region code; 0 the whole country
    int days = 0;                                  // above 0: instead of the period's days
    QString startDate, endDate;                    // YYYY-MM-DD; both set: instead of days
    bool trends = false;         // the six year-on-year and period-on-period columns
    bool checkWords = false;     // ask the service which keywords it does not index before a run
    bool fresh = false;          // ask again for answers the store holds (重新获取已有结果)
    QStringList accounts;        // accounts as in a cookie file; empty: the cookie box
    QString proxy;               // as RunSettings::proxy; empty: the system's or none
    int timeoutSeconds = 0;      // per request phase; 0: the default (30 s)
    int deadlineSeconds = 0;     // the whole request; 0: the default (2 minutes)
    bool rememberCookie = false; // keep the cookie box and the accounts in the credential store

    bool operator==(const AdvancedSettings&) const = default;
};

// Reads the settings into `run` (its request shape, pace, retries, time-outs, accounts,
// checks) and checks the whole: an Error of kind None when they can be used. The period, the
// thread count and the service address are the window's own controls' and stay as they are
// in `run`.
Error readRunSettings(const AdvancedSettings& settings, RunSettings& run);

// The whole of a run's settings as the window has them: the thread count as typed (none for
// a run that has no use for it), the period box's index, the advanced settings and the
// service address. An Error of kind None when they can be used.
Error readWindowRunSettings(const std::optional<QString>& threads, int periodIndex,
                            const AdvancedSettings& settings, const std::string& base,
                            RunSettings& run);

// Why the settings cannot be used (in Chinese), or empty when they can.
QString advancedSettingsProblem(const AdvancedSettings& settings);
// The same for an Error readRunSettings gave: an account's text names its line in the list.
QString runSettingsProblem(const Error& error);

// An account's pace in words for the status line and the messages: "每个账号每10秒1个请求",
// "每个账号每秒2个请求", or for 0 that there is no limit.
QString paceText(double requestsPerSecond);

// The window's settings file: an INI file in the user's own configuration folder.
std::unique_ptr<QSettings> openWindowSettings();
// Makes the settings file readable and writable by its owner alone (it holds no secret, but
// the proxy address may carry a password).
void restrictToOwner(const QSettings& settings);

// What a window keeps in the settings file, key by key ("advanced/retries" -> 2); a key
// without a value is one the file is not to hold.
using SettingValues = std::map<QString, std::optional<QVariant>>;

// The advanced settings as such keys, under "advanced/"; never the accounts (see CookieKeeper).
void addAdvancedSettings(SettingValues& values, const AdvancedSettings& settings);

// Writes to the store only the keys whose value in `now` differs from `before` (what the
// window read or last wrote), and leaves every other key as the file holds it: two windows
// open at once then each keep what the other changed, instead of the last one closed
// writing back all its stale values. A cookie or accounts an older version kept in the file
// are removed.
void writeChangedSettings(QSettings& store, const SettingValues& before, const SettingValues& now);

void writeAdvancedSettings(QSettings& store, const AdvancedSettings& settings);

// Versions before the safe default pace kept 0 (no limit) as the pace and -1 (never again in
// the run) as a blocked account's rest without the user choosing either: such values become
// the defaults once, in the file too, and the file is marked so that a later 不限 the user
// chooses stays. True when the pace was raised (the window then says so once).
bool raiseOldDefaultPace(QSettings& store);
// The advanced settings the file holds; the accounts stay empty (they are in the credential
// store, or in the file's old "advanced/accounts" that the window moves there).
AdvancedSettings readAdvancedSettings(QSettings& store);

} // namespace corvanta
