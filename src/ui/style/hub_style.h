#pragma once

#include <QProxyStyle>

namespace ravikhub {

/// The application's style: Fusion, with check boxes whose frame stands out in both looks.
/// Fusion frames a box in a shade of the window colour, which on the dark look is nearly the
/// colour of the box itself: an unchecked box in a dark row could not be seen.
class HubStyle : public QProxyStyle {
    Q_OBJECT
public:
    HubStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
};

} // namespace ravikhub
