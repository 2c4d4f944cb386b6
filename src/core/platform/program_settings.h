#pragma once
// Values of the program (not of the user): addresses it sends mail to or fetches from.
// Each has a built-in default and can be replaced in the preferences store under the same
// key (for a private catalog, or a test server), or for one run by an environment variable
// BALLOTRA_<KEY IN UPPER SNAKE CASE>, e.g. BALLOTRA_CATALOG_BASE_URL.

#include <QString>

namespace ballotra {

class ProgramSettings {
public:
    static QString feedbackEmail();
    static QString privacyPolicyUrl();
    // HTTPS address of the catalog file server, ending in "/"; holds "new_elections.json"
    // and the database files. Empty by default: there is no built-in catalog.
    static QString catalogBaseUrl();
    // Earlier catalog addresses; addresses that start with them are rewritten to the current one.
    static QString legacyBaseUrl1();
    static QString legacyBaseUrl2();

    // A PEM file of CA certificates trusted beside the system's when fetching from the
    // catalog ("" for none).
    static QString caFile();

    // The value under `key`, or `fallback` when neither the environment nor the
    // preferences store has one.
    static QString value(const QString &key, const QString &fallback);
    // Stores `value` in the preferences under `key` ("" removes it, so the built-in default
    // applies again). An environment variable still wins for the run that set it.
    static void setStoredValue(const QString &key, const QString &value);
    // Whether the environment replaces `key` for this run.
    static bool isOverridden(const QString &key);
};

} // namespace ballotra
