/*
 * Holds one instance of each store for the registry's life. The constructor makes the settings and
 * update stores, and each other accessor makes its store on first call, after calling the
 * accessors of the stores it is built from. Each creation appends the store's name to
 * creationOrder_, so a dependency is listed before the store built on it. The destructor resets
 * the lazily made stores, dependents first.
 */
#include "providers/stores.h"

#include "providers/app_settings_store.h"
#include "providers/app_update_store.h"
#include "providers/auth_store.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"

namespace ballotra {

Stores::Stores(std::unique_ptr<AppSettingsStore> settings) : appSettings_(std::move(settings)) {
    // A null argument is replaced by a default-constructed store, so appSettings() never
    // dereferences null.
    if (!appSettings_) {
        appSettings_ = std::make_unique<AppSettingsStore>();
    }
    creationOrder_ << QStringLiteral("AppSettingsStore");
    appUpdate_ = std::make_unique<AppUpdateStore>();
    creationOrder_ << QStringLiteral("AppUpdateStore");
}

// Destroyed in the reverse order of dependency: users before what they use.
Stores::~Stores() {
    auth_.reset(); // holds the settings store's preferences
    // The map data store goes before the custom layer store it was built with, and both go before
    // the map state and election stores; the settings and update stores are destroyed after the
    // body, as members.
    mapData_.reset();
    customLayers_.reset();
    mapState_.reset();
    election_.reset();
}

void Stores::setAuth(std::unique_ptr<AuthStore> auth) {
    auth_ = std::move(auth);
    if (auth_) {
        creationOrder_ << QStringLiteral("AuthStore");
    }
}

AppSettingsStore &Stores::appSettings() { return *appSettings_; }
AppUpdateStore &Stores::appUpdate() { return *appUpdate_; }

ElectionStore &Stores::election() {
    if (!election_) {
        election_ = std::make_unique<ElectionStore>();
        creationOrder_ << QStringLiteral("ElectionStore");
    }
    return *election_;
}

MapStateStore &Stores::mapState() {
    if (!mapState_) {
        mapState_ = std::make_unique<MapStateStore>();
        creationOrder_ << QStringLiteral("MapStateStore");
        // The map palette is a preference; the map reads it from the map state.
        mapState_->setPalette(appSettings_->mapPalette());
        // The listener captures this and stays registered; the null check skips it once the
        // destructor has reset the map state store.
        appSettings_->addListener([this] {
            if (mapState_) {
                mapState_->setPalette(appSettings_->mapPalette());
            }
        });
    }
    return *mapState_;
}

CustomLayerStore &Stores::customLayers() {
    if (!customLayers_) {
        ElectionStore &elections = election();
        MapStateStore &state = mapState();
        customLayers_ = std::make_unique<CustomLayerStore>(elections, state);
        creationOrder_ << QStringLiteral("CustomLayerStore");
    }
    return *customLayers_;
}

MapDataStore &Stores::mapData() {
    if (!mapData_) {
        ElectionStore &elections = election();
        MapStateStore &state = mapState();
        // On a fresh registry, a first mapData() records ElectionStore, MapStateStore,
        // CustomLayerStore and MapDataStore, in that order, after the two eager stores.
        CustomLayerStore &layers = customLayers();
        mapData_ = std::make_unique<MapDataStore>(elections, state, layers);
        creationOrder_ << QStringLiteral("MapDataStore");
    }
    return *mapData_;
}

} // namespace ballotra
