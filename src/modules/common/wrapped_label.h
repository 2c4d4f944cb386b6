#pragma once
// A plain-text label that wraps its text to its width, at word boundaries where it can and
// anywhere inside a word too long for one line, so it never asks its layout for more width
// than it gets. Its height follows its width (heightForWidth). Text longer than kMaxChars
// characters is cut with "…" before any layout, so a pathological name (megabytes in one
// row) costs no more than a long sentence; text() keeps what was given.

#include <QWidget>

namespace ballotra {

class WrappedLabel : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxChars = 200;

    explicit WrappedLabel(const QString &text = {}, QWidget *parent = nullptr);

    const QString &text() const { return text_; }
    // The text as laid out (cut to kMaxChars).
    const QString &shownText() const { return shown_; }
    void setText(const QString &text);
    void setAlignment(Qt::Alignment alignment);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QString text_;
    QString shown_;
    Qt::Alignment alignment_ = Qt::AlignLeft;
};

// `text` cut to at most `maxChars` characters, ending in "…" when cut (never inside a
// surrogate pair).
QString cutForDisplay(const QString &text, int maxChars);

} // namespace ballotra
