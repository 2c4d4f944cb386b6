/*
 * Turns a catalog's description of one database file into a RemoteDbItem and back, and takes the
 * local file name from the last segment of its download address.
 */
#include "models/remote_db_item.h"

#include "models/catalog_error.h"

#include <QUrl>

namespace ballotra {

QString RemoteDbItem::lastPathSegment(const QString &url) {
    // The path is taken still encoded so that an encoded "%2F" is not cut as a separator; decoding
    // comes only after the cut, so ".../a%2Fb.db" gives "a/b.db", which isPlainName then refuses.
    const QString path = QUrl(url).path(QUrl::FullyEncoded);
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString segment = slash >= 0 ? path.mid(slash + 1) : path;
    return QUrl::fromPercentEncoding(segment.toUtf8());
}

RemoteDbItem RemoteDbItem::fromJson(const json::Json &value, const CatalogAddresses &addresses) {
    RemoteDbItem item;
    if (value.is_string()) {
        // In the string form the address is rewritten first, and the name comes from the rewritten
        // address.
        item.url = addresses.rewrite(json::toQString(value.get_ref<const std::string &>()));
        item.name = lastPathSegment(item.url);
        return item;
    }
    if (!value.is_object()) {
        throw CatalogError(QStringLiteral("Invalid db item format: ") + json::toQString(value.dump()));
    }
    // "url" wins when both keys are present; a null "url" counts as absent and falls through to
    // "db".
    std::optional<QString> address = json::optionalString(value, "url");
    if (!address) {
        address = json::optionalString(value, "db");
    }
    if (!address) {
        throw CatalogError(QStringLiteral("type error: \"url\" or \"db\" is required"));
    }
    item.url = addresses.rewrite(*address);
    std::optional<QString> name = json::optionalString(value, "name");
    if (!name) {
        name = json::optionalString(value, "stateName");
    }
    // Without "name" or "stateName" the label is the decoded last path segment, the same as the
    // local file name.
    item.name = name ? *name : lastPathSegment(item.url);
    // optionalInteger drops any fraction and throws for a non-number or a value out of range.
    item.size = json::optionalInteger(value, "size");
    item.sha256 = json::optionalString(value, "sha256");
    return item;
}

json::Json RemoteDbItem::toJson() const {
    json::Json object = json::Json::object();
    object["name"] = json::toStd(name);
    object["url"] = json::toStd(url);
    if (size) {
        object["size"] = *size;
    }
    if (sha256) {
        object["sha256"] = json::toStd(*sha256);
    }
    return object;
}

} // namespace ballotra
