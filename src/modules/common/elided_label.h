#pragma once
// A one-line plain-text label that cuts its text with "…" at the right when it is narrower
// than the text. text() stays the full text; the full text is the tool tip while it is cut.
// Its minimum width is that of "…", so a layout may shrink it.

#include <QLabel>

namespace ballotra {

class ElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidedLabel(const QString &text = {}, QWidget *parent = nullptr);

    // The text as painted at the current width.
    QString shownText() const;

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void updateToolTip();
};

} // namespace ballotra
