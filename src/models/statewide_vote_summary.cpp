/*
 * Parses a state's vote-summary JSON into StatewideVote rows, in array order, and gives up at the
 * first item that lacks an id or a numeric vote count. The two helpers treat a null member as
 * absent and turn any JSON value into text, so numeric ids and string ids both end up as text.
 */
#include "models/statewide_vote_summary.h"

#include "models/json_values.h"

namespace ballotra {

namespace {

// Null counts as missing, so a null "candidate_id" still falls back to the misspelled key.
const json::Json *nonNullMember(const json::Json &object, const char *key) {
    const auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

// A string gives its contents without quotes, and any other value gives its JSON text. So the
// number 17 and the string "17" both give 17.
QString textForm(const json::Json &value) {
    return value.is_string() ? json::toQString(value.get_ref<const std::string &>()) : json::toQString(value.dump());
}

} // namespace

std::optional<std::vector<StatewideVote>> parseStatewideVoteSummary(const QString &text, QString *error) {
    const auto fail = [error](const QString &reason) -> std::optional<std::vector<StatewideVote>> {
        if (error != nullptr) {
            *error = reason;
        }
        return std::nullopt;
    };
    // Parsing without a callback and with exceptions off gives a discarded value for bad text
    // instead of throwing.
    const json::Json value = json::Json::parse(text.toStdString(), nullptr, false);
    if (value.is_discarded()) {
        return fail(QStringLiteral("not valid JSON"));
    }
    if (!value.is_array()) {
        return fail(QStringLiteral("expected an array, found ") + json::typeName(value));
    }
    std::vector<StatewideVote> votes;
    for (const json::Json &item : value) {
        if (!item.is_object()) {
            continue;
        }
        const json::Json *id = nonNullMember(item, "candidate_id");
        if (id == nullptr) {
            id = nonNullMember(item, "candiate_id");
        }
        if (id == nullptr) {
            return fail(QStringLiteral("an item has no candidate id"));
        }
        const json::Json *count = nonNullMember(item, "votes");
        // A missing "votes" and a value for which truncatedInteger gives none both end in the same
        // failure.
        const std::optional<qint64> number = count ? json::truncatedInteger(*count) : std::nullopt;
        if (!number) {
            return fail(QStringLiteral("\"votes\" of candidate %1 is not a number").arg(textForm(*id)));
        }
        votes.push_back(StatewideVote{textForm(*id), *number});
    }
    return votes;
}

} // namespace ballotra
