// The custom layer editor's totals pane: the selected group's composition and votes.

#include "modules/elections/custom_layers/custom_layer_editor.h"
#include "modules/elections/custom_layers/custom_layer_editor_parts.h"

#include "core/database/database_helper.h"
#include "modules/common/app_bar.h"
#include "modules/common/dialogs.h"
#include "modules/common/elided_label.h"
#include "modules/common/icons.h"
#include "modules/common/wrapped_label.h"
#include "modules/common/snack_bar.h"
#include "modules/common/view_reaction.h"
#include "modules/elections/custom_layers/editor_map_canvas.h"
#include "modules/elections/inspector/breakdown_text.h"
#include "modules/elections/inspector/vote_rows.h"
#include "providers/custom_layer_files.h"
#include "providers/custom_layer_store.h"
#include "providers/election_store.h"
#include "providers/map_data_store.h"
#include "providers/stores.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QFileInfo>
#include <QHelpEvent>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWidgetAction>


namespace ballotra {

using editor_parts::boldLabel;
using editor_parts::clearLayout;
using editor_parts::quoted;

namespace {

// A composition section: "0" for none; else a collapsed row with the count that expands into
// the names joined by ", ".
QWidget *compositionSection(const QString &label, const QList<GeoCell> &regions, QWidget *parent) {
    // An empty list shows a plain row with "0" and no toggle.
    if (regions.isEmpty()) {
        return new InfoRow(label, QStringLiteral("0"), parent);
    }
    auto *section = new QWidget(parent);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *toggle = new QToolButton(section);
    toggle->setObjectName(QStringLiteral("compositionToggle"));
    // The button text is the label, two spaces and the count, e.g. "Whole counties  3" for three
    // counties.
    toggle->setText(label + QStringLiteral("  ") + QString::number(regions.size()));
    toggle->setCheckable(true);
    toggle->setAutoRaise(true);
    toggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle->setArrowType(Qt::RightArrow);
    QFont bold = toggle->font();
    bold.setWeight(QFont::Bold);
    toggle->setFont(bold);
    QStringList names;
    for (const GeoCell &region : regions) {
        names << region.name;
    }
    auto *list = new WrappedLabel(names.join(QStringLiteral(", ")), section);
    list->setObjectName(QStringLiteral("compositionNames"));
    // The names stay hidden until the toggle is checked; each check flips the list's visibility
    // and turns the arrow down or right.
    list->setVisible(false);
    // Using section as the connection's context ties the connection to it; toggle and list are its
    // children, so the captured pointers live as long as the connection does.
    QObject::connect(toggle, &QToolButton::toggled, section, [toggle, list](bool open) {
        list->setVisible(open);
        toggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    column->addWidget(toggle);
    column->addWidget(list);
    return section;
}

} // namespace

// Builds a new content widget on every call and hands it to the inspector, showing either a
// placeholder or the selected group's title, composition and votes; nothing is reused from the
// previous build.
void CustomLayerEditor::rebuildInspector() {
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(6);
    const std::optional<CustomLayer> layer = currentLayer();
    // There is no group when there is no current layer, no selected id, or a selected id that is
    // no longer among the layer's groups.
    const GroupCell *group = layer && selectedGroupId_ ? layer->groupById(*selectedGroupId_) : nullptr;
    if (!group) {
        auto *none = new QLabel(QStringLiteral("Select a group cell"), content);
        none->setAlignment(Qt::AlignCenter);
        column->addWidget(none, 1);
        inspector_->setWidget(content);
        return;
    }
    MapDataStore &mapData = stores_.mapData();
    auto *titleRow = new QHBoxLayout;
    auto *square = new QLabel(content);
    square->setFixedSize(18, 18);
    // The swatch takes the group's colour without its alpha: QColor::name() gives #rrggbb, so
    // 0x80ff0000 becomes #ff0000.
    square->setStyleSheet(QStringLiteral("background: %1; border-radius: 3px;").arg(QColor::fromRgba(group->color).name()));
    titleRow->addWidget(square);
    auto *title = new ElidedLabel(cutForDisplay(group->title, WrappedLabel::kMaxChars), content);
    QFont titleFont = title->font();
    titleFont.setPixelSize(15);
    titleFont.setWeight(QFont::Bold);
    title->setFont(titleFont);
    title->setObjectName(QStringLiteral("groupInspectorTitle"));
    titleRow->addWidget(title, 1);
    column->addLayout(titleRow);
    column->addWidget(makeListTitle(QStringLiteral("Composition"), content));
    // Computed afresh on every rebuild from the group's precinct ids; like the vote sum below, it
    // is read inside reactive::untracked.
    const GroupComposition composition = reactive::untracked([&] { return mapData.compositionOf(group->precinctIds); });
    column->addWidget(compositionSection(QStringLiteral("Whole counties"), composition.wholeCounties, content));
    column->addWidget(compositionSection(QStringLiteral("Whole districts"), composition.wholeDistricts, content));
    column->addWidget(new InfoRow(QStringLiteral("Remaining precincts"), formatNumber(composition.remainingPrecincts), content));
    column->addWidget(new InfoRow(QStringLiteral("Total precincts"), formatNumber(composition.totalPrecincts), content));
    column->addWidget(makeDivider(content));

    const std::vector<qint64> &ids = group->precinctIds.ids();
    // An empty group gives no summary without calling aggregateVotesOf, which leads to the hint
    // below instead of the vote rows.
    const std::optional<PrecinctVoteSummary> summary = reactive::untracked([&] {
        std::optional<PrecinctVoteSummary> sum;
        if (!ids.empty()) {
            // The same sum as the map's group cells, computed for this group's current members.
            sum = mapData.aggregateVotesOf(ids);
        }
        return sum;
    });
    if (!summary) {
        column->addWidget(makeMutedText(QStringLiteral("No precincts yet \u2014 click the map to add some."), false, content));
    } else {
        column->addWidget(new InfoRow(QStringLiteral("Total Votes"), formatNumber(summary->total), content));
        column->addWidget(makeDivider(content));
        column->addWidget(makeListTitle(QStringLiteral("Votes by Candidate"), content));
        // Rows are copied out of the summary and sorted by votes, highest first; stable_sort keeps
        // tied candidates in the order the summary's container yields them.
        std::vector<std::pair<QString, qint64>> rows(summary->votes.begin(), summary->votes.end());
        std::stable_sort(rows.begin(), rows.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        // Candidate names and parties are looked up per row: a linear scan over the candidate
        // list, falling back to "Unknown" for an id not in it.
        const QList<Candidate> &candidates = mapData.candidates().peek();
        const QHash<QString, QString> &partyIds = mapData.candidatePartyIds().peek();
        for (const auto &[id, votes] : rows) {
            QString name = QStringLiteral("Unknown");
            for (const Candidate &candidate : candidates) {
                if (candidate.id == id) {
                    name = candidate.name;
                    break;
                }
            }
            std::optional<Party> party;
            // A party is attached only when the candidate has a party id and that id is found
            // among the parties; otherwise the row has none.
            if (const auto partyId = partyIds.constFind(id); partyId != partyIds.cend()) {
                if (const Party *found = mapData.parties().peek().find(*partyId)) {
                    party = *found;
                }
            }
            // Share of the group's total, e.g. 250 of 1000 votes gives 25.0; a zero total gives 0
            // instead of dividing by zero.
            const double percent = summary->total > 0 ? 100.0 * static_cast<double>(votes) / static_cast<double>(summary->total) : 0;
            // The fifth field is true only for the summary's leader; the last is left empty.
            column->addWidget(new VoteRow(VoteRowData{name, party, votes, percent, summary->leaderId == id, std::nullopt}, content));
        }
    }
    // The stretch keeps the rows packed at the top when the inspector is taller than them.
    column->addStretch(1);
    inspector_->setWidget(content);
}

} // namespace ballotra
