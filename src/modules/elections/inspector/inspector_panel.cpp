/*
 * Builds the inspector panel: a layer menu above a scroll area whose content is rebuilt from
 * InspectorLines. A ViewReaction runs a tracked step that reads the map state and stores
 * inspectorLines in lines_. It then calls rebuild, which refills the menu and turns lines_ into
 * widgets. The menu writes the user's choice back to the map state, which the tracked step reads,
 * so the reaction sees the change. Each rebuild replaces the whole scroll content rather than
 * updating widgets in place.
 */
#include "modules/elections/inspector/inspector_panel.h"

#include "modules/common/app_bar.h"
#include "modules/common/elided_label.h"
#include "modules/common/wrapped_label.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/comparison/comparison_views.h"
#include "providers/map_state_store.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace ballotra {

InspectorPanel::InspectorPanel(Stores &stores, QWidget *parent) : QWidget(parent), stores_(stores) {
    setObjectName(QStringLiteral("inspectorPanel"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *top = new QWidget(this);
    auto *topLayout = new QVBoxLayout(top);
    topLayout->setContentsMargins(16, 10, 16, 10);
    topLayout->setSpacing(4);
    auto *label = new QLabel(QStringLiteral("Interactive layer"), top);
    label->setObjectName(QStringLiteral("sectionTitle"));
    layerMenu_ = new QComboBox(top);
    layerMenu_->setObjectName(QStringLiteral("interactiveLayerMenu"));
    layerMenu_->setAccessibleName(QStringLiteral("Interactive layer"));
    label->setBuddy(layerMenu_);
    topLayout->addWidget(label);
    topLayout->addWidget(layerMenu_);
    layout->addWidget(top);
    layout->addWidget(makeDivider(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // Resizable with the horizontal bar off, the content is held to the viewport's width, which is
    // what lets the labels in rebuild wrap or elide.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(scroll_, 1);

    MapStateStore &state = stores_.mapState();
    // activated fires only on a user's choice, not on the clear and setCurrentIndex in rebuild, so
    // refilling the menu never writes back to the store. The item data holds the layer as an int,
    // set in rebuild.
    connect(layerMenu_, &QComboBox::activated, this, [this, &state](int index) {
        state.setInteractiveLayer(static_cast<LayerType>(layerMenu_->itemData(index).toInt()));
    });

    reaction_ = std::make_unique<ViewReaction>(
        this,
        [this, &state] {
            (void)state.visibleLayers().get();
            (void)state.interactiveLayer().get();
            (void)state.palette().get();
            lines_ = inspectorLines(stores_);
        },
        [this] { rebuild(); });
    // Runs the reaction once now, so the panel starts filled rather than empty.
    reaction_->flush();
}

InspectorPanel::~InspectorPanel() = default;

void InspectorPanel::flush() { reaction_->flush(); }

void InspectorPanel::rebuild() {
    MapStateStore &state = stores_.mapState();
    // The menu is refilled from the visible layers on each rebuild. If the interactive layer is
    // not among them, findData gives -1 and setCurrentIndex(-1) leaves the menu with no current
    // item.
    layerMenu_->clear();
    for (LayerType layer : state.visibleLayers().peek()) {
        layerMenu_->addItem(layerLabel(layer), static_cast<int>(layer));
    }
    layerMenu_->setCurrentIndex(layerMenu_->findData(static_cast<int>(state.interactiveLayer().peek())));

    // Created without a parent: setWidget below takes ownership.
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(16, 12, 16, 16);
    column->setSpacing(2);
    bool centred = false;
    // Every text is cut before any layout (a name may be megabytes long) and then wraps or
    // elides to the panel's width: nothing pushes the panel wider than it is.
    const auto cut = [](const QString &text) { return cutForDisplay(text, WrappedLabel::kMaxChars); };
    // Each line is copied, so cutting its text changes only what is shown, not lines_, which
    // lines() exposes.
    for (InspectorLine l : lines_) {
        l.text = cut(l.text);
        l.value = cut(l.value);
        using Kind = InspectorLine::Kind;
        switch (l.kind) {
        case Kind::Heading: {
            auto *heading = new WrappedLabel(l.text, content);
            heading->setObjectName(QStringLiteral("inspectorHeading"));
            QFont font = heading->font();
            font.setPixelSize(22);
            font.setWeight(QFont::DemiBold);
            heading->setFont(font);
            column->addWidget(heading);
            break;
        }
        case Kind::Kind: {
            auto *kind = new ElidedLabel(l.text, content);
            kind->setObjectName(QStringLiteral("sectionTitle"));
            column->addWidget(kind);
            column->addSpacing(8);
            break;
        }
        case Kind::Info:
            column->addWidget(new InfoRow(l.text, l.value, content));
            break;
        case Kind::Divider:
            column->addWidget(makeDivider(content));
            break;
        case Kind::Gap:
            column->addSpacing(12);
            break;
        case Kind::ListTitle:
            column->addWidget(makeListTitle(l.text, content));
            break;
        case Kind::Vote: {
            // The party dots and bars match the map's palette.
            VoteRowData vote = l.vote;
            // The label and detail of a vote live outside text and value, so they are cut here
            // separately.
            vote.label = cut(vote.label);
            if (vote.detail) {
                vote.detail = cut(*vote.detail);
            }
            if (vote.party) {
                // The stored colour value is mapped through the current palette, read with peek
                // since the tracked step already follows it.
                vote.party->colorValue = paletteColor(state.palette().peek(), vote.party->colorValue);
            }
            column->addWidget(new VoteRow(vote, content));
            break;
        }
        case Kind::Muted:
            column->addWidget(makeMutedText(l.text, l.bold, content));
            break;
        case Kind::Section:
            column->addWidget(makeSectionTitle(l.text, l.value, content));
            break;
        case Kind::SwingHeadline:
            column->addWidget(makeComparisonHeadline(l.headline, content));
            break;
        case Kind::ComparisonParty:
            column->addWidget(makeComparisonPartyRow(l.party, content));
            break;
        case Kind::Centered: {
            auto *message = new WrappedLabel(l.text, content);
            message->setObjectName(QStringLiteral("centeredMessage"));
            message->setAlignment(Qt::AlignCenter);
            // Stretch 1 lets the message take the panel's free height so it sits in the middle,
            // and the flag then keeps the trailing stretch from being added; otherwise that
            // stretch pushes all lines to the top.
            column->addWidget(message, 1);
            centred = true;
            break;
        }
        }
    }
    if (!centred) {
        column->addStretch(1);
    }
    // takeWidget hands the old content back to the caller, so it is deleted here; on the first
    // rebuild it returns null and the delete does nothing.
    delete scroll_->takeWidget();
    scroll_->setWidget(content);
}

} // namespace ballotra
