#pragma once
// The user's own regions: a custom layer is a named list of group cells made for one election
// and one state database; a group cell is a titled, coloured set of precincts of that state.
//
// Records are immutable values. Every change makes a new record through copyWith; a group
// whose members change gets a new PrecinctIdSet object, an unchanged group keeps its object.
// PrecinctIdSet compares by identity (the same object, or both empty), so "did this group's
// members change" is one pointer comparison; sameMembers() compares contents.

#include <QHash>
#include <QList>
#include <QRgb>
#include <QSet>
#include <QString>

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ballotra {

// Precinct ids in insertion order, without duplicates. Shared, never changed once built.
class PrecinctIdSet {
public:
    PrecinctIdSet() = default;
    // Keeps the first occurrence of each id, in order.
    explicit PrecinctIdSet(std::span<const qint64> ids);
    static PrecinctIdSet of(std::initializer_list<qint64> ids) {
        const std::vector<qint64> list(ids);
        return PrecinctIdSet(list);
    }

    std::size_t size() const { return data_ ? data_->order.size() : 0; }
    bool empty() const { return size() == 0; }
    bool contains(qint64 id) const { return data_ && data_->members.contains(id); }
    // The ids in insertion order.
    const std::vector<qint64> &ids() const { return data_ ? data_->order : emptyIds(); }
    std::vector<qint64>::const_iterator begin() const { return ids().begin(); }
    std::vector<qint64>::const_iterator end() const { return ids().end(); }

    // This set followed by the ids of `more` it does not hold yet.
    PrecinctIdSet plus(const PrecinctIdSet &more) const;
    // This set without the ids of `less`, in order.
    PrecinctIdSet minus(const PrecinctIdSet &less) const;
    bool containsAll(const PrecinctIdSet &other) const;
    bool intersects(const PrecinctIdSet &other) const;
    // Same ids in the same order.
    bool sameMembers(const PrecinctIdSet &other) const { return ids() == other.ids(); }

    // Identity: the same set object, or both empty.
    friend bool operator==(const PrecinctIdSet &a, const PrecinctIdSet &b) {
        return a.data_ == b.data_ || (a.empty() && b.empty());
    }
    // The object's address, for caches keyed by identity (null for an empty set built empty).
    const void *identity() const { return data_.get(); }

private:
    struct Data {
        std::vector<qint64> order;
        QSet<qint64> members;
    };
    static const std::vector<qint64> &emptyIds() {
        static const std::vector<qint64> empty;
        return empty;
    }
    std::shared_ptr<const Data> data_;
};

struct GroupCell {
    qint64 id = 0;
    qint64 layerId = 0;
    QString title;
    // 0xAARRGGBB.
    QRgb color = 0;
    qint64 sortOrder = 0;
    PrecinctIdSet precinctIds;

    GroupCell copyWith(std::optional<QString> newTitle, std::optional<QRgb> newColor = std::nullopt,
                       std::optional<PrecinctIdSet> newPrecincts = std::nullopt) const {
        GroupCell copy = *this;
        if (newTitle) {
            copy.title = *newTitle;
        }
        if (newColor) {
            copy.color = *newColor;
        }
        if (newPrecincts) {
            copy.precinctIds = *newPrecincts;
        }
        return copy;
    }

    // The 24 colours offered for groups, in the order they are handed out.
    static const std::array<QRgb, 24> &palette();
    // The first palette colour whose ARGB value is not in `inUse`; a random colour when all
    // 24 are taken.
    static QRgb nextColor(std::span<const QRgb> inUse);
    // Opaque colour of uniformly random hue, saturation 0.65, lightness 0.55 (HSL).
    static QRgb randomColor();

    friend bool operator==(const GroupCell &, const GroupCell &) = default;
};

struct CustomLayer {
    qint64 id = 0;
    QString election;
    // The database of the scope it was loaded for.
    QString dbName;
    QString name;
    // In display order (sort order, then id).
    QList<GroupCell> groups;

    CustomLayer copyWith(std::optional<QString> newName, std::optional<QList<GroupCell>> newGroups = std::nullopt) const {
        CustomLayer copy = *this;
        if (newName) {
            copy.name = *newName;
        }
        if (newGroups) {
            copy.groups = std::move(*newGroups);
        }
        return copy;
    }
    // The first group with this id, or none.
    const GroupCell *groupById(qint64 groupId) const;

    friend bool operator==(const CustomLayer &, const CustomLayer &) = default;
};

} // namespace ballotra
