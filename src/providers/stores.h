#pragma once
// The six long-lived stores of a run, reachable by type. Each is one instance for the
// whole run and is never disposed before the registry.
//
// `AppSettingsStore` and `AppUpdateStore` are created eagerly (the settings store is
// loaded before anything is shown); the others on first use, each creating the stores it
// needs first: `CustomLayerStore` needs the election and map state stores, `MapDataStore`
// those two and the custom layer store.

#include <QString>
#include <QStringList>

#include <memory>
#include <type_traits>

namespace ballotra {

class AppSettingsStore;
class AppUpdateStore;
class ElectionStore;
class MapStateStore;
class CustomLayerStore;
class MapDataStore;
class AuthStore;

class Stores {
public:
    // Creates the two eager stores; `settings` must already be loaded.
    explicit Stores(std::unique_ptr<AppSettingsStore> settings);
    ~Stores();
    Stores(const Stores &) = delete;
    Stores &operator=(const Stores &) = delete;

    AppSettingsStore &appSettings();
    AppUpdateStore &appUpdate();
    ElectionStore &election();
    MapStateStore &mapState();
    CustomLayerStore &customLayers();
    MapDataStore &mapData();

    // The optional account store: null unless sign-in is set up (`setAuth`); views that
    // show the account show nothing without it.
    AuthStore *auth() const { return auth_.get(); }
    void setAuth(std::unique_ptr<AuthStore> auth);

    template <typename T>
    T &get() {
        if constexpr (std::is_same_v<T, AppSettingsStore>) return appSettings();
        else if constexpr (std::is_same_v<T, AppUpdateStore>) return appUpdate();
        else if constexpr (std::is_same_v<T, ElectionStore>) return election();
        else if constexpr (std::is_same_v<T, MapStateStore>) return mapState();
        else if constexpr (std::is_same_v<T, CustomLayerStore>) return customLayers();
        else {
            static_assert(std::is_same_v<T, MapDataStore>, "not a store");
            return mapData();
        }
    }

    // Names of the stores in the order they were created (for diagnostics and tests).
    const QStringList &creationOrder() const { return creationOrder_; }

private:
    std::unique_ptr<AppSettingsStore> appSettings_;
    std::unique_ptr<AppUpdateStore> appUpdate_;
    std::unique_ptr<ElectionStore> election_;
    std::unique_ptr<MapStateStore> mapState_;
    std::unique_ptr<CustomLayerStore> customLayers_;
    std::unique_ptr<MapDataStore> mapData_;
    std::unique_ptr<AuthStore> auth_;
    QStringList creationOrder_;
};

} // namespace ballotra
