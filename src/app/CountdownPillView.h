#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

// The dark rounded pill that shows the last seconds of an interval. The pill
// is drawn once into an image; a new second repaints the changed digits'
// area from it and from the label's pictures of its characters.
class CountdownPillView : public QWidget
{
    Q_OBJECT
public:
    static constexpr QSize size{200, 80};

    explicit CountdownPillView(QWidget *parent = nullptr);
    QLabel *label() const { return m_label; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_label;
    QImage m_pill;
};
