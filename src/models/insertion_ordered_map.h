#pragma once
// A map that keeps its keys in the order they were first inserted. Setting an existing key
// replaces its value in place. Used where the order of the rows read matters to the reader
// (candidates of a precinct in the order of their first result row, precincts of a county in
// row order).
//
// Copies share their entries until one of them changes (Qt's implicit sharing): results are
// handed from the reader to the comparison, the points and the sums by value, tens of thousands
// of records at a time, and a deep copy each would cost several allocations.

#include <QHash>
#include <QList>

#include <utility>

namespace ballotra {

template <typename K, typename V>
class InsertionOrderedMap {
public:
    using Entry = std::pair<K, V>;
    using const_iterator = typename QList<Entry>::const_iterator;

    // The value under `key`, inserted (default-constructed, at the end) when absent.
    V &operator[](const K &key) {
        const qsizetype found = indexOf(key);
        if (found >= 0) {
            return entries_[found].second;
        }
        if (entries_.capacity() == 0) {
            // Most maps here stay this small: one allocation instead of a growth per entry
            // (unless the map was given its room already).
            entries_.reserve(kFirstCapacity);
        }
        entries_.emplace_back(key, V{});
        if (entries_.size() > kLinearLimit) {
            if (index_.isEmpty()) {
                for (qsizetype i = 0; i < entries_.size(); ++i) {
                    index_.insert(entries_.at(i).first, i);
                }
            } else {
                index_.insert(key, entries_.size() - 1);
            }
        }
        return entries_.back().second;
    }

    // Sets `key` to `value`: replaces the value of an existing key (keeping its place) or
    // appends a new entry.
    void set(const K &key, V value) { (*this)[key] = std::move(value); }

    // The value under `key`, or nullptr.
    const V *find(const K &key) const {
        const qsizetype found = indexOf(key);
        return found < 0 ? nullptr : &entries_.at(found).second;
    }
    bool contains(const K &key) const { return indexOf(key) >= 0; }
    V value(const K &key, const V &fallback = V{}) const {
        const V *found = find(key);
        return found ? *found : fallback;
    }

    // Room for `count` entries without growing (and their index, past the linear limit).
    void reserve(size_t count) {
        entries_.reserve(static_cast<qsizetype>(count));
        if (static_cast<qsizetype>(count) > kLinearLimit) {
            index_.reserve(static_cast<qsizetype>(count));
        }
    }

    // The entry at `position` (below size()), for walking two maps side by side.
    const K &keyAt(size_t position) const { return entries_.at(static_cast<qsizetype>(position)).first; }
    V &valueAt(size_t position) { return entries_[static_cast<qsizetype>(position)].second; }

    size_t size() const { return static_cast<size_t>(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const QList<Entry> &entries() const { return entries_; }

    // Same entries in the same order.
    friend bool operator==(const InsertionOrderedMap &a, const InsertionOrderedMap &b) {
        return a.entries_ == b.entries_;
    }

private:
    // Up to this many entries a lookup walks the entries and no hash index exists: most maps
    // here are small (a precinct's few candidates), and a hash per map costs an allocation.
    static constexpr qsizetype kLinearLimit = 8;
    static constexpr qsizetype kFirstCapacity = 4;

    qsizetype indexOf(const K &key) const {
        if (entries_.size() <= kLinearLimit) {
            for (qsizetype i = 0; i < entries_.size(); ++i) {
                if (entries_.at(i).first == key) {
                    return static_cast<qsizetype>(i);
                }
            }
            return -1;
        }
        const auto it = index_.constFind(key);
        return it == index_.cend() ? -1 : *it;
    }

    QList<Entry> entries_;
    QHash<K, qsizetype> index_;
};

} // namespace ballotra
