#pragma once
// A small circular progress indicator: an arc for a known fraction, a turning arc while the
// fraction is not known yet. Optionally followed by the percentage text.

#include <QWidget>

class QLabel;
class QTimer;

namespace ballotra {

class ProgressRing : public QWidget {
    Q_OBJECT
public:
    explicit ProgressRing(int diameter = 16, QWidget *parent = nullptr);

    // A fraction above 0 shows as an arc; 0 or less turns without a value.
    void setFraction(double fraction);
    double fraction() const { return fraction_; }
    bool isIndeterminate() const { return fraction_ <= 0.0; }

    QSize sizeHint() const override { return QSize(diameter_, diameter_); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int diameter_;
    double fraction_ = 0.0;
    int angle_ = 0;
    QTimer *spin_ = nullptr;
};

// "<fraction × 100, fraction dropped>%"; "0%" without a fraction.
QString percentText(double fraction);

} // namespace ballotra
