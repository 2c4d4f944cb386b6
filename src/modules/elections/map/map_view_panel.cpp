#include "modules/elections/map/map_view_panel.h"

#include "modules/elections/map/map_canvas.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QVBoxLayout>

namespace ballotra {

MapViewPanel::MapViewPanel(Stores &stores, QWidget *parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(0);
    canvas_ = new MapCanvas(stores.mapData(), stores.mapState(), stores.election(), this);
    layout_->addWidget(canvas_, 1);
}

void MapViewPanel::setNotice(QWidget *notice) {
    if (notice_) {
        layout_->removeWidget(notice_);
        notice_->deleteLater();
    }
    notice_ = notice;
    if (notice_) {
        notice_->setParent(this);
        layout_->insertWidget(0, notice_);
    }
}

} // namespace ballotra
